// The Intel HEX loader read side by side with srec_cat (srecord), an
// independent reader: a table of files made by objcopy and srec_cat at
// pseudo-random sizes and addresses, and of records written by hand at and
// across every 64 KiB border, with both kinds of address record, lower-case
// digits, CR LF, no final line break and every fault the record rules know.
// For each file the loader and srec_cat must agree on taking or refusing it,
// and on every byte of the image they take. Where the project reads a file
// otherwise on purpose, the case says which of the rules below it meets.
//
// The project's own rules, where srec_cat differs:
// - Stricter: a file must end in an end-of-file record (a truncated file
//   looks like one without it); srec_cat warns and takes it.
// - Stricter: some data byte comes before the end-of-file record (an empty
//   image would be written as an erased device); srec_cat takes a file of
//   address records alone.
// - Stricter: no data record after the end-of-file record (two files joined
//   would lose the second); srec_cat and objcopy read no further. Records
//   without data there are taken, as both tools take them.
// - Stricter: on the HID route every line is a record; srec_cat passes over
//   blank and text lines. (The programmer-tool route passes over them too.)
// - Stricter: every data byte lies in the image buffer of 0x41000 bytes, the
//   largest flash served.
// - Looser: text after the checksum that holds no ':' is a comment, as the
//   programmer tool reads it; srec_cat wants the line to end.
// - Looser: a byte given twice takes the later value, as the programmer tool
//   takes it; srec_cat refuses differing values.

#include "HexText.h"
#include "MissingTool.h"
#include "PayloadFixtures.h"
#include "RunProcess.h"
#include "TempDir.h"
#include "flash/hid/HidFlashingState.h"
#include "flash/hid/IntelHexLoader.h"
#include "formats/IntelHexRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace vornix::hid;
using vornix::testing::hexRecord;
using vornix::testing::readFile;
using vornix::testing::runProcess;
using vornix::testing::TempDir;

