// The Intel HEX record rules on their own, over text in memory. Records are
// written by hand or by the tests' own HEX writer, and line pieces are
// compared with what fgets() makes of the same text.

#include "formats/IntelHexRecords.h"

#include "HexText.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace vornix::firmware;
using vornix::testing::hexFileLinear;
using vornix::testing::hexRecord;

namespace {

// The end-of-file record. Its bytes 00 00 00 01 sum to 1, so the checksum is 0x100 - 1 = 0xFF.
const std::string kEof = ":00000001FF\n";

struct Parsed {
    IntelHexFault fault;
    IntelHexRecord record;
};

// The record is value-initialised, so fields a failing parse never sets hold zeros.
Parsed parse(const std::string& piece) {
    Parsed p{};
    p.fault = parseIntelHexRecord(piece, p.record);
    return p;
}

// The checksum is the two's complement of the byte sum. For ":0100000042BD", the bytes 01 00 00 00
// 42 sum to 0x43, and 0x100 - 0x43 = 0xBD.
TEST(IntelHexRecord, WellFormedRecords) {
    struct Case {
        const char* piece;
        std::uint8_t count;
        std::uint16_t offset;
        std::uint8_t type;
        std::vector<std::uint8_t> firstBytes;
    };
    // Textbook records: data, end of file, the four address records, lower
    // case, CR LF, no line break at all.
    const Case cases[] = {
        {":10010000214601360121470136007EFE09D2190140\n", 0x10, 0x0100, 0, {0x21, 0x46, 0x01}},
        {":00000001FF\n", 0, 0, 1, {}},
        {":020000021200EA\n", 2, 0, 2, {0x12, 0x00}},
        {":0400000300003800C1\n", 4, 0, 3, {0x00, 0x00, 0x38, 0x00}},
        {":02000004FFFFFC\n", 2, 0, 4, {0xFF, 0xFF}},
        {":04000005000000CD2A\n", 4, 0, 5, {0x00, 0x00, 0x00, 0xCD}},
        {":0b0010006164647265737320676170a7\n", 0x0B, 0x0010, 0, {'a', 'd', 'd'}},
        {":0100000042BD\r\n", 1, 0, 0, {0x42}},
        {":0100000042BD", 1, 0, 0, {0x42}},
        {":0100000042BD trailing words are no part of the record\n", 1, 0, 0, {0x42}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.piece);
        const Parsed p = parse(c.piece);
        ASSERT_EQ(p.fault, IntelHexFault::None);
        EXPECT_EQ(p.record.count, c.count);
        EXPECT_EQ(p.record.offset, c.offset);
        EXPECT_EQ(p.record.type, c.type);
        // Only the listed leading data bytes are compared, so one case can check a 16-byte record
        // by its first three bytes.
        for (std::size_t k = 0; k < c.firstBytes.size(); ++k)
            EXPECT_EQ(p.record.data[k], c.firstBytes[k]) << k;
    }
}

// Changing a byte of the offset or data without its checksum gives BadChecksum, as with
// ":0100010042BD". ":10000000AABB" declares 16 bytes but holds 2, so it is short. A leading space
// gives MissingColon, since nothing is trimmed. Types 02 and 04 need 2 data bytes and type 03
// needs 4. Types 02, 04 and 05 need address field 0000. Any later colon on the line counts as a
// second record, even inside trailing words.
TEST(IntelHexRecord, MalformedRecords) {
    struct Case {
        const char* piece;
        IntelHexFault fault;
    };
    const Case cases[] = {
        {"", IntelHexFault::MissingColon},
        {"\n", IntelHexFault::MissingColon},
        {" :0100000042BD\n", IntelHexFault::MissingColon},
        {"0100000042BD\n", IntelHexFault::MissingColon},
        {":\n", IntelHexFault::ShortRecord},
        {":01000000\n", IntelHexFault::ShortRecord},
        {":0100000042\n", IntelHexFault::ShortRecord},
        {":0100000042B\n", IntelHexFault::ShortRecord},
        {":10000000AABB\r\n", IntelHexFault::ShortRecord},
        {":0100000042BE\n", IntelHexFault::BadChecksum},
        {":0100000043BD\n", IntelHexFault::BadChecksum},
        {":0100010042BD\n", IntelHexFault::BadChecksum},
        {":00000001FE\n", IntelHexFault::BadChecksum},
        {":0100000042B \n", IntelHexFault::BadDigit},
        {":01000000-2BD\n", IntelHexFault::BadDigit},
        {":0x000000FF\n", IntelHexFault::BadDigit},
        {":040000020000FFFFFC\n", IntelHexFault::BadSegmentLength},
        {":0000000200\n", IntelHexFault::BadSegmentLength},
        {":03000004000000F9\n", IntelHexFault::BadLinearLength},
        // Refused by srec_cat and intelhex alike.
        {":0100000100FE\n", IntelHexFault::EndOfFileWithData},
        {":020000030000FB\n", IntelHexFault::BadStartLength},
        {":020010020000EC\n", IntelHexFault::AddressFieldNotZero},
        {":020010040000EA\n", IntelHexFault::AddressFieldNotZero},
        {":0400100500000000E7\n", IntelHexFault::AddressFieldNotZero},
        {":00000006FA\n", IntelHexFault::UnknownType},
        // Two records on one line: the second would be lost.
        {":0100000042BD:0100100042AD\n", IntelHexFault::SecondRecord},
        {":0100000042BD ; see: the map file\n", IntelHexFault::SecondRecord},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.piece);
        EXPECT_EQ(parse(c.piece).fault, c.fault);
    }
}

