// Runs the real vornix-fwtool executable.

#include "CannotRun.h"
#include "HexText.h"
#include "MissingTool.h"
#include "PayloadFixtures.h"
#include "RunProcess.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

using namespace vornix::testing;

namespace {

// Prepends the tool's path as the program to run; args is taken by value, so the caller's vector
// is left as it was.
ProcessResult fwtool(std::vector<std::string> args) {
    args.insert(args.begin(), VORNIX_FWTOOL);
    return runProcess(args);
}

// The same seed always gives the same bytes, so a failing case can be rerun with identical data;
// each mt19937 output is cut to its low 8 bits.
std::vector<std::uint8_t> randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> data(size);
    for (auto& b : data)
        b = static_cast<std::uint8_t>(random());
    return data;
}

} // namespace

TEST(Fwtool, PackInfoUnpackRoundTrip) {
    TempDir dir;
    // The payload is 300 random bytes written out as linear Intel HEX records.
    const std::string hex = dir.write("in.hex", hexFileLinear(randomBytes(300, 1)));
    // Names at the limits: 13 characters for the product and 10 for the version are accepted here,
    // while BadCommandLines shows 14 and 11 refused.
    auto r = fwtool({"pack", hex, "--product", "ThirteenChars", "--version", "TenChars10", "--date",
                     "5/12/2019", "-o", dir.file("out.fir")});
    // ASSERT rather than EXPECT, since every later step reads out.fir.
    ASSERT_EQ(r.exitCode, 0) << r.err;

    r = fwtool({"info", dir.file("out.fir")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "ProductName: ThirteenChars\nVersion: TenChars10\nDate: 5/12/2019\n");

    r = fwtool({"unpack", dir.file("out.fir"), dir.file("back.hex")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Unpacking must give back the input file byte for byte, not just equal data.
    EXPECT_EQ(readFile(dir.file("back.hex")), readFile(hex));
    // The container is the payload plus exactly 31 bytes, the same overhead
    // PackRefusesEndlessAndOversizedPayloadsWithinItsMemory uses as kTrailer.
    EXPECT_EQ(readFile(dir.file("out.fir")).size(), readFile(hex).size() + 31);
}

// A saved copy came from the network: whatever its maker put into its fields
// reaches the terminal only made visible. The version clears the screen and
// sets the window title; the name hides its end behind a right-to-left
// override and a zero-width space.
TEST(Fwtool, InfoShowsHostileFieldsMadeVisible) {
    TempDir dir;
    // A payload of only the Intel HEX end-of-file record is enough; these tests are about the
    // container's text fields.
    const std::string hex = dir.write("in.hex", ":00000001FF\n");
    auto r = fwtool({"pack", hex, "--product", "Pad\xE2\x80\xAE\xE2\x80\x8B", "--version",
                     "\x1b[2J\x1b]0;X\x07", "--date", "1/2/2026", "-o", dir.file("hostile.fir")});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    r = fwtool({"info", dir.file("hostile.fir")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "ProductName: Pad\\u202e\\u200b\n"
                     "Version: \\x1b[2J\\x1b]0;X\\x07\n"
                     "Date: 1/2/2026\n");
    // Counts raw control bytes other than newline, plus DEL. The c >= 0 guard keeps bytes of 0x80
    // and above from counting where char is signed; where it is unsigned, c < 0x20 rules them out.
    EXPECT_EQ(std::count_if(r.out.begin(), r.out.end(),
                            [](char c) { return (c >= 0 && c < 0x20 && c != '\n') || c == 0x7f; }),
              0);
}

TEST(Fwtool, CorruptedContainers) {
    TempDir dir;
    const std::string hex = dir.write("in.hex", ":00000001FF\n");
    // Packs a valid container so the corrupted ones below differ from a good file by one change
    // each.
    ASSERT_EQ(fwtool({"pack", hex, "--product", "P", "--version", "1", "--date", "1/2/2015", "-o",
                      dir.file("good.fir")})
                  .exitCode,
              0);
    auto bytes = readFile(dir.file("good.fir"));
    // Flips bit 6 of byte 3; one changed bit must be enough for the tool to call the file
    // corrupted.
    bytes[3] ^= 0x40;
    dir.write("flipped.fir", bytes);
    // Keeps 30 bytes, one fewer than the 31 a container adds to even an empty payload.
    dir.write("short.fir", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 30));
    dir.write("empty.fir", "");

    for (const char* name : {"flipped.fir", "short.fir", "empty.fir"}) {
        SCOPED_TRACE(name);
        for (const char* command : {"info", "unpack"}) {
            std::vector<std::string> args = {command, dir.file(name)};
            // unpack needs an output path as well; info takes only the container.
            if (std::string(command) == "unpack")
                args.push_back(dir.file("out.hex"));
            const auto r = fwtool(args);
            // Corruption exits with 1, keeping it apart from the usage errors that exit with 2 in
            // BadCommandLines.
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.err, "Corrupted file\n");
            EXPECT_EQ(r.out, "");
        }
    }
    // No run of unpack on a corrupted container may leave out.hex behind, not even partly written.
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.hex")));
    const auto missing = fwtool({"info", dir.file("absent.fir")});
    EXPECT_EQ(missing.exitCode, 1);
    // A file that doesn't exist also exits with 1, and its message names the path.
    EXPECT_NE(missing.err.find("absent.fir"), std::string::npos);
}

TEST(Fwtool, ContainersLargerThanADownloadAreRefused) {
    TempDir dir;
    // 64 MiB is 67108864 bytes, the number the size refusal below spells out.
    constexpr off_t kCap = 64 * 1024 * 1024;
    // Sparse files of zeros: no disk space, and not containers either, so a
    // file that was read says "Corrupted file" and one refused for its size
    // says so.
    const auto sparse = [&](const char* name, off_t size) {
        const std::string path = dir.file(name);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
        return path;
    };
    // A file of exactly the cap is still read, so it fails as corrupted. One byte more is refused
    // for its size before any reading.
    const std::string atCap = sparse("at-cap.fir", kCap);
    const std::string overCap = sparse("over-cap.fir", kCap + 1);
    const std::string tooLarge =
        overCap + ": larger than 67108864 bytes, more than a firmware container can be\n";

    // Each case pairs a command line with the exact stderr it must give.
    struct {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    } const cases[] = {
        {"info at the cap", {"info", atCap}, "Corrupted file\n"},
        {"info over the cap", {"info", overCap}, tooLarge},
        {"unpack over the cap", {"unpack", overCap, dir.file("out.hex")}, tooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = fwtool(c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    // unpack refused for size must not create its output file.
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.hex")));
}

TEST(Fwtool, BadCommandLines) {
    TempDir dir;
    const std::string hex = dir.write("in.hex", ":00000001FF\n");
    // Every line here must exit with 2 and print usage. Dates must be d/m/y with numbers; the
    // first field fails at 256 and the year at 65536. The name-length cases use the date 1/1/1 so
    // that only the length is wrong.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"info"},
        {"info", "a", "b"},
        {"info", "--bogus", "x.fir"},
        {"pack", hex, "--product", "P", "--version", "1", "--date", "1/2/2015"}, // no -o
        {"pack", hex, "--product", "P", "--version", "1", "--date", "2015-01-02", "-o", "x"},
        {"pack", hex, "--product", "P", "--version", "1", "--date", "256/1/2015", "-o", "x"},
        {"pack", hex, "--product", "P", "--version", "1", "--date", "1/1/65536", "-o", "x"},
        {"pack", hex, "--product", "FourteenChars!", "--version", "1", "--date", "1/1/1", "-o", "x"},
        {"pack", hex, "--product", "P", "--version", "ElevenChars", "--date", "1/1/1", "-o", "x"},
        {"pack", hex, "--product"},
        {"hexinfo", hex, "--pid", "12345"},
        {"hexinfo", hex, "--pid", "zz"},
        {"hexinfo", hex, "--mcu", "1E97"},
        {"hex2bin", hex},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const auto r = fwtool(args);
        EXPECT_EQ(r.exitCode, 2);
        // The whole of stderr is streamed on failure, so a wrong message can be seen.
        EXPECT_NE(r.err.find("usage"), std::string::npos) << r.err;
    }
    for (const char* command : {"pack", "info", "unpack", "hexinfo", "hex2bin"}) {
        const auto r = fwtool({command, "--help"});
        EXPECT_EQ(r.exitCode, 0) << command;
        // rfind with position 0 checks only for a prefix: each subcommand's help must begin with
        // its own usage line.
        EXPECT_EQ(r.out.rfind(std::string("usage: vornix-fwtool ") + command, 0), 0u) << r.out;
    }
    EXPECT_EQ(fwtool({"--help"}).exitCode, 0);
    // --version prints the tool name and a space first; the rest is not checked.
    EXPECT_EQ(fwtool({"--version"}).out.rfind("vornix-fwtool ", 0), 0u);
}

TEST(Fwtool, HexinfoPassesTheLoaderOutputThrough) {
    TempDir dir;
    // One data record holding 01 02 at address 0, then the end record.
    const std::string hex = dir.write("in.hex", hexRecord(0, 0, {0x01, 0x02}) + ":00000001FF\n");
    auto r = fwtool({"hexinfo", hex});
    EXPECT_EQ(r.exitCode, 0);
    // The CRC of the 128 KiB image (01 02, then erased flash), worked out
    // apart from the tool by the rule of the flash CRC, in python3:
    //   def crc24(b):
    //       c = 0
    //       for i in range(0, len(b), 2):
    //           c = ((c << 1) & 0xFFFFFE) ^ (0x80001B if c & 0x800000 else 0) ^ (b[i] | b[i + 1] << 8)
    //       return c
    //   hex(crc24(bytes([1, 2]) + b"\xff" * (0x20000 - 2)))  # 0xfbfd
    EXPECT_EQ(r.out, "\nLoading " + hex + "...\nFirmware size:\t2 bytes (0x2)\nFirmware CRC:\t0xFBFD\n");

    const std::string bad = dir.write("bad.hex", hexRecord(0, 0, {1}) + "\n");
    // The --pid and --mcu forms here are accepted, unlike the ones in BadCommandLines, so only the
    // payload can make this fail.
    r = fwtool({"hexinfo", bad, "--pid", "0x23F9", "--mcu", "1e9742"});
    EXPECT_EQ(r.exitCode, 1);
    // The loader's refusal is printed on stdout along with its progress lines, not on stderr.
    EXPECT_NE(r.out.find("Invalid line 2 (missing colon)\n"), std::string::npos);
}

TEST(Fwtool, Hex2binMatchesRealToolsOutput) {
    // Both converters must be installed; the test is skipped otherwise.
    for (const char* tool : {"objcopy", "srec_cat"})
        if (!haveProgram(tool))
            VORNIX_SKIP_FOR_MISSING_TOOL(tool);
    TempDir dir;
    struct Case {
        const char* what;
        std::size_t size;
        std::string command; // makes image.hex from image.bin
        bool infoBlock;      // one that declares the whole buffer as flash
    };
    // Sizes cover below, at and above 0x20000. Every case larger than 0x20000 carries the info
    // block, and none of the others do.
    const Case cases[] = {
        {"objcopy, linear records", 0x30000, "objcopy -I binary -O ihex image.bin image.hex", true},
        {"objcopy, small image", 1000, "objcopy -I binary -O ihex image.bin image.hex", false},
        {"objcopy, 128 KiB without info block", 0x20000,
         "objcopy -I binary -O ihex image.bin image.hex", false},
        {"srec_cat, linear records", 0x41000, "srec_cat image.bin -binary -o image.hex -intel",
         true},
        {"srec_cat, segment records", 0x28000,
         "srec_cat image.bin -binary -o image.hex -intel --address-length=3", true},
        {"srec_cat, 32-byte records", 0x12345,
         "srec_cat image.bin -binary -o image.hex -intel -output_block_size=32", false},
    };
    // Each case gets its own seed, starting at 10, so no two images share data.
    unsigned seed = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto image = randomBytes(c.size, seed++);
        if (c.infoBlock) {
            // These bytes are copied in unchanged at offset 0x200. Every image that gets them is
            // at least 0x28000 bytes long.
            const std::uint8_t block[] = {'R', 'e', 'r', 'u', 'Z', 'i', 'v', 'u', 1, 0,
                                          0x1E, 0x97, 0x42, 0x00, 0x10, 0x04, 0x00, 0x00, 0x02};
            std::copy(std::begin(block), std::end(block), image.begin() + 0x200);
        }
        dir.write("image.bin", image);
        // The shell first changes into the temp directory, so the converter's relative file names
        // land there. The path is put in single quotes.
        const auto made = runProcess({"/bin/sh", "-c", "cd '" + dir.path().string() + "' && " + c.command});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const auto r = fwtool({"hex2bin", dir.file("image.hex"), dir.file("back.bin")});
        ASSERT_EQ(r.exitCode, 0) << r.out;
        // Comparing with == inside EXPECT_TRUE means a failure doesn't print both images of up to
        // 0x41000 bytes.
        EXPECT_TRUE(readFile(dir.file("back.bin")) == image);
    }
}

// hex2bin writes the whole image, also above the flash size that the HID
// route writes (here the default block's 128 KiB): a 256 KiB image made by
// objcopy comes back byte for byte, and the load says what a flash would
// leave out.
TEST(Fwtool, Hex2binWritesDataAboveTheFlash) {
    if (!haveProgram("objcopy"))
        VORNIX_SKIP_FOR_MISSING_TOOL("objcopy");
    TempDir dir;
    // 0x40000 bytes is 256 KiB. The half above the 0x20000 flash is 131072 bytes, the count the
    // load must report.
    const auto image = randomBytes(0x40000, 3);
    dir.write("image.bin", image);
    const auto made = runProcess(
        {"/bin/sh", "-c", "cd '" + dir.path().string() + "' && objcopy -I binary -O ihex image.bin image.hex"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const auto r = fwtool({"hex2bin", dir.file("image.hex"), dir.file("back.bin")});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("Not written:\t131072 bytes above the flash size (0x20000)\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(readFile(dir.file("back.bin")) == image);
}

// hexinfo and hex2bin load as the HID route does: a faulty payload prints the
// loader's one line that names it, exits 1, and hex2bin writes nothing. A
// directory is no regular file and is refused before the loader sees it.
TEST(Fwtool, FaultyPayloadsFailHexinfoAndHex2bin) {
    TempDir dir;
    // Each fixture gives a name, a path and the exact line the loader prints to refuse it; some
    // paths are directories.
    for (const auto& bad : badPayloads(dir)) {
        SCOPED_TRACE(bad.name);
        const bool directory = std::filesystem::is_directory(bad.path);
        // A directory is refused by a file-type check on stderr, not by the loader on stdout.
        const std::string notRegular = bad.path + " is not a regular file (it is a directory)\n";
        const auto info = fwtool({"hexinfo", bad.path});
        EXPECT_EQ(info.exitCode, 1);
        if (directory) {
            EXPECT_EQ(info.err, notRegular);
        } else {
            EXPECT_NE(info.out.find("\n" + bad.loaderRefusal + "\n"), std::string::npos)
                << info.out;
        }

        const auto bin = fwtool({"hex2bin", bad.path, dir.file("out.bin")});
        EXPECT_EQ(bin.exitCode, 1);
        if (directory) {
            EXPECT_EQ(bin.err, notRegular);
        } else {
            EXPECT_NE(bin.out.find("\n" + bad.loaderRefusal + "\n"), std::string::npos)
                << bin.out;
        }
        // Neither refusal may leave out.bin behind.
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.bin")));
    }
}

// Every command that reads a file refuses a FIFO at once, with the reason,
// and writes nothing: opening one without a writer would block for good.
// Each run is bounded by timeout(1), so a hang fails the case instead of CI.
TEST(Fwtool, AFifoAtAnyFileACommandReadsIsRefusedPromptly) {
    if (!haveProgram("timeout"))
        VORNIX_CANNOT_RUN("timeout(1) is needed to bound the runs");
    TempDir dir;
    const auto fifo = [&](const char* name) {
        const std::string path = dir.file(name);
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        return path;
    };
    // A one-byte data record and the end record: a valid payload for the runs whose FIFO sits
    // elsewhere.
    const std::string hex = dir.write("good.hex", ":0100000042BD\n:00000001FF\n");
    const std::string fir = dir.file("good.fir");
    ASSERT_EQ(fwtool({"pack", hex, "--product", "P", "--version", "1", "--date", "1/2/2015", "-o",
                      fir})
                  .exitCode,
              0);
    const std::string signedFir = dir.file("signed.fir");
    // This copy has the FIFO signed.fir.minisig beside it, so the verify case for the signature
    // checks that the signature path is refused as a pipe.
    std::filesystem::copy_file(fir, signedFir);
    const std::string pipeHex = fifo("pipe.hex");
    const std::string pipeFir = fifo("pipe.fir");
    const std::string pipeSignature = fifo("signed.fir.minisig");
    const std::string pipeKey = fifo("pipe.key");
    const std::string pipePub = fifo("pipe.pub");
    // A real public key from the source tree, so the only file that is wrong in the verify cases
    // is the FIFO.
    const std::string vendorPub = std::string(VORNIX_SOURCE_DIR) +
                                  "/tests/firmware/data/signing/vendor.pub";
    const std::string server = dir.file("server");
    // An empty directory as the publish target; the last check requires that it stays empty.
    std::filesystem::create_directory(server);
    const std::string out = dir.file("out");
    const std::vector<std::string> release = {"--product", "P",        "--web-name", "P",
                                              "--version", "1",        "--date",     "1/2/2015",
                                              "--to",      server};
    // Appends the shared publish arguments to the head of each command line.
    const auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    struct {
        const char* name;
        std::vector<std::string> args;
        std::string fifo;
    } const cases[] = {
        {"pack", {"pack", pipeHex, "--product", "P", "--version", "1", "--date", "1/2/2015", "-o",
                  out}, pipeHex},
        {"info", {"info", pipeFir}, pipeFir},
        {"unpack", {"unpack", pipeFir, out}, pipeFir},
        {"hexinfo", {"hexinfo", pipeHex}, pipeHex},
        {"hex2bin", {"hex2bin", pipeHex, out}, pipeHex},
        {"verify, the release", {"verify", pipeFir, "--key", vendorPub}, pipeFir},
        {"verify, its signature", {"verify", signedFir, "--key", vendorPub}, pipeSignature},
        {"verify, the key", {"verify", signedFir, "--key", pipePub}, pipePub},
        {"publish, the payload", with({"publish", pipeHex}, release), pipeHex},
        {"publish, the secret key", with({"publish", hex, "--sign", pipeKey}, release), pipeKey},
        {"flash-hid", {"flash-hid", pipeFir, "--vid", "1234", "--pid", "5678"}, pipeFir},
        {"flash-dfu", {"flash-dfu", pipeFir, "--part", "atxmega128a4u", "--target",
                       "atxmega128a4u", "--bus", "1", "--address", "1"}, pipeFir},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // timeout sends TERM after 60 seconds and KILL 5 seconds later; a run it stopped exits
        // with 124 instead of 1.
        std::vector<std::string> args = {"/usr/bin/timeout", "-k", "5", "60", VORNIX_FWTOOL};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult r = runProcess(args);
        EXPECT_EQ(r.exitCode, 1) << "124 means it hung; " << r.err;
        // The message must name the FIFO itself, which matters where the FIFO is the signature or
        // a key rather than the main argument.
        EXPECT_NE(r.err.find(c.fifo + " is not a regular file (it is a named pipe)"),
                  std::string::npos)
            << r.err;
        // No command may create out after refusing its input.
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    // Neither publish case may write anything into the server directory.
    EXPECT_TRUE(std::filesystem::is_empty(server));
}

// pack reads at most what a container may hold and makes no container that
// info would refuse. Run under an address-space limit, so a pack that read
// without end fails here instead of taking the machine's memory.
TEST(Fwtool, PackRefusesEndlessAndOversizedPayloadsWithinItsMemory) {
    if (!haveProgram("prlimit"))
        VORNIX_CANNOT_RUN("prlimit(1) is needed to bound the tool's memory");
    TempDir dir;
    constexpr off_t kContainerCap = 64 * 1024 * 1024;
    constexpr off_t kTrailer = 31;
    // Sparse zero-filled files of the given size take no disk space, even the terabyte one below.
    const auto sparse = [&](const char* name, off_t size) {
        const std::string path = dir.file(name);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
        return path;
    };
    const auto pack = [&](const std::string& in, const std::string& out) {
        // 1 GiB of address space: many times what a capped pack needs.
        return runProcess({"/usr/bin/prlimit", "--as=1073741824", "--", VORNIX_FWTOOL, "pack", in,
                           "--product", "P", "--version", "1", "--date", "1/2/2015", "-o", out});
    };
    // 67108864 - 31 = 67108833 bytes, the largest payload whose container is still exactly the
    // size info accepts.
    const std::string largest = sparse("largest.hex", kContainerCap - kTrailer);
    // 67108834 bytes would make a 67108865-byte container, one byte over the cap.
    const std::string oneOver = sparse("one-over.hex", kContainerCap - kTrailer + 1);
    // 1 << 40 bytes is 1 TiB, far past the 1 GiB limit if it were read whole.
    const std::string huge = sparse("huge.hex", off_t(1) << 40);

    const ProcessResult fits = pack(largest, dir.file("largest.fir"));
    ASSERT_EQ(fits.exitCode, 0) << fits.err;
    // Checks the overhead: 67108833 + 31 gives a container of exactly 67108864 bytes.
    EXPECT_EQ(std::filesystem::file_size(dir.file("largest.fir")), std::uintmax_t(kContainerCap));
    // The largest container pack makes must still be one that info accepts, not refuses for its
    // size.
    const ProcessResult info = fwtool({"info", dir.file("largest.fir")});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    // Deletes the 64 MiB container right away, since it is the one file here that really takes
    // disk space.
    std::filesystem::remove(dir.file("largest.fir"));

    const std::string over = " bytes, more than a firmware container can hold\n";
    struct {
        const char* name;
        std::string in;
        std::string err;
    } const cases[] = {
        {"/dev/zero", "/dev/zero", "/dev/zero is not a regular file (it is a character device)\n"},
        {"one byte over", oneOver,
         oneOver + ": larger than " + std::to_string(kContainerCap - kTrailer) + over},
        {"a terabyte", huge, huge + ": larger than " + std::to_string(kContainerCap - kTrailer) +
                                 over},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = pack(c.in, dir.file("out.fir"));
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, c.err);
        // A refused pack must not create the output container.
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.fir")));
    }
}