namespace {

const std::string kEof = ":00000001FF\n";

// Where the project differs from srec_cat on purpose.
enum class Differs {
    No,
    NoEndOfFile,     // stricter
    NoData,          // stricter
    DataAfterEnd,    // stricter
    TextLines,       // stricter on the HID route only
    OutsideBuffer,   // stricter
    TrailingComment, // looser
    GivenTwice,      // looser
    // The HID route wraps the record inside its segment, as srec_cat does;
    // the programmer tool would run it on past the segment, so its route
    // refuses it.
    WrapsInSegment,
};

struct Case {
    std::string name;
    std::string path;
    Differs differs = Differs::No;
};

struct SrecRead {
    bool accepted;
    std::vector<std::uint8_t> image; // 0x41000 bytes, 0xFF where no byte was given
    std::string diagnostics;
};

SrecRead srecRead(const TempDir& dir, const std::string& path) {
    const std::string bin = dir.file("srec.bin");
    const auto r = runProcess({"/usr/bin/env", "srec_cat", path, "-intel", "-fill", "0xFF", "0", "0x41000", "-o",
                               bin, "-binary"});
    SrecRead read{r.exitCode == 0, {}, r.err};
    if (read.accepted)
        read.image = readFile(bin);
    return read;
}

std::vector<std::uint8_t> randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

std::string lowerCase(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string withCrLf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// Files made by the tools themselves from pseudo-random images.
void addToolMadeFiles(const TempDir& dir, std::vector<Case>& cases) {
    std::mt19937 random(2026);
    for (int i = 0; i < 12; ++i) {
        const auto size = static_cast<std::uint32_t>(1 + random() % 0x18000);
        // Starting inside the default flash size: an image with nothing to
        // write there is refused, which is not what this table is about.
        const auto address =
            static_cast<std::uint32_t>(random() % std::min<std::uint32_t>(0x41000 - size, 0x20000));
        const std::string stem = "tool-" + std::to_string(i);
        const std::string bin = dir.write(stem + ".bin", randomBytes(size, 100 + i));
        const std::string hex = dir.file(stem + ".hex");
        char at[16];
        std::snprintf(at, sizeof at, "0x%X", address);
        std::vector<std::string> command;
        switch (i % 4) {
        case 0:
            command = {"/usr/bin/env", "objcopy", "-I", "binary", "-O", "ihex", "--change-addresses", at, bin, hex};
            break;
        case 1:
            command = {"/usr/bin/env", "srec_cat", bin, "-binary", "-offset", at, "-o", hex, "-intel"};
            break;
        case 2: // segment address records
            command = {"/usr/bin/env", "srec_cat", bin,  "-binary", "-offset", at, "-o", hex, "-intel",
                       "--address-length=3", "-output_block_size=32"};
            break;
        case 3: // the longest records there are
            command = {"/usr/bin/env", "srec_cat", bin, "-binary", "-offset", at, "-o", hex, "-intel",
                       "-output_block_size=255"};
            break;
        }
        const auto made = runProcess(command);
        ASSERT_EQ(made.exitCode, 0) << made.err;
        cases.push_back({stem + " (" + command[1] + ", " + std::to_string(size) + " bytes at " + at +
                             ")",
                         hex});
    }
}

// Records written by hand, at and across each 64 KiB border.
void addBorderFiles(const TempDir& dir, std::vector<Case>& cases) {
    const auto add = [&](const std::string& name, const std::string& text,
                         Differs differs = Differs::No) {
        cases.push_back({name, dir.write("border-" + std::to_string(cases.size()) + ".hex", text),
                         differs});
    };
    const std::uint8_t a = 0x11, b = 0x22, c = 0x33;
    // A byte inside the default flash size, which an image must have.
    const std::string low = hexRecord(0, 0x100, {0x5A});
    for (std::uint32_t border = 0x10000; border <= 0x40000; border += 0x10000) {
        const auto high = static_cast<std::uint8_t>((border - 0x10000) >> 16);
        const std::string linear = hexRecord(4, 0, {0, high});
        const std::string tag = " at 0x" + std::to_string(border >> 16) + "0000";
        add("linear: a record across the border" + tag,
            low + linear + hexRecord(0, 0xFFFF, {a, b}) + kEof);
        add("linear: a record ending at the border" + tag,
            low + linear + hexRecord(0, 0xFFF0, std::vector<std::uint8_t>(16, c)) + kEof);
        add("linear: 255 bytes across the border" + tag,
            low + linear + hexRecord(0, 0xFF80, std::vector<std::uint8_t>(255, b)) + kEof);
        // The segment holding the border's lower side: its offset wraps.
        const auto paragraph = static_cast<std::uint16_t>((border - 0x10000) >> 4);
        add("segment: a record that wraps inside its segment" + tag,
            low + hexRecord(2, 0, {static_cast<std::uint8_t>(paragraph >> 8),
                             static_cast<std::uint8_t>(paragraph)}) +
                hexRecord(0, 0xFFFF, {a, b}) + kEof,
            Differs::WrapsInSegment);
        add("segment: a segment that starts below the border and reaches over it" + tag,
            low + hexRecord(2, 0, {static_cast<std::uint8_t>((paragraph + 0x800) >> 8),
                             static_cast<std::uint8_t>(paragraph + 0x800)}) +
                hexRecord(0, 0x7FFF, {a, b, c}) + kEof);
    }
    add("no extended record: across the first border", hexRecord(0, 0xFFFF, {a, b}) + kEof);
    add("linear, then back to segment 0",
        hexRecord(4, 0, {0, 2}) + hexRecord(0, 0x10, {a}) + hexRecord(2, 0, {0, 0}) +
            hexRecord(0, 0x20, {b}) + kEof);
    add("the last byte of the buffer", low + hexRecord(4, 0, {0, 4}) + hexRecord(0, 0x0FFF, {a}) + kEof);
    add("the first byte beyond the buffer",
        low + hexRecord(4, 0, {0, 4}) + hexRecord(0, 0x0FFF, {a, b}) + kEof,
        Differs::OutsideBuffer);
    add("a byte given twice, the same", hexRecord(0, 0x10, {a}) + hexRecord(0, 0x10, {a}) + kEof);
    add("a byte given twice, not the same",
        hexRecord(0, 0x10, {a}) + hexRecord(0, 0x10, {b}) + kEof, Differs::GivenTwice);
    add("records in descending order", hexRecord(0, 0x100, {a}) + hexRecord(0, 0x10, {b}) + kEof);
}

// Spellings of the same records, and every fault the rules know.
void addSpellingsAndFaults(const TempDir& dir, std::vector<Case>& cases) {
    const auto add = [&](const std::string& name, const std::string& text,
                         Differs differs = Differs::No) {
        cases.push_back({name, dir.write("text-" + std::to_string(cases.size()) + ".hex", text),
                         differs});
    };
    const std::string data = hexRecord(4, 0, {0, 1}) + hexRecord(0, 0xABC0, {0xDE, 0xAD, 0xBE, 0xEF});
    add("upper case", data + kEof);
    add("lower case", lowerCase(data + kEof));
    add("CR LF", withCrLf(data + kEof));
    add("no final line break", data + ":00000001FF");
    add("start address records", data + ":0400000300003800C1\n:04000005000000CD2A\n" + kEof);
    add("an empty data record", hexRecord(0, 0x40, {}) + data + kEof);
    add("blank lines after the end", data + kEof + "\n\n");
    add("no end-of-file record", data, Differs::NoEndOfFile);
    add("a record after the end", data + kEof + hexRecord(0, 0x10, {1}) + kEof,
        Differs::DataAfterEnd);
    add("a blank line between records", hexRecord(0, 0, {1}) + "\n" + data + kEof,
        Differs::TextLines);
    add("a comment after the checksum", ":0100000042BD ; reset vector\n" + kEof,
        Differs::TrailingComment);
    add("two records on a line", ":0100000042BD:0100100042AD\n" + kEof);
    add("an end-of-file record with data", data + ":0100000100FE\n");
    add("a bad checksum", ":0100000042BE\n" + kEof);
    add("a bad digit", ":01000000G2BD\n" + kEof);
    add("a short record", ":10000000AABB\n" + kEof);
    add("a linear address record of 3 bytes", ":03000004000100F8\n" + data + kEof);
    add("a segment address record of 1 byte", ":0100000200FD\n" + data + kEof);
    add("a linear address record with an address field", ":020010040001E9\n" + data + kEof);
    add("a segment address record with an address field", ":020010021000DC\n" + data + kEof);
    add("a start address record of 2 bytes", data + ":020000030000FB\n" + kEof);
    add("a start address record with an address field", data + ":0400100500000000E7\n" + kEof);
    add("a record type 06", data + ":00000006FA\n" + kEof);
    add("only an end-of-file record", kEof);
    add("an empty file", "");
}

// Records that carry no data after the end-of-file record, as other tools
// write them. Data starts at address 0, where objcopy's binary output starts.
void addRecordsAfterTheEnd(const TempDir& dir, std::vector<Case>& cases) {
    const auto add = [&](const std::string& name, const std::string& text) {
        cases.push_back({name, dir.write("after-" + std::to_string(cases.size()) + ".hex", text)});
    };
    const std::string data = ":0400000001020304F2\n:020000040001F9\n:03800000A5B6C75B\n";
    add("a second end-of-file record after the end", data + kEof + kEof);
    add("a start segment address record after the end", data + kEof + ":0400000300003800C1\n");
    add("a start linear address record after the end",
        data + kEof + ":04000005000000CD2A\n" + kEof);
    add("address and empty data records after the end",
        data + kEof + ":020000040002F8\n:020000021000EC\n:00004000C0\n" + kEof);
}

class HexDifferentialTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!vornix::testing::haveProgram("srec_cat"))
            VORNIX_SKIP_FOR_MISSING_TOOL("srec_cat");
        if (!vornix::testing::haveProgram("objcopy"))
            VORNIX_SKIP_FOR_MISSING_TOOL("objcopy");
    }

    TempDir dir;
    const std::unique_ptr<HidFlashingState> state_ = std::make_unique<HidFlashingState>();
    HidFlashingState& flashingState = *state_;
};