// A change of one digit of the address, the data or the checksum to any
// other value always breaks the sum: the checksum covers every byte.
TEST(IntelHexRecord, EveryChangedDigitIsCaught) {
    // The fields sit at fixed indexes: 0 is the colon, 1-2 the count, 3-6 the offset, 7-8 the
    // type, then the data and a final two-digit checksum. Changing one hex digit moves one byte by
    // a nonzero amount below 256. The byte sum modulo 256 therefore always changes.
    const std::string record = ":10C02000214601360121470136007EFE09D2190161";
    ASSERT_EQ(parse(record).fault, IntelHexFault::None);
    const char digits[] = "0123456789ABCDEF";
    std::size_t tried = 0;
    // Starting at 3 leaves out the count digits, since a new count changes the record's length.
    for (std::size_t at = 3; at < record.size(); ++at) {
        if (at == 7 || at == 8)
            continue; // the type: another type is another kind of record
        for (const char* d = digits; *d; ++d) {
            if (std::toupper(record[at]) == *d)
                continue;
            std::string changed = record;
            changed[at] = *d;
            EXPECT_NE(parse(changed).fault, IntelHexFault::None) << changed;
            ++tried;
        }
    }
    // The record has 43 characters. Leaving out the colon, the count and the type leaves 38
    // digits, each tried with 15 other values: 570 records.
    EXPECT_EQ(tried, (record.size() - 5) * 15);
}

