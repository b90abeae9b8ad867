// vornix-fwtool keygen, publish and verify as processes, checked against the
// minisign tool in both directions: what the tool signs verifies here, what is
// signed here verifies with the tool, and keys go both ways. The keys in
// tests/firmware/data/signing were made by the tool (see the README there).

#include "MissingTool.h"
#include "RunProcess.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

using namespace vornix::testing;

namespace {

// Key files kept with the sources: vendor.key and vendor.pub, other.pub, and locked.key and
// locked.pub, whose secret key needs a password fed on stdin.
const std::string kSigning = VORNIX_SOURCE_DIR "/tests/firmware/data/signing/";

// Every test here runs the minisign tool.
class FwtoolSigningTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveProgram("minisign"))
            VORNIX_SKIP_FOR_MISSING_TOOL("minisign");
        // The payload each publish call uses unless a case writes its own; it is written only
        // after minisign is found.
        hex = dir.write("in.hex", ":0400000001020304F2\n:00000001FF\n");
    }

    TempDir dir;
    std::string hex;
};

// args is copied so the tool path can be put in front. With no input the tool reads /dev/null;
// otherwise it reads a file holding the input, never a terminal.
ProcessResult fwtool(std::vector<std::string> args, const std::string* input = nullptr,
                     const std::vector<std::string>& environment = {}) {
    args.insert(args.begin(), VORNIX_FWTOOL);
    return input ? runProcessWithInput(args, *input, environment) : runProcess(args, environment);
}

// Started through /usr/bin/env because runProcess does no PATH search; stdin is always a file,
// empty unless input is given.
ProcessResult minisign(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {"/usr/bin/env", "minisign"});
    return runProcessWithInput(args, input);
}

// The whole file as a string; a missing file reads as "".
std::string text(const std::string& path) {
    const auto bytes = readFile(path);
    return {bytes.begin(), bytes.end()};
}

// The Base64 line of a .pub file (its second line).
std::string keyLine(const std::string& pubFile) {
    const std::string all = text(pubFile);
    // With no line break, find returns npos and npos + 1 wraps to 0, so the line starts at the
    // beginning; with no second break, the rest of the file is taken.
    const auto start = all.find('\n') + 1;
    return all.substr(start, all.find('\n', start) - start);
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    // Permission bits only, without the file type; lstat does not follow a link, and an unreadable
    // path gives 0.
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Every file of a folder with its content, hidden ones included; a link as
// its target and anything else but a regular file by its kind, neither
// opened.
std::map<std::string, std::string> snapshot(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const auto status = entry.symlink_status();
        // operator[] creates the entry before it is filled, and std::map keeps names sorted, so
        // lists built from a snapshot come out in alphabetical order. Never opening non-regular
        // files keeps a planted FIFO from blocking the read.
        std::string& seen = files[entry.path().filename().string()];
        if (std::filesystem::is_symlink(status))
            seen = "link to " + std::filesystem::read_symlink(entry.path()).string();
        else if (std::filesystem::is_regular_file(status))
            seen = text(entry.path().string());
        else
            seen = "not a regular file";
    }
    return files;
}

// The trusted comment minisign -V printed.
std::string trustedComment(const ProcessResult& verified) {
    const std::string marker = "Trusted comment: ";
    const auto at = verified.out.find(marker);
    // Empty when minisign printed no such line, which fails any comparison with an expected
    // comment.
    if (at == std::string::npos)
        return {};
    const auto start = at + marker.size();
    return verified.out.substr(start, verified.out.find('\n', start) - start);
}

std::uint64_t timestampOf(const std::string& comment) {
    const std::string prefix = "timestamp:";
    if (comment.rfind(prefix, 0) != 0)
        return 0;
    // stoull stops at the tab, so "timestamp:4000000001\tfile:..." gives 4000000001. A comment
    // without the prefix gives 0, and a prefix not followed by digits throws, which fails the
    // test.
    return std::stoull(comment.substr(prefix.size()));
}

