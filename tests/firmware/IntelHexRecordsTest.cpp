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

const std::string kEof = ":00000001FF\n";

struct Parsed {
    IntelHexFault fault;
    IntelHexRecord record;
};

Parsed parse(const std::string& piece) {
    Parsed p{};
    p.fault = parseIntelHexRecord(piece, p.record);
    return p;
}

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
        for (std::size_t k = 0; k < c.firstBytes.size(); ++k)
            EXPECT_EQ(p.record.data[k], c.firstBytes[k]) << k;
    }
}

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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.piece);
        EXPECT_EQ(parse(c.piece).fault, c.fault);
    }
}

// A change of one digit of the address, the data or the checksum to any
// other value always breaks the sum: the checksum covers every byte.
TEST(IntelHexRecord, EveryChangedDigitIsCaught) {
    const std::string record = ":10C02000214601360121470136007EFE09D2190161";
    ASSERT_EQ(parse(record).fault, IntelHexFault::None);
    const char digits[] = "0123456789ABCDEF";
    std::size_t tried = 0;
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
        {"anything after the end-of-file record", data + kEof + "\n" + "garbage\n:0100",
         IntelHexFault::None, 0, ""},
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

// Images written by the tests' own writer read back byte for byte, with the
// address bases the records set.
TEST(IntelHexRecords, ImagesRoundTrip) {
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

        std::vector<int> back(size, -1);
        IntelHexRecords records;
        std::string_view rest = text;
        IntelHexRecords::Step step = IntelHexRecords::Step::Skip;
        while (step != IntelHexRecords::Step::End) {
            step = records.next(takeIntelHexPiece(rest));
            ASSERT_NE(step, IntelHexRecords::Step::Refused) << records.faultText();
            if (step != IntelHexRecords::Step::Data)
                continue;
            const IntelHexRecord& r = records.record();
            for (unsigned k = 0; k < r.count; ++k) {
                const std::uint32_t address = records.base() + ((r.offset + k) & 0xFFFF) - base;
                ASSERT_LT(address, size);
                back[address] = r.data[k];
            }
        }
        EXPECT_TRUE(rest.empty());
        for (std::size_t i = 0; i < size; ++i)
            ASSERT_EQ(back[i], image[i]) << i;
    }
}

// The pieces are the strings that fgets() with a 1024-byte buffer returns.
TEST(IntelHexRecords, PiecesAreWhatFgetsReads) {
    std::mt19937 random(3);
    std::string text;
    for (const std::size_t length : {0u, 1u, 1021u, 1022u, 1023u, 1024u, 2046u, 2047u, 3000u})
        text += std::string(length, 'x') + "\n";
    for (int i = 0; i < 200; ++i)
        text += std::string(random() % 2100, char('a' + i % 26)) + (i % 7 ? "\n" : "\r\n");
    text += "no line break at the end";

    std::vector<std::string> expected;
    std::FILE* file = fmemopen(text.data(), text.size(), "r");
    ASSERT_NE(file, nullptr);
    char buffer[1024];
    while (std::fgets(buffer, sizeof buffer, file))
        expected.emplace_back(buffer);
    std::fclose(file);

    std::vector<std::string> pieces;
    std::string_view rest = text;
    for (std::string_view piece = takeIntelHexPiece(rest); !piece.empty();
         piece = takeIntelHexPiece(rest))
        pieces.emplace_back(piece);
    EXPECT_EQ(pieces, expected);
}

} // namespace