TEST(IntelHexRecords, WholePayloads) {
    const std::string data = hexRecord(0, 0, {1, 2, 3});
    struct Case {
        const char* what;
        std::string text;
        IntelHexFault fault;
        unsigned line;
        const char* message;
    };
    const Case cases[] = {
        {"data and end of file", data + kEof, IntelHexFault::None, 0, ""},
        {"no line break at the end", data + ":00000001FF", IntelHexFault::None, 0, ""},
        {"blank lines and text after the end-of-file record", data + kEof + "\n\r\n" + "garbage\n",
         IntelHexFault::None, 0, ""},
        {"two files joined", data + kEof + hexRecord(0, 0x1000, {4}) + kEof,
         IntelHexFault::DataAfterEnd, 3, "Invalid line 3 (data after the end-of-file record)"},
        {"an end-of-file record with data", data + ":0100000100FE\n",
         IntelHexFault::EndOfFileWithData, 2,
         "Invalid line 2 (end-of-file record with data: length 1)"},
        {"an address field in a linear address record", data + ":020010040000EA\n" + kEof,
         IntelHexFault::AddressFieldNotZero, 2,
         "Invalid line 2 (address field 0010 in a record of type 04, expected 0000)"},
        {"two records on a line", ":0100000042BD:0100100042AD\n" + kEof,
         IntelHexFault::SecondRecord, 1, "Invalid line 1 (a second record after the checksum)"},
        {"data beyond 4 GiB", hexRecord(4, 0, {0xFF, 0xFF}) + hexRecord(0, 0xFFFF, {1, 2}) + kEof,
         IntelHexFault::BeyondAddressSpace, 2,
         "Invalid line 2 (data beyond the 32-bit address space)"},
        {"empty text", "", IntelHexFault::NoEndOfFile, 1,
         "Invalid line 1 (missing end-of-file record)"},
        {"cut short after whole lines", data + data, IntelHexFault::NoEndOfFile, 3,
         "Invalid line 3 (missing end-of-file record)"},
        {"cut short in a line", data + ":01", IntelHexFault::ShortRecord, 2,
         "Invalid line 2 (record shorter than its length field)"},
        {"end of file first", kEof + data, IntelHexFault::NoData, 1,
         "Invalid line 1 (end-of-file record before any data)"},
        {"only address, start and empty data records",
         hexRecord(4, 0, {0, 1}) + hexRecord(3, 0, {0, 0, 0, 0}) + hexRecord(0, 0x10, {}) + kEof,
         IntelHexFault::NoData, 4, "Invalid line 4 (end-of-file record before any data)"},
        {"blank line before the end", data + "\n" + kEof, IntelHexFault::MissingColon, 2,
         "Invalid line 2 (missing colon)"},
        {"checksum", data + ":0100010043BA\n" + kEof, IntelHexFault::BadChecksum, 2,
         "Invalid line 2 (bad checksum: BA, expected BB)"},
        {"linear address length", data + hexRecord(4, 0, {1}) + kEof,
         IntelHexFault::BadLinearLength, 2, "Invalid line 2 (bad extended linear address length: 1)"},
        {"segment address length", data + hexRecord(2, 0, {1, 2, 3}) + kEof,
         IntelHexFault::BadSegmentLength, 2,
         "Invalid line 2 (bad extended segment address length: 3)"},
        {"a line longer than a piece", ":0100000042BD" + std::string(1020, ' ') + "\n" + kEof,
         IntelHexFault::MissingColon, 2, "Invalid line 2 (missing colon)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const IntelHexRecords r = checkIntelHexText(c.text);
        EXPECT_EQ(r.fault(), c.fault);
        EXPECT_EQ(r.faultLine(), c.line);
        EXPECT_EQ(r.faultText(), c.message);
    }
}

// Tools write records without data after the end-of-file record (a second
// one, a start address) and read past them; those pass on both routes. Data
// there would be lost, so it is refused at its line, and so is a record that
// cannot be told to hold none.
TEST(IntelHexRecords, AfterTheEndOfFileRecordOnlyDataIsRefused) {
    const std::string data = ":0400100001020304E2\n";
    const std::string moreData = ":01002000558A\n";
    struct Case {
        const char* what;
        std::string after; // what follows data and an end-of-file record
        IntelHexFault fault;
        unsigned line;
        const char* message;
    };
    const Case cases[] = {
        {"a second end-of-file record", kEof, IntelHexFault::None, 0, ""},
        {"a blank line and a second end-of-file record", "\n" + kEof, IntelHexFault::None, 0, ""},
        {"a start segment address record", ":0400000300003800C1\n", IntelHexFault::None, 0, ""},
        {"a start linear address record", ":04000005000000CD2A\n", IntelHexFault::None, 0, ""},
        {"start records and another end-of-file record",
         ":0400000300003800C1\n:04000005000000CD2A\n" + kEof, IntelHexFault::None, 0, ""},
        {"an extended linear address record", ":020000040001F9\n" + kEof, IntelHexFault::None, 0,
         ""},
        {"an extended segment address record", ":020000021000EC\n", IntelHexFault::None, 0, ""},
        {"an empty data record", ":00004000C0\n", IntelHexFault::None, 0, ""},
        {"data", moreData + kEof, IntelHexFault::DataAfterEnd, 3,
         "Invalid line 3 (data after the end-of-file record)"},
        {"data after a second end-of-file record", kEof + "\n" + moreData,
         IntelHexFault::DataAfterEnd, 5, "Invalid line 5 (data after the end-of-file record)"},
        {"data after an address record", ":020000040001F9\n" + moreData + kEof,
         IntelHexFault::DataAfterEnd, 4, "Invalid line 4 (data after the end-of-file record)"},
        {"a start record with a bad checksum", ":0400000300003800C2\n", IntelHexFault::BadChecksum,
         3, "Invalid line 3 (bad checksum: C2, expected C1)"},
        {"a record further in its line", "  :04000005000000CD2A\n", IntelHexFault::RecordNotFirst,
         3, "Invalid line 3 (record not at the start of the line)"},
        {"a record type 06", ":00000006FA\n", IntelHexFault::UnknownType, 3,
         "Invalid line 3 (unknown record type 06)"},
    };
    // Every case must give the same result on both routes. Records after the end-of-file record
    // are judged alike whatever route reads the file.
    for (const IntelHexRoute route : {IntelHexRoute::Hid, IntelHexRoute::ProgrammerTool}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) +
                         (route == IntelHexRoute::Hid ? " (HID)" : " (programmer tool)"));
            const IntelHexRecords r = checkIntelHexText(data + kEof + c.after, route);
            EXPECT_EQ(r.fault(), c.fault);
            EXPECT_EQ(r.faultLine(), c.line);
            EXPECT_EQ(r.faultText(), c.message);
        }
    }
}