TEST_F(HexDifferentialTest, LoaderAndSrecCatReadTheSameFiles) {
    std::vector<Case> cases;
    ASSERT_NO_FATAL_FAILURE(addToolMadeFiles(dir, cases));
    addBorderFiles(dir, cases);
    addSpellingsAndFaults(dir, cases);
    addRecordsAfterTheEnd(dir, cases);
    TempDir scratch;
    for (const auto& bad : vornix::testing::badPayloads(scratch))
        if (bad.readable)
            cases.push_back({"fixture " + bad.name, bad.path,
                             bad.name == "no-eof.hex"           ? Differs::NoEndOfFile
                             : bad.name == "joined-files.hex"   ? Differs::DataAfterEnd
                             : bad.name == "no-data-record.hex" ? Differs::NoData
                             : bad.name == "missing-colon.hex" ||
                                     bad.name == "record-not-first.hex"
                                 ? Differs::TextLines
                                 : Differs::No});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SrecRead srec = srecRead(dir, c.path);
        ::testing::internal::CaptureStdout();
        const bool loaded = load_hex_file(c.path.c_str(), flashingState);
        const std::string output = ::testing::internal::GetCapturedStdout();

        switch (c.differs) {
        case Differs::No:
        case Differs::WrapsInSegment:
            ASSERT_EQ(loaded, srec.accepted) << output << srec.diagnostics;
            if (loaded) {
                ASSERT_EQ(srec.image.size(), kImageBufferSize) << srec.diagnostics;
                EXPECT_EQ(std::memcmp(flashingState.image, srec.image.data(), kImageBufferSize), 0)
                    << "the images differ";
            }
            break;
        case Differs::NoEndOfFile:
        case Differs::NoData:
        case Differs::DataAfterEnd:
        case Differs::TextLines:
        case Differs::OutsideBuffer:
            EXPECT_FALSE(loaded) << output;
            EXPECT_TRUE(srec.accepted) << srec.diagnostics;
            break;
        case Differs::TrailingComment:
        case Differs::GivenTwice:
            EXPECT_TRUE(loaded) << output;
            EXPECT_FALSE(srec.accepted) << srec.diagnostics;
            break;
        }
    }
}