TEST_F(FwtoolSigningTest, KeygenMakesKeysTheMinisignToolUses) {
    const std::string message = dir.write("message.txt", "P1,1.0,2015/01/20\n");
    struct Case {
        const char* what;
        std::vector<std::string> extra;
        std::string input;
        const char* firstLine; // of the secret key file
    };
    // The cases differ only in how the password is settled: --no-password, or a line read from
    // stdin, which here is a file.
    const Case cases[] = {
        {"without password", {"--no-password"}, "", "untrusted comment: minisign secret key"},
        {"password piped in", {}, "secret words\n",
         "untrusted comment: minisign encrypted secret key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string pub = dir.file(std::string(c.what) + ".pub");
        const std::string sec = dir.file(std::string(c.what) + ".key");
        std::vector<std::string> args = {"keygen", "-p", pub, "-s", sec};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        // c.input is passed even when it is empty, so the first case's stdin is an empty file
        // rather than /dev/null.
        const auto made = fwtool(args, &c.input);
        ASSERT_EQ(made.exitCode, 0) << made.err;
        // Masks the group and other permission bits; any of them set fails the case.
        EXPECT_EQ(modeOf(sec) & 077, 0u) << "secret key readable by others";
        // rfind at position 0 tests for a prefix; the first line tells an encrypted secret key
        // from a plain one.
        EXPECT_EQ(text(sec).rfind(std::string(c.firstLine) + "\n", 0), 0u) << text(sec);
        // The public key line is printed; the secret is not.
        EXPECT_NE(made.out.find(keyLine(pub) + "\n"), std::string::npos) << made.out;
        // Base64 of the sealed key id, key and checksum (from byte 54 on).
        const std::string secretLine = text(sec).substr(text(sec).find('\n') + 1);
        // Base64 turns every 3 bytes into 4 characters, so byte 54 starts at character 72;
        // characters 80 to 119 encode bytes 60 to 89, wholly inside the sealed part, and must not
        // appear in the output.
        EXPECT_EQ(made.out.find(secretLine.substr(80, 40)), std::string::npos);

        // minisign gets the same stdin as keygen so it can unlock the encrypted key; the signature
        // goes beside the message, where -V looks for it.
        const auto signedByTool =
            minisign({"-S", "-s", sec, "-m", message, "-x", message + ".minisig"}, c.input);
        ASSERT_EQ(signedByTool.exitCode, 0) << signedByTool.err;
        const auto checked = minisign({"-V", "-p", pub, "-m", message});
        EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
    }
}

TEST_F(FwtoolSigningTest, KeygenKeepsExistingFilesUnlessForced) {
    const std::string pub = dir.file("k.pub"), sec = dir.file("k.key");
    ASSERT_EQ(fwtool({"keygen", "-p", pub, "-s", sec, "--no-password"}).exitCode, 0);
    // Covers the whole test directory, in.hex included, so any file a refused keygen leaves behind
    // (such as new.pub) shows up.
    const auto before = snapshot(dir.path().string());

    const std::string empty, newline = "\n";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const std::string* input;
        int exitCode;
        const char* error;
    };
    // Exit code 1 means a refusal at run time and 2 a bad command line; "one file for both" is
    // refused even with --force. The two stdin cases omit --no-password, so the tool reads a
    // password and finds none, or an empty one.
    const Case cases[] = {
        {"both there", {"keygen", "-p", pub, "-s", sec, "--no-password"}, nullptr, 1, "exists"},
        {"secret key there",
         {"keygen", "-p", dir.file("new.pub"), "-s", sec, "--no-password"}, nullptr, 1, "exists"},
        {"public key there",
         {"keygen", "-p", pub, "-s", dir.file("new.key"), "--no-password"}, nullptr, 1, "exists"},
        {"one file for both",
         {"keygen", "-p", dir.file("same"), "-s", dir.file("same"), "--no-password", "--force"},
         nullptr, 2, "two files"},
        {"nothing on stdin", {"keygen", "-p", dir.file("n.pub"), "-s", dir.file("n.key")},
         &empty, 1, "no password"},
        {"an empty line on stdin", {"keygen", "-p", dir.file("n.pub"), "-s", dir.file("n.key")},
         &newline, 1, "--no-password"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = fwtool(c.args, c.input);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
        // Each case is compared with the snapshot taken before the loop, which also catches
        // anything an earlier case left behind.
        EXPECT_EQ(snapshot(dir.path().string()), before);
    }

    // --force overwrites the same two paths with a new pair, so both files must differ from the
    // snapshot and the secret key must again be private to its owner.
    const auto forced = fwtool({"keygen", "-p", pub, "-s", sec, "--no-password", "--force"});
    ASSERT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_NE(text(sec), before.at("k.key"));
    EXPECT_NE(text(pub), before.at("k.pub"));
    EXPECT_EQ(modeOf(sec) & 077, 0u);
    EXPECT_NE(forced.out.find(keyLine(pub)), std::string::npos);
}

// keygen at a terminal: python3 runs it on a pseudo-terminal and types the
// two passwords when asked; the transcript is what the terminal showed.
TEST_F(FwtoolSigningTest, KeygenAsksTwiceAtTheTerminalWithoutEcho) {
    if (!haveProgram("python3"))
        VORNIX_SKIP_FOR_MISSING_TOOL("python3");
    // The script starts the tool on a new pseudo-terminal, reads until each of the two prompts
    // appears, answers it, reads the rest until the terminal closes, and prints the tool's exit
    // code on the first line, followed by everything the terminal showed.
    const std::string driver = dir.write("type.py", R"(import os, pty, sys
tool, pub, sec, first, second = sys.argv[1:]
pid, fd = pty.fork()
if pid == 0:
    os.execv(tool, [tool, "keygen", "-p", pub, "-s", sec])
seen = b""
for prompt, answer in ((b"key: ", first), (b"(again): ", second)):
    while prompt not in seen:
        seen += os.read(fd, 1024)
    os.write(fd, answer.encode() + b"\n")
while True:
    try:
        chunk = os.read(fd, 1024)
    except OSError:
        break
    if not chunk:
        break
    seen += chunk
status = os.waitpid(pid, 0)[1]
sys.stdout.write(str(os.waitstatus_to_exitcode(status)) + "\n" + seen.decode(errors="replace"))
)");
    const std::string message = dir.write("message.txt", "P1,1.0,2015/01/20\n");
    struct Case {
        const char* what;
        const char* first;
        const char* second;
        const char* exitCode;
        const char* shown;
    };
    // The second case's two answers differ only in the case of their last letter.
    const Case cases[] = {
        {"the same twice", "typed secret", "typed secret", "0\n", "Secret key: "},
        {"two different", "typed secret", "typed secreT", "1\n", "the two passwords differ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string pub = dir.file(std::string(c.what) + ".pub");
        const std::string sec = dir.file(std::string(c.what) + ".key");
        const auto run = runProcess(
            {"/usr/bin/env", "python3", driver, VORNIX_FWTOOL, pub, sec, c.first, c.second});
        // This exitCode is python3's; the tool's own code is the first line of its output, checked
        // next.
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out.rfind(c.exitCode, 0), 0u) << run.out;
        EXPECT_NE(run.out.find(c.shown), std::string::npos) << run.out;
        // Both answers contain "typed", so any echo of them in the transcript is found here.
        EXPECT_EQ(run.out.find("typed"), std::string::npos) << "echoed: " << run.out;
        // The secret key file is written only when the two answers matched.
        EXPECT_EQ(std::filesystem::exists(sec), std::string(c.exitCode) == "0\n");
    }
    // The password typed at the terminal unlocks the key for minisign, which shows that keygen
    // stored what was typed.
    const auto signedByTool = minisign(
        {"-S", "-s", dir.file("the same twice.key"), "-m", message}, "typed secret\n");
    ASSERT_EQ(signedByTool.exitCode, 0) << signedByTool.err;
    EXPECT_EQ(minisign({"-V", "-p", dir.file("the same twice.pub"), "-m", message}).exitCode, 0);
}

TEST_F(FwtoolSigningTest, PublishedReleasesAndCatalogueVerifyWithTheMinisignTool) {
    const std::string site = dir.file("site/Firmware");
    // Every call signs with vendor.key into site/Firmware, which the first call creates.
    const auto publish = [&](const std::string& version, const std::string& date) {
        return fwtool({"publish", hex, "--product", "Vornix Pad", "--web-name", "VornixPad",
                       "--version", version, "--date", date, "--to", site, "--sign",
                       kSigning + "vendor.key"});
    };
    const auto verifyWithTool = [&](const std::string& file) {
        return minisign({"-V", "-H", "-p", kSigning + "vendor.pub", "-m", site + "/" + file});
    };
    // Clock readings taken before the first publish and after the second bound the timestamps in
    // the signatures.
    const auto start = static_cast<std::uint64_t>(std::time(nullptr));
    auto run = publish("1.0", "15/12/2026");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    run = publish("1.1", "20/1/2027");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto end = static_cast<std::uint64_t>(std::time(nullptr));

    // Dates given as D/M/YYYY are written as zero-padded YYYY/MM/DD: "20/1/2027" becomes
    // 2027/01/20.
    EXPECT_EQ(text(site + "/FirmwareLists.txt"),
              "VornixPad,1.0,2026/12/15\nVornixPad,1.1,2027/01/20\n");
    for (const std::string release : {"VornixPad_1.0.fir", "VornixPad_1.1.fir"}) {
        SCOPED_TRACE(release);
        // With -H, minisign accepts only prehashed signatures.
        const auto checked = verifyWithTool(release);
        EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
        const std::string comment = trustedComment(checked);
        EXPECT_NE(comment.find("\tfile:" + release + "\thashed"), std::string::npos) << comment;
        EXPECT_GE(timestampOf(comment), start);
        // The upper bound allows one second past the clock reading after the second publish.
        EXPECT_LE(timestampOf(comment), end + 1);
    }
    // The container is pack's, byte for byte.
    ASSERT_EQ(fwtool({"pack", hex, "--product", "Vornix Pad", "--version", "1.1", "--date",
                      "20/1/2027", "-o", dir.file("packed.fir")})
                  .exitCode,
              0);
    // A pack with the same product, version and date must give the same bytes as the published
    // release.
    EXPECT_EQ(readFile(site + "/VornixPad_1.1.fir"), readFile(dir.file("packed.fir")));

    const auto catalogue = verifyWithTool("FirmwareLists.txt");
    EXPECT_EQ(catalogue.exitCode, 0) << catalogue.out << catalogue.err;
    const std::string comment = trustedComment(catalogue);
    EXPECT_NE(comment.find("\tfile:FirmwareLists.txt\thashed"), std::string::npos) << comment;
    EXPECT_GE(timestampOf(comment), start);

    // Published again: its row is replaced where it is, the other stays.
    run = publish("1.0", "16/12/2026");
    // Version 1.0 is published again with a new date; its row is rewritten in first place, and
    // both the catalogue and 1.0's signature still verify.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(text(site + "/FirmwareLists.txt"),
              "VornixPad,1.0,2026/12/16\nVornixPad,1.1,2027/01/20\n");
    EXPECT_EQ(verifyWithTool("FirmwareLists.txt").exitCode, 0);
    EXPECT_EQ(verifyWithTool("VornixPad_1.0.fir").exitCode, 0);
    // Nothing but the releases, their signatures and the catalogue's.
    std::vector<std::string> names;
    for (const auto& [name, content] : snapshot(site))
        names.push_back(name);
    // The names are in alphabetical order because snapshot returns a std::map; any extra or
    // missing file fails the check.
    EXPECT_EQ(names, (std::vector<std::string>{"FirmwareLists.txt", "FirmwareLists.txt.minisig",
                                               "VornixPad_1.0.fir", "VornixPad_1.0.fir.minisig",
                                               "VornixPad_1.1.fir", "VornixPad_1.1.fir.minisig"}));
}