// Images written by the tests' own writer read back byte for byte, with the
// address bases the records set.
TEST(IntelHexRecords, ImagesRoundTrip) {
    // A fixed seed keeps the images the same on every run.
    std::mt19937 random(7);
    // Bases on 16-byte borders: the writer's records then never cross a
    // 64 KiB border, inside which a record's offset would wrap.
    for (const auto& [size, base] : {std::pair{1u, 0u}, {17u, 0xFFF0u}, {0x10003u, 0x1FFF0u},
                                    {4096u, 0x30000u}}) {
        SCOPED_TRACE(size);
        std::vector<std::uint8_t> image(size);
        for (auto& b : image)
            b = static_cast<std::uint8_t>(random());
        std::string text = hexFileLinear(image, base);
        ASSERT_EQ(checkIntelHexText(text).fault(), IntelHexFault::None);

        // -1 marks bytes no record wrote, so a gap fails the comparison instead of matching a
        // zero.
        std::vector<int> back(size, -1);
        IntelHexRecords records;
        std::string_view rest = text;
        // Skip is only a starting value that enters the loop. The loop ends on End, and Refused
        // stops it through the assertion.
        IntelHexRecords::Step step = IntelHexRecords::Step::Skip;
        while (step != IntelHexRecords::Step::End) {
            step = records.next(takeIntelHexPiece(rest));
            ASSERT_NE(step, IntelHexRecords::Step::Refused) << records.faultText();
            if (step != IntelHexRecords::Step::Data)
                continue;
            const IntelHexRecord& r = records.record();
            for (unsigned k = 0; k < r.count; ++k) {
                // byteAddress gives the absolute address. Subtracting base maps it back into the
                // image.
                const std::uint64_t address = records.byteAddress(k) - base;
                ASSERT_LT(address, size);
                back[address] = r.data[k];
            }
        }
        // Nothing may follow the end-of-file record that the writer produced.
        EXPECT_TRUE(rest.empty());
        for (std::size_t i = 0; i < size; ++i)
            ASSERT_EQ(back[i], image[i]) << i;
    }
}

// The pieces are the strings that fgets() with a 1024-byte buffer returns.
TEST(IntelHexRecords, PiecesAreWhatFgetsReads) {
    // fgets with a 1024-byte buffer returns at most 1023 characters. A 1022-character line plus
    // its newline is one piece. A 1023-character line is split into 1023 characters and then "\n"
    // alone.
    std::mt19937 random(3);
    std::string text;
    for (const std::size_t length : {0u, 1u, 1021u, 1022u, 1023u, 1024u, 2046u, 2047u, 3000u})
        text += std::string(length, 'x') + "\n";
    for (int i = 0; i < 200; ++i)
        text += std::string(random() % 2100, char('a' + i % 26)) + (i % 7 ? "\n" : "\r\n");
    text += "no line break at the end";

    std::vector<std::string> expected;
    // fmemopen reads the same bytes as a stream, so fgets gives the reference pieces.
    std::FILE* file = fmemopen(text.data(), text.size(), "r");
    ASSERT_NE(file, nullptr);
    char buffer[1024];
    while (std::fgets(buffer, sizeof buffer, file))
        expected.emplace_back(buffer);
    std::fclose(file);

    std::vector<std::string> pieces;
    std::string_view rest = text;
    // Each piece is at least one character until the text runs out, so an empty piece marks the
    // end. This holds even for an empty line, whose piece is "\n".
    for (std::string_view piece = takeIntelHexPiece(rest); !piece.empty();
         piece = takeIntelHexPiece(rest))
        pieces.emplace_back(piece);
    EXPECT_EQ(pieces, expected);
}