// objcopy, a second reader, takes the files with records but no data after
// the end-of-file record too, and reads the same image from them.
TEST_F(HexDifferentialTest, RecordsAfterTheEndReadAsObjcopyReadsThem) {
    std::vector<Case> cases;
    addRecordsAfterTheEnd(dir, cases);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bin = dir.file("objcopy.bin");
        const auto read = runProcess({"/usr/bin/env", "objcopy", "-I", "ihex", "-O", "binary",
                                      "--gap-fill", "0xFF", "--pad-to", "0x41000", c.path, bin});
        ASSERT_EQ(read.exitCode, 0) << read.err;
        const auto image = readFile(bin);
        ASSERT_EQ(image.size(), kImageBufferSize) << "the image must start at address 0";
        ::testing::internal::CaptureStdout();
        const bool loaded = load_hex_file(c.path.c_str(), flashingState);
        const std::string output = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(loaded) << output;
        EXPECT_EQ(std::memcmp(flashingState.image, image.data(), kImageBufferSize), 0)
            << "the images differ";
    }
}

// The programmer-tool route checks the payload by the same rules, but reads
// it as the tool does: on every file of the table its check takes what the
// loader takes, and also the files with text lines, but not a record that
// wraps inside its segment.
TEST_F(HexDifferentialTest, BothRoutesTakeTheSameRecords) {
    std::vector<Case> cases;
    ASSERT_NO_FATAL_FAILURE(addToolMadeFiles(dir, cases));
    addBorderFiles(dir, cases);
    addSpellingsAndFaults(dir, cases);
    addRecordsAfterTheEnd(dir, cases);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto text = readFile(c.path);
        const std::string_view view(reinterpret_cast<const char*>(text.data()), text.size());
        const auto checked =
            vornix::firmware::checkIntelHexText(view, vornix::firmware::IntelHexRoute::ProgrammerTool);
        ::testing::internal::CaptureStdout();
        const bool loaded = load_hex_file(c.path.c_str(), flashingState);
        const std::string output = ::testing::internal::GetCapturedStdout();
        const bool taken = checked.fault() == vornix::firmware::IntelHexFault::None;
        if (c.differs == Differs::TextLines)
            EXPECT_TRUE(taken) << checked.faultText();
        else if (c.differs == Differs::WrapsInSegment)
            EXPECT_EQ(checked.fault(), vornix::firmware::IntelHexFault::WrapsInSegment);
        else if (c.differs == Differs::OutsideBuffer)
            EXPECT_TRUE(taken) << "the buffer is the HID route's own limit";
        else
            EXPECT_EQ(taken, loaded) << checked.faultText() << "\n" << output;
    }
}

} // namespace