TEST_F(FwtoolSigningTest, CatalogueTimestampNeverGoesBackwards) {
    const std::string site = dir.file("Firmware");
    std::filesystem::create_directories(site);
    // A catalogue with another product's row, which is then signed with a comment whose timestamp
    // is 4000000000.
    const std::string catalogue = dir.write("Firmware/FirmwareLists.txt", "Other,2.0,2026/12/15\n");
    // A catalogue signature from a clock far ahead of this one.
    const auto planted =
        minisign({"-S", "-s", kSigning + "vendor.key", "-m", catalogue, "-t",
                  "timestamp:4000000000\tfile:FirmwareLists.txt\thashed"});
    ASSERT_EQ(planted.exitCode, 0) << planted.err;

    // Each publish signs the catalogue one second after the previous catalogue signature:
    // 4000000000 gives 4000000001, and the next run gives 4000000002, although the clock is far
    // behind.
    for (const std::uint64_t expected : {4000000001u, 4000000002u}) {
        const auto run =
            fwtool({"publish", hex, "--product", "P", "--web-name", "P", "--version", "1",
                    "--date", "1/2/2027", "--to", site, "--sign", kSigning + "vendor.key"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const auto checked =
            minisign({"-V", "-H", "-p", kSigning + "vendor.pub", "-m", catalogue});
        ASSERT_EQ(checked.exitCode, 0) << checked.out << checked.err;
        EXPECT_EQ(trustedComment(checked),
                  "timestamp:" + std::to_string(expected) + "\tfile:FirmwareLists.txt\thashed");
    }
    // P's row is added once; the second publish of the same release replaces that row instead of
    // adding another.
    EXPECT_EQ(text(catalogue), "Other,2.0,2026/12/15\nP,1,2027/02/01\n");
}

TEST_F(FwtoolSigningTest, PublishWithAPasswordProtectedKeyOfTheTool) {
    const std::string site = dir.file("Firmware");
    // The key's password with its line break, fed on stdin as a file.
    const std::string password = "pw\n";
    const auto run = fwtool({"publish", hex, "--product", "P", "--web-name", "P", "--version",
                             "1", "--date", "1/2/2027", "--to", site, "--sign",
                             kSigning + "locked.key"},
                            &password);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The release file is named web name, "_", version, so P and 1 give P_1.fir; both files must
    // verify with the locked key's public key.
    for (const char* file : {"FirmwareLists.txt", "P_1.fir"}) {
        const auto checked =
            minisign({"-V", "-H", "-p", kSigning + "locked.pub", "-m", site + "/" + file});
        EXPECT_EQ(checked.exitCode, 0) << file << checked.out << checked.err;
    }
}

TEST_F(FwtoolSigningTest, CatalogueRowsAreAddedOrReplacedAndOtherLinesKept) {
    struct Case {
        const char* what;
        std::optional<std::string> before; // nothing: no catalogue yet
        std::string after;
    };
    // None of these calls pass --sign, so each folder stays unsigned. A row is replaced only if it
    // has exactly three fields and its first two are exactly "Web" and "1.0", and it keeps its
    // CRLF. Later duplicates are dropped, and a last line without a break gets one before the new
    // row is appended.
    const Case cases[] = {
        {"no catalogue", std::nullopt, "Web,1.0,2027/01/20\n"},
        {"header and another product", "Product,Version,Date\nOther,2.0,2026/12/15\n",
         "Product,Version,Date\nOther,2.0,2026/12/15\nWeb,1.0,2027/01/20\n"},
        {"same release, in place", "A,1\nWeb,1.0,2020/01/01\nB\n", "A,1\nWeb,1.0,2027/01/20\nB\n"},
        {"same release, CRLF lines", "Web,1.0,2020/01/01\r\nX,1,2\r\n",
         "Web,1.0,2027/01/20\r\nX,1,2\r\n"},
        {"same release twice", "Web,1.0,a\nX,1,2\nWeb,1.0,b\n", "Web,1.0,2027/01/20\nX,1,2\n"},
        {"last line without line break", "Other,2.0,2026/12/15",
         "Other,2.0,2026/12/15\nWeb,1.0,2027/01/20\n"},
        {"other versions and near misses kept",
         "Web,0.9,2026/01/01\nWeb,1.0\nWeb,1.0,x,y\nweb,1.0,z\nWeb ,1.0,z\n\xc3\xa9,1,2\n",
         "Web,0.9,2026/01/01\nWeb,1.0\nWeb,1.0,x,y\nweb,1.0,z\nWeb ,1.0,z\n\xc3\xa9,1,2\n"
         "Web,1.0,2027/01/20\n"},
        {"a name that differs from the release file's only by \"_\"", "Web_1,0,2020/01/01\n",
         "Web_1,0,2020/01/01\nWeb,1.0,2027/01/20\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder per case, so no catalogue is carried over from an earlier case.
        TempDir site;
        if (c.before)
            site.write("FirmwareLists.txt", *c.before);
        const auto run = fwtool({"publish", hex, "--product", "P", "--web-name", "Web",
                                 "--version", "1.0", "--date", "20/1/2027", "--to",
                                 site.path().string()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(text(site.file("FirmwareLists.txt")), c.after);
    }
}

TEST_F(FwtoolSigningTest, RefusedPublishingLeavesTheFolderUntouched) {
    const std::string site = dir.file("Firmware");
    const std::string wrongPassword = "not it\n";
    ASSERT_EQ(fwtool({"publish", hex, "--product", "P", "--web-name", "Web", "--version", "1.0",
                      "--date", "20/1/2027", "--to", site, "--sign", kSigning + "vendor.key"})
                  .exitCode,
              0);
    // Taken after a signed publish of Web 1.0, so the folder holds a catalogue, a release and both
    // signatures.
    const auto before = snapshot(site);

    struct Case {
        const char* what;
        std::string webName, version, product, date, key;
        const std::string* input;
        int exitCode;
        const char* error;
    };
    const std::string vendor = kSigning + "vendor.key";
    // Each length limit is broken by one character: 201 for the web name, 11 for "ElevenChars" and
    // 14 for "FourteenChars!". Exit code 2 marks rejected arguments; exit code 1 marks keys or a
    // folder that fail at run time.
    const Case cases[] = {
        {"empty web name", "", "1.1", "P", "1/2/2027", vendor, nullptr, 2, "empty"},
        {"web name .", ".", "1.1", "P", "1/2/2027", vendor, nullptr, 2, "cannot be"},
        {"web name ..", "..", "1.1", "P", "1/2/2027", vendor, nullptr, 2, "cannot be"},
        {"web name with /", "../Web", "1.1", "P", "1/2/2027", vendor, nullptr, 2, "\"/\""},
        {"web name with ,", "We,b", "1.1", "P", "1/2/2027", vendor, nullptr, 2, "\",\""},
        {"web name with a line break", "Web\nX", "1.1", "P", "1/2/2027", vendor, nullptr, 2,
         "control characters"},
        {"web name with a tab", "We\tb", "1.1", "P", "1/2/2027", vendor, nullptr, 2,
         "control characters"},
        {"web name not UTF-8", "We\xff", "1.1", "P", "1/2/2027", vendor, nullptr, 2, "UTF-8"},
        {"web name too long", std::string(201, 'W'), "1.1", "P", "1/2/2027", vendor, nullptr, 2,
         "at most 200"},
        {"version ..", "Web", "..", "P", "1/2/2027", vendor, nullptr, 2, "cannot be"},
        {"version with /", "Web", "1/1", "P", "1/2/2027", vendor, nullptr, 2, "\"/\""},
        {"version with \\r", "Web", "1.1\r", "P", "1/2/2027", vendor, nullptr, 2,
         "control characters"},
        {"version too long", "Web", "ElevenChars", "P", "1/2/2027", vendor, nullptr, 2,
         "at most 10"},
        {"product too long", "Web", "1.1", "FourteenChars!", "1/2/2027", vendor, nullptr, 2,
         "at most 13"},
        {"not a date", "Web", "1.1", "P", "2027-02-01", vendor, nullptr, 2, "D/M/YYYY"},
        {"no such day", "Web", "1.1", "P", "30/2/2027", vendor, nullptr, 2, "calendar"},
        {"wrong password", "Web", "1.1", "P", "1/2/2027", kSigning + "locked.key", &wrongPassword,
         1, "wrong password"},
        {"not a secret key", "Web", "1.1", "P", "1/2/2027", kSigning + "vendor.pub", nullptr, 1,
         "vendor.pub"},
        {"no secret key", "Web", "1.1", "P", "1/2/2027", dir.file("absent.key"), nullptr, 1,
         "absent.key"},
        {"unsigned into a signed folder", "Web", "1.1", "P", "1/2/2027", "", nullptr, 1,
         "--sign"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"publish", hex, "--product", c.product, "--web-name",
                                         c.webName, "--version", c.version, "--date", c.date,
                                         "--to", site};
        // An empty key leaves out --sign, which is an unsigned publish into a folder that already
        // has signatures.
        if (!c.key.empty())
            args.insert(args.end(), {"--sign", c.key});
        const auto run = fwtool(args, c.input);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
        // Every refusal must leave all files of the folder, signatures included, as they were.
        EXPECT_EQ(snapshot(site), before);
    }

    // A catalogue signature whose timestamp cannot be read is not passed over.
    dir.write("Firmware/FirmwareLists.txt.minisig", "not a signature\n");
    // Taken after the unreadable signature is written, so only this run's changes are compared.
    const auto before2 = snapshot(site);
    const auto run = fwtool({"publish", hex, "--product", "P", "--web-name", "Web", "--version",
                             "1.1", "--date", "1/2/2027", "--to", site, "--sign", vendor});
    // An unreadable catalogue signature makes the run fail with exit code 1, and the error names
    // that file.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("FirmwareLists.txt.minisig"), std::string::npos) << run.err;
    EXPECT_EQ(snapshot(site), before2);
}

// A hostile local user who may write into the vendor's folder plants links
// and special files at the names publish reads and replaces. Nothing is read
// through them, nothing replaces them, and the secret key's text ends up in
// no file of the folder.
TEST_F(FwtoolSigningTest, PublishFollowsNoLinkInTheFolder) {
    // A copy of vendor.key outside the folder that the planted links can point at.
    const std::string secret = dir.write("secret.key", text(kSigning + "vendor.key"));
    // The key's second line; its first 40 characters are the text that must not end up in the
    // folder.
    const std::string secretLine = text(secret).substr(text(secret).find('\n') + 1);
    const std::string elsewhere = dir.write("elsewhere.txt", "not the vendor's\n");
    const std::string vendor = kSigning + "vendor.key";

    enum class Plant { Link, HardLink, Fifo, Directory };
    struct Case {
        const char* what;
        const char* name;
        Plant plant;
        std::string target;
        const char* error;
    };
    const Case cases[] = {
        {"catalogue linked to the secret key", "FirmwareLists.txt", Plant::Link, secret,
         "is a link"},
        {"catalogue a second name of the secret key", "FirmwareLists.txt", Plant::HardLink,
         secret, "2 names"},
        {"catalogue signature linked elsewhere", "FirmwareLists.txt.minisig", Plant::Link,
         elsewhere, "is a link"},
        {"release linked elsewhere", "Web_1.1.fir", Plant::Link, elsewhere, "is a link"},
        {"release signature linked elsewhere", "Web_1.1.fir.minisig", Plant::Link, elsewhere,
         "is a link"},
        {"catalogue a FIFO", "FirmwareLists.txt", Plant::Fifo, "", "not a regular file"},
        {"release a directory", "Web_1.1.fir", Plant::Directory, "", "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder;
        const std::string site = folder.path().string();
        // A signed folder with one release, so that every name publish reads
        // can be planted, the catalogue's signature included.
        ASSERT_EQ(fwtool({"publish", hex, "--product", "P", "--web-name", "Web", "--version",
                          "1.0", "--date", "20/1/2027", "--to", site, "--sign", vendor})
                      .exitCode,
                  0);
        const std::string planted = folder.file(c.name);
        // Removing a name that does not exist yet, such as Web_1.1.fir, returns false rather than
        // throwing, so the plant then takes a free name.
        std::filesystem::remove(planted);
        switch (c.plant) {
        case Plant::Link:
            std::filesystem::create_symlink(c.target, planted);
            break;
        case Plant::HardLink:
            std::filesystem::create_hard_link(c.target, planted);
            break;
        case Plant::Fifo:
            ASSERT_EQ(::mkfifo(planted.c_str(), 0644), 0);
            break;
        case Plant::Directory:
            std::filesystem::create_directory(planted);
            break;
        }
        // snapshot reads a link as its target path and never opens a FIFO or a directory, so
        // taking it does not itself pass through the plant.
        const auto before = snapshot(site);
        const std::string targetBefore = c.target.empty() ? "" : text(c.target);

        const auto run = fwtool({"publish", hex, "--product", "P", "--web-name", "Web",
                                 "--version", "1.1", "--date", "1/2/2027", "--to", site,
                                 "--sign", vendor});
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_NE(run.err.find(c.name), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
        // The plant is part of the snapshot, so it must still be there and unchanged.
        EXPECT_EQ(snapshot(site), before);
        // The file outside the folder that a link pointed at must not have been written through
        // it.
        if (!c.target.empty()) {
            EXPECT_EQ(text(c.target), targetBefore);
        }
        for (const auto& [name, content] : snapshot(site)) {
            // The planted name is skipped because, in the hard-link case, it is the secret key
            // itself.
            if (name != c.name) {
                EXPECT_EQ(content.find(secretLine.substr(0, 40)), std::string::npos) << name;
            }
        }
    }
}

// What would put a release on the server that the updater cannot use, or
// take one away: each is refused and the folder stays as it was.
TEST_F(FwtoolSigningTest, PublishRefusesWhatWouldServeTheWrongRelease) {
    const std::string vendor = kSigning + "vendor.key";
    struct Case {
        const char* what;
        std::string payload;          // IN.hex
        std::string catalogue;        // FirmwareLists.txt before
        std::string webName, version; // of the release published
        const char* error;
    };
    const std::string goodHex = text(hex);
    // The random payload's length is given as 16 so the bytes after the embedded '\0' are kept: 3
    // escaped bytes, " random", '\0' and "bytes". In the last two cases, "VornixPad,1_2.0" and web
    // name "VornixPad_1" with version "2.0" both name the file VornixPad_1_2.0.fir.
    const Case cases[] = {
        {"random bytes as payload", std::string("\x93\x07\xfe random\0bytes", 16), "",
         "Web", "1.0", "line 1"},
        {"a record's checksum broken", ":0400000001020304F2\n:0400040001020304F3\n:00000001FF\n",
         "", "Web", "1.0", "line 2"},
        {"no end-of-file record", ":0400000001020304F2\n", "", "Web", "1.0", "line 2"},
        {"data after the end-of-file record",
         ":0400000001020304F2\n:00000001FF\n:0400040001020304EE\n:00000001FF\n", "", "Web", "1.0",
         "line 3 (data after the end-of-file record)"},
        {"an empty payload", "", "", "Web", "1.0", "line 1"},
        {"a catalogue that is not UTF-8", goodHex, "Other,1.0,2026/01/01\n\xff\xfe,1,2\n", "Web",
         "1.0", "not UTF-8"},
        {"a catalogue with a lone continuation byte", goodHex, "Other,1.0,2026/01/\x80\n",
         "Web", "1.0", "not UTF-8"},
        {"the file of a row with the same name and another version", goodHex,
         "VornixPad,1_2.0,2026/01/01\n", "VornixPad_1", "2.0", "\"VornixPad,1_2.0\""},
        {"the file of a row with the other split", goodHex, "VornixPad_1,2.0,2026/01/01\r\n",
         "VornixPad", "1_2.0", "\"VornixPad_1,2.0\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder;
        const std::string site = folder.path().string();
        // The payload is rewritten in the test directory for each case, outside the folder under
        // snapshot.
        const std::string payload = dir.write("payload.hex", c.payload);
        // An empty catalogue string means no catalogue file at all.
        if (!c.catalogue.empty())
            folder.write("FirmwareLists.txt", c.catalogue);
        const auto before = snapshot(site);
        const auto run = fwtool({"publish", payload, "--product", "P", "--web-name", c.webName,
                                 "--version", c.version, "--date", "1/2/2027", "--to", site,
                                 "--sign", vendor});
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
        EXPECT_EQ(snapshot(site), before);
    }
}

// Records without data after the end-of-file record, as some tools write
// them, do not stop a release: the updater flashes such a payload.
TEST_F(FwtoolSigningTest, PublishTakesRecordsWithoutDataAfterTheEnd) {
    const std::string site = dir.file("Firmware");
    // A payload with a further record after its first end-of-file record, then a second
    // end-of-file record.
    const std::string payload = dir.write(
        "payload.hex", ":0400000001020304F2\n:00000001FF\n:04000005000000CD2A\n:00000001FF\n");
    const auto run =
        fwtool({"publish", payload, "--product", "P", "--web-name", "Web", "--version", "1.0",
                "--date", "1/2/2027", "--to", site, "--sign", kSigning + "vendor.key"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(std::filesystem::exists(site + "/Web_1.0.fir"));
}

// Two releases whose file names collide: the second is refused and the
// first stays what its row points at; publishing the first again is still
// a replacement of its own file.
TEST_F(FwtoolSigningTest, PublishKeepsEachRowsReleaseFileItsOwn) {
    const std::string site = dir.file("Firmware");
    const auto publish = [&](const std::string& webName, const std::string& version,
                             const std::string& product) {
        return fwtool({"publish", hex, "--product", product, "--web-name", webName, "--version",
                       version, "--date", "1/2/2027", "--to", site, "--sign",
                       kSigning + "vendor.key"});
    };
    // Web name VornixPad with version 1_2.0 and web name VornixPad_1 with version 2.0 both join to
    // VornixPad_1_2.0.fir, so the second publish collides with the first.
    ASSERT_EQ(publish("VornixPad", "1_2.0", "Pad").exitCode, 0);
    const auto first = snapshot(site);
    const auto second = publish("VornixPad_1", "2.0", "Pad One");
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(second.err.find("VornixPad_1_2.0.fir"), std::string::npos) << second.err;
    EXPECT_EQ(snapshot(site), first);

    // The same web name and version as the first, so it replaces its own file and its row's date
    // becomes 2027/02/01 from "1/2/2027".
    const auto again = publish("VornixPad", "1_2.0", "Pad");
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(text(site + "/FirmwareLists.txt"), "VornixPad,1_2.0,2027/02/01\n");
    const auto info = fwtool({"info", site + "/VornixPad_1_2.0.fir"});
    // The product name shows the file still comes from "Pad", not from the refused "Pad One".
    EXPECT_NE(info.out.find("ProductName: Pad\n"), std::string::npos) << info.out;
}

TEST_F(FwtoolSigningTest, VerifyAcceptsWhatTheMinisignToolSigned) {
    const std::string file = dir.write("VornixPad_1.0.fir", "any release bytes\n");
    const std::string vendorPub = kSigning + "vendor.pub";
    // The key id as the tool wrote it into the .pub file's comment.
    const std::string pubText = text(vendorPub);
    // The Base64 line has no spaces, so the last space lies on the comment line, and the 16
    // characters after it are taken.
    const std::string keyId = pubText.substr(pubText.rfind(' ') + 1, 16);
    const std::string resources = dir.file("resources");
    std::filesystem::create_directories(resources);
    // Info.json lists other.pub's key before vendor.pub's, so the last case must get past a key
    // that does not match.
    dir.write("resources/Info.json",
              "{\"FirmwareSigningKeys\": [\"" + keyLine(kSigning + "other.pub") + "\", \"" +
                  keyLine(vendorPub) + "\"]}");

    struct Case {
        const char* what;
        std::vector<std::string> signArgs;
        std::vector<std::string> keys; // none: Info.json's
        const char* algorithm;
    };
    // -l makes minisign write a legacy signature, whose comment lacks "\thashed". The last case
    // passes no --key and uses the Info.json found through VORNIX_UPDATER_RESOURCES.
    const Case cases[] = {
        {"prehashed, key file", {}, {"--key", vendorPub}, "\thashed"},
        {"legacy, key line", {"-l"}, {"--key", keyLine(vendorPub)}, ""},
        {"prehashed, two keys", {}, {"--key", kSigning + "other.pub", "--key", vendorPub},
         "\thashed"},
        {"prehashed, keys of Info.json", {}, {}, "\thashed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> signArgs = {"-S", "-s", kSigning + "vendor.key", "-m", file};
        signArgs.insert(signArgs.end(), c.signArgs.begin(), c.signArgs.end());
        // Each case signs the file again, replacing the signature file beside it that verify
        // reads.
        const auto signedByTool = minisign(signArgs);
        ASSERT_EQ(signedByTool.exitCode, 0) << signedByTool.err;
        std::vector<std::string> args = {"verify", file};
        args.insert(args.end(), c.keys.begin(), c.keys.end());
        const auto run = fwtool(args, nullptr, {"VORNIX_UPDATER_RESOURCES=" + resources});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        // The key id of vendor.key must be reported even when other.pub's key is offered first.
        EXPECT_NE(run.out.find(keyId), std::string::npos) << run.out;
        const std::string comment = "Trusted comment: timestamp:";
        ASSERT_NE(run.out.find(comment), std::string::npos) << run.out;
        // The comment must end right after the file name, or after "\thashed", so a legacy
        // signature is not shown as hashed.
        EXPECT_NE(run.out.find("\tfile:VornixPad_1.0.fir" + std::string(c.algorithm) + "\n"),
                  std::string::npos)
            << run.out;
    }
}

TEST_F(FwtoolSigningTest, VerifyRefusesWithTheReason) {
    const std::string vendorPub = kSigning + "vendor.pub";
    const auto signedFile = [&](const std::string& name, const std::string& content) {
        const std::string path = dir.write(name, content);
        const auto run = minisign({"-S", "-s", kSigning + "vendor.key", "-m", path});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return path;
    };
    // Signed first and then rewritten with one byte changed, so the signature beside it no longer
    // matches.
    const std::string changed = signedFile("changed.fir", "release bytes\n");
    dir.write("changed.fir", "release bytez\n");
    const std::string good = signedFile("good.fir", "release bytes\n");
    const std::string unsignedFile = dir.write("unsigned.fir", "release bytes\n");
    // Another release's signature under this release's name.
    const std::string renamed = dir.write("renamed.fir", "release bytes\n");
    // good.fir's signature, whose comment names good.fir, is copied under renamed.fir's name.
    std::filesystem::copy_file(good + ".minisig", renamed + ".minisig");
    const std::string noKeys = dir.file("no-keys");
    std::filesystem::create_directories(noKeys);
    // An Info.json with no keys, so a verify without --key has nothing to check against.
    dir.write("no-keys/Info.json", "{}");
    const std::string damaged = dir.write("damaged.pub", "untrusted comment: x\nRWQ=\n");

    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* error;
    };
    const Case cases[] = {
        {"a changed byte", {changed, "--key", vendorPub}, "does not match the file"},
        {"another key", {good, "--key", kSigning + "other.pub"}, "which is not a trusted key"},
        {"no signature file", {unsignedFile, "--key", vendorPub}, "unsigned.fir.minisig"},
        {"another file's signature", {renamed, "--key", vendorPub},
         "the signature is for \"good.fir\", not for \"renamed.fir\""},
        {"no key given or configured", {good}, "no key to check with"},
        {"a key that is none", {good, "--key", damaged}, "damaged.pub"},
        {"a key file that is not there", {good, "--key", dir.file("absent.pub")}, "absent.pub"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"verify"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Every case uses the empty resources, so only keys given with --key count.
        const auto run = fwtool(args, nullptr, {"VORNIX_UPDATER_RESOURCES=" + noKeys});
        EXPECT_EQ(run.exitCode, 1) << run.out;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
        // A refusal prints nothing on stdout; the reason goes to stderr.
        EXPECT_EQ(run.out, "");
    }
}

// A plain TEST outside the fixture, so it runs even where minisign is absent.
TEST(FwtoolSigningCommandLine, UsageAndHelp) {
    for (const char* command : {"keygen", "publish", "verify"}) {
        SCOPED_TRACE(command);
        const auto help = fwtool({command, "--help"});
        EXPECT_EQ(help.exitCode, 0);
        // Help goes to stdout with exit code 0; a command with no arguments gets exit code 2 and a
        // usage text on stderr.
        EXPECT_EQ(help.out.rfind(std::string("usage: vornix-fwtool ") + command, 0), 0u)
            << help.out;
        const auto bare = fwtool({command});
        EXPECT_EQ(bare.exitCode, 2);
        EXPECT_NE(bare.err.find("usage"), std::string::npos) << bare.err;
    }
    // An unknown option is a command-line error with exit code 2, even next to valid arguments.
    EXPECT_EQ(fwtool({"keygen", "-p", "a.pub", "-s", "a.key", "--bogus"}).exitCode, 2);
}

} // namespace