// Lines without a record are passed over on the programmer-tool route, as
// the tool itself passes them over; everything else is refused as on the HID
// route.
TEST(IntelHexRecords, TextLinesBetweenRecords) {
    const std::string data = hexRecord(0, 0, {1, 2, 3});
    struct Case {
        const char* what;
        std::string text;
        IntelHexFault recordsOnly; // the HID route, always at line 2
        IntelHexFault textLinesSkipped;
        unsigned skippedLine;
    };
    const Case cases[] = {
        {"a blank line", data + "\n" + kEof, IntelHexFault::MissingColon, IntelHexFault::None, 0},
        {"a CR LF blank line", data + "\r\n" + kEof, IntelHexFault::MissingColon,
         IntelHexFault::None, 0},
        {"a comment line", data + "# built by hand\n" + kEof, IntelHexFault::MissingColon,
         IntelHexFault::None, 0},
        {"a record further in", data + "  " + hexRecord(0, 3, {4}) + kEof,
         IntelHexFault::MissingColon, IntelHexFault::RecordNotFirst, 2},
        {"a record without its colon", data + hexRecord(0, 3, {4}).substr(1) + kEof,
         IntelHexFault::MissingColon, IntelHexFault::MissingColon, 2},
        {"a line of a few hex digits", data + "0123\n" + kEof, IntelHexFault::MissingColon,
         IntelHexFault::None, 0},
        // The tool runs the record on past its segment; the HID route wraps
        // it inside.
        {"a record that wraps inside its segment",
         data + hexRecord(2, 0, {0x10, 0}) + hexRecord(0, 0xFFFF, {1, 2}) + kEof,
         IntelHexFault::None, IntelHexFault::WrapsInSegment, 3},
        {"a bad checksum after a blank line", data + "\n:0100010043BA\n" + kEof,
         IntelHexFault::MissingColon, IntelHexFault::BadChecksum, 3},
        {"no end-of-file record", data + "\n", IntelHexFault::MissingColon,
         IntelHexFault::NoEndOfFile, 3},
        {"a joined file", data + kEof + "\n" + data + kEof, IntelHexFault::DataAfterEnd,
         IntelHexFault::DataAfterEnd, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const IntelHexRecords strict = checkIntelHexText(c.text, IntelHexRoute::Hid);
        EXPECT_EQ(strict.fault(), c.recordsOnly);
        if (c.recordsOnly == IntelHexFault::MissingColon) {
            EXPECT_EQ(strict.faultLine(), 2u);
        }
        const IntelHexRecords lenient = checkIntelHexText(c.text, IntelHexRoute::ProgrammerTool);
        EXPECT_EQ(lenient.fault(), c.textLinesSkipped);
        EXPECT_EQ(lenient.faultLine(), c.skippedLine);
    }
}

// A record's bytes run on across a 64 KiB border unless an extended segment
// address record set the base; there the offset wraps inside the segment.
// The expected addresses are where srec_cat, intelhex and objcopy put them.
TEST(IntelHexRecords, RecordsAcrossA64KiBBorder) {
    // crossing puts two bytes at offset 0xFFFF, so the second byte lies past a 64 KiB border.
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::pair<std::uint64_t, std::uint8_t>> bytes;
    };
    const std::string crossing = hexRecord(0, 0xFFFF, {2, 3});
    // Segment 0x1000 is base 0x10000, so the bytes go to 0x1FFFF and then wrap to 0x10000. A later
    // linear record replaces the segment base and the bytes run on to 0x20000. A later segment
    // record replaces a linear one and the bytes wrap to 0.
    const Case cases[] = {
        {"no extended record", crossing + kEof, {{0xFFFF, 2}, {0x10000, 3}}},
        {"linear base 0", hexRecord(4, 0, {0, 0}) + crossing + kEof, {{0xFFFF, 2}, {0x10000, 3}}},
        {"linear base 0x30000", hexRecord(4, 0, {0, 3}) + crossing + kEof,
         {{0x3FFFF, 2}, {0x40000, 3}}},
        {"segment 0", hexRecord(2, 0, {0, 0}) + crossing + kEof, {{0xFFFF, 2}, {0, 3}}},
        {"segment 0x1000", hexRecord(2, 0, {0x10, 0}) + crossing + kEof,
         {{0x1FFFF, 2}, {0x10000, 3}}},
        {"segment, then linear", hexRecord(2, 0, {0x10, 0}) + hexRecord(4, 0, {0, 1}) + crossing + kEof,
         {{0x1FFFF, 2}, {0x20000, 3}}},
        {"linear, then segment", hexRecord(4, 0, {0, 1}) + hexRecord(2, 0, {0, 0}) + crossing + kEof,
         {{0xFFFF, 2}, {0, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IntelHexRecords records;
        std::string_view rest = c.text;
        std::vector<std::pair<std::uint64_t, std::uint8_t>> bytes;
        for (std::string_view piece = takeIntelHexPiece(rest); !piece.empty();
             piece = takeIntelHexPiece(rest)) {
            const IntelHexRecords::Step step = records.next(piece);
            ASSERT_NE(step, IntelHexRecords::Step::Refused) << records.faultText();
            if (step == IntelHexRecords::Step::Data)
                for (unsigned k = 0; k < records.record().count; ++k)
                    bytes.emplace_back(records.byteAddress(k), records.record().data[k]);
        }
        EXPECT_EQ(bytes, c.bytes);
    }
}

} // namespace
