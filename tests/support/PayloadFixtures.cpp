/*
 * Assembles the payload lists for tests. badPayloads pairs each faulty fixture with its
 * hand-written refusals and adds two unreadable paths. goodPayloads has objcopy and srec_cat write
 * HEX files for seeded pseudo-random images, turns the hand-written and avr-gcc files back into
 * images with the same tools, and stops with missing set at the first tool that is absent or
 * fails. aboveFlashPayloads builds its expected flash contents in code.
 */
#include "PayloadFixtures.h"

#include "MissingTool.h"
#include "RunProcess.h"

#include <filesystem>
#include <random>

namespace vornix::testing {

// The directory comes from the VORNIX_PAYLOAD_DIR macro; the file is not checked to exist.
std::string payloadFixture(const std::string& name) {
    return std::string(VORNIX_PAYLOAD_DIR) + "/" + name;
}

std::vector<BadPayload> badPayloads(const TempDir& scratch) {
    struct Fixture {
        const char* file;
        const char* refusal;
        // Where the programmer route words it otherwise; null when the same.
        const char* dfuRefusal = nullptr;
    };
    const Fixture fixtures[] = {
        {"bad-checksum.hex", "Invalid line 2 (bad checksum: 69, expected 68)"},
        {"no-eof.hex", "Invalid line 3 (missing end-of-file record)"},
        {"eof-only.hex", "Invalid line 1 (end-of-file record before any data)"},
        {"no-data-record.hex", "Invalid line 3 (end-of-file record before any data)"},
        {"missing-colon.hex", "Invalid line 2 (missing colon)"},
        {"short-record.hex", "Invalid line 2 (record shorter than its length field)"},
        {"bad-digit.hex", "Invalid line 2 (bad hex digit)"},
        {"bad-segment-length.hex", "Invalid line 2 (bad extended segment address length: 4)"},
        {"bad-linear-length.hex", "Invalid line 2 (bad extended linear address length: 3)"},
        {"two-records-on-a-line.hex", "Invalid line 2 (a second record after the checksum)"},
        {"joined-files.hex", "Invalid line 3 (data after the end-of-file record)"},
        {"eof-with-data.hex", "Invalid line 2 (end-of-file record with data: length 1)"},
        {"linear-address-field.hex",
         "Invalid line 2 (address field 0010 in a record of type 04, expected 0000)"},
        {"segment-address-field.hex",
         "Invalid line 2 (address field 0010 in a record of type 02, expected 0000)"},
        {"unknown-type.hex", "Invalid line 2 (unknown record type 06)"},
        // The programmer tool passes over a line that does not start with a
        // colon, and would lose the record in it.
        {"record-not-first.hex", "Invalid line 2 (missing colon)",
         "Invalid line 2 (record not at the start of the line)"},
    };
    std::vector<BadPayload> out;
    // A null dfuRefusal falls back to the loader's wording, so both routes expect the same text
    // for every fixture except record-not-first.hex.
    for (const Fixture& f : fixtures)
        out.push_back({f.file, payloadFixture(f.file), f.refusal,
                       f.dfuRefusal ? f.dfuRefusal : f.refusal});

    // fopen() takes a directory and the first read fails; the programmer
    // route reads regular files only.
    const std::string directory = scratch.file("directory.hex");
    // create_directory does not fail when the directory already exists, so two calls with one
    // scratch both work.
    std::filesystem::create_directory(directory);
    out.push_back({"a directory", directory, "Invalid line 1 (read error: Is a directory)",
                   directory + " is not a regular file (it is a directory)", false});
    // Opens, but reading at offset 0 (unmapped) fails with EIO.
    out.push_back({"/proc/self/mem", "/proc/self/mem",
                   "Invalid line 1 (read error: Input/output error)",
                   "Cannot read the firmware image: /proc/self/mem: Input/output error", false});
    return out;
}

// Both tools are checked before anything is written, so a missing one leaves only its name in
// missing; later failures put the command and its stderr there instead.
std::vector<GoodPayload> goodPayloads(const TempDir& scratch, std::string& missing) {
    for (const char* tool : {"objcopy", "srec_cat"})
        if (!haveProgram(tool)) {
            missing = tool;
            return {};
        }
    struct Made {
        const char* name;
        std::size_t size;
        const char* command; // makes OUT from IN
    };
    // All within the 128 KiB that an image without info block may fill.
    const Made made[] = {
        {"objcopy", 0x1800, "objcopy -I binary -O ihex IN OUT"},
        {"srec_cat, linear address records", 0x12345, "srec_cat IN -binary -o OUT -intel"},
        {"srec_cat, segment address records, 32-byte records", 0x1A000,
         "srec_cat IN -binary -o OUT -intel --address-length=3 -output_block_size=32"},
    };
    std::vector<GoodPayload> out;
    // Each image gets its own seed, so its bytes are the same on every run. The stems follow the
    // seeds: made-20, made-21 and made-22, then crafted-23 and crafted-24.
    unsigned seed = 20;
    for (const Made& m : made) {
        const std::string stem = "made-" + std::to_string(seed);
        std::mt19937 random(seed++);
        std::vector<std::uint8_t> image(m.size);
        for (auto& b : image)
            b = static_cast<std::uint8_t>(random());
        const std::string in = scratch.write(stem + ".bin", image);
        const std::string hex = scratch.file(stem + ".hex");
        std::string command = m.command;
        // The first IN and OUT in each command are the placeholders, because the options are lower
        // case. Each is replaced by a single-quoted path for the shell.
        command.replace(command.find("IN"), 2, "'" + in + "'");
        command.replace(command.find("OUT"), 3, "'" + hex + "'");
        // A non-zero exit ends the whole list, with missing naming the command and carrying its
        // stderr.
        const ProcessResult r = runProcess({"/bin/sh", "-c", command});
        if (r.exitCode != 0) {
            missing = command + " failed: " + r.err;
            return {};
        }
        out.push_back({m.name, hex, std::move(image)});
    }

    // Records across a 64 KiB border, written by hand: their images are what
    // srec_cat reads in them (0xFF in the gaps).
    struct Crafted {
        const char* name;
        const char* text;
    };
    const Crafted crafted[] = {
        {"a record across 64 KiB after a linear address record",
         ":020000040000FA\n:0100000001FE\n:02FFFF000203FB\n:00000001FF\n"},
        {"a record across 64 KiB without an extended address record",
         ":0100000001FE\n:02FFFF000203FB\n:00000001FF\n"},
    };
    // srec_cat reads each file back as its image: the same file after -fill 0xFF -over sets the
    // range whose gaps get 0xFF, and the binary output starts at address 0.
    for (const Crafted& c : crafted) {
        const std::string stem = "crafted-" + std::to_string(seed++);
        const std::string hex = scratch.write(stem + ".hex", std::string(c.text));
        const std::string bin = scratch.file(stem + ".bin");
        // This runs through env without a shell, so the paths need no quoting and srec_cat is
        // found on PATH.
        const ProcessResult read = runProcess({"/usr/bin/env", "srec_cat", hex, "-intel", "-fill", "0xFF", "-over",
                                               hex, "-intel", "-o", bin, "-binary"});
        if (read.exitCode != 0) {
            missing = "srec_cat -binary failed: " + read.err;
            return {};
        }
        out.push_back({c.name, hex, readFile(bin)});
    }

    const std::string avr = payloadFixture("avr-gcc-blink.hex");
    const std::string avrImage = scratch.file("avr-gcc-blink.bin");
    // --gap-fill 0xFF makes objcopy write 0xFF between records, the same fill the other images
    // use.
    const ProcessResult r = runProcess({"/bin/sh", "-c",
                                        "objcopy -I ihex -O binary --gap-fill 0xFF '" + avr +
                                            "' '" + avrImage + "'"});
    if (r.exitCode != 0) {
        missing = "objcopy -O binary failed: " + r.err;
        return {};
    }
    out.push_back({"avr-gcc and avr-objcopy", avr, readFile(avrImage)});
    return out;
}

// Both images are built here rather than read from the fixtures: 0xFF except the 16 starting bytes
// and, in the first, the info block. The byte above the flash size is outside each vector.
std::vector<AboveFlashPayload> aboveFlashPayloads() {
    // The first 16 bytes of both files, as written there.
    const std::vector<std::uint8_t> start = {0x0C, 0x94, 0x34, 0x00, 0x0C, 0x94, 0x51, 0x00,
                                             0x11, 0x24, 0x1F, 0xBE, 0xCF, 0xEF, 0xD0, 0xE4};
    std::vector<AboveFlashPayload> out;

    // An info block at 0x100 declaring 16 KiB (0x4000) of flash in 512-byte
    // pages, and one byte at 0x4800.
    std::vector<std::uint8_t> declared(0x4000, 0xFF);
    std::copy(start.begin(), start.end(), declared.begin());
    // The block is copied as the fixture holds it, 19 bytes from offset 0x100.
    const std::vector<std::uint8_t> block = {'R', 'e', 'r', 'u', 'Z', 'i', 'v', 'u', 0x01,
                                             0x07, 0x5A, 0x31, 0x07, 0x00, 0x40, 0x00, 0x00,
                                             0x00, 0x02};
    std::copy(block.begin(), block.end(), declared.begin() + 0x100);
    out.push_back({"beyond-declared-flash.hex", payloadFixture("beyond-declared-flash.hex"),
                   0x4000, std::move(declared),
                   "Not written:\t1 bytes above the flash size (0x4000)"});

    // No info block, and one byte at 0x20000.
    std::vector<std::uint8_t> byDefault(0x20000, 0xFF);
    // 0x20000 bytes is the 128 KiB default, so the byte at 0x20000 is the first one left out.
    std::copy(start.begin(), start.end(), byDefault.begin());
    out.push_back({"beyond-default-flash.hex", payloadFixture("beyond-default-flash.hex"), 0x20000,
                   std::move(byDefault), "Not written:\t1 bytes above the flash size (0x20000)"});
    return out;
}

} // namespace vornix::testing
