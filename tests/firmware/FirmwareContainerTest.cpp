#include "formats/FirmwareContainer.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace vornix::firmware;

namespace {

constexpr std::uint8_t kKey[10] = {0x5C, 0x21, 0xE8, 0x94, 0x0B, 0x7D, 0x33, 0xA6, 0xF0, 0x4E};

// Lays out a decoded container by hand and scrambles it, so the decoder is
// checked against the format rather than against the encoder.
std::vector<std::uint8_t> handMade(const std::string& payload, const std::string& name13,
                                   const std::string& version10, std::uint8_t d1, std::uint8_t d2,
                                   std::uint16_t year, bool littleEndianChecksum = false,
                                   std::uint8_t unreadBytes = 0) {
    std::vector<std::uint8_t> d(payload.begin(), payload.end());
    std::vector<std::uint8_t> trailer(31, 0);
    std::copy(name13.begin(), name13.end(), trailer.begin());        // N-31, 13 bytes
    trailer[13] = unreadBytes;                                        // N-18, not read
    std::copy(version10.begin(), version10.end(), trailer.begin() + 14); // N-17, 10 bytes
    trailer[24] = unreadBytes;                                        // N-7, not read
    trailer[25] = d1;
    trailer[26] = d2;
    trailer[27] = static_cast<std::uint8_t>(year >> 8);
    trailer[28] = static_cast<std::uint8_t>(year);
    d.insert(d.end(), trailer.begin(), trailer.end());
    const unsigned sum = std::accumulate(d.begin(), d.end() - 2, 0u) & 0xFFFF;
    d[d.size() - 2] = static_cast<std::uint8_t>(littleEndianChecksum ? sum & 0xFF : sum >> 8);
    d[d.size() - 1] = static_cast<std::uint8_t>(littleEndianChecksum ? sum >> 8 : sum & 0xFF);
    for (std::size_t i = 0; i < d.size(); ++i)
        d[i] ^= kKey[i % 10];
    return d;
}

std::string text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

TEST(FirmwareContainer, DecodesHandMadeContainers) {
    struct Case {
        const char* what;
        std::string payload, name, version;
        std::uint8_t d1, d2;
        std::uint16_t year;
        FirmwareInfo expected;
    };
    const Case cases[] = {
        {"typical", ":00000001FF\n", "DemoPad", "1.07", 5, 12, 2019, {"DemoPad", "1.07", "5/12/2019"}},
        {"exactly 31 bytes", "", "P", "1", 1, 2, 2015, {"P", "1", "1/2/2015"}},
        // Full-width fields carry no NUL and are taken whole.
        {"full fields", "x", "ThirteenChars", "TenChars10", 0, 0, 0, {"ThirteenChars", "TenChars10", "0/0/0"}},
        // Payload lengths 9, 10 and 11 put the trailer at every key phase border.
        {"payload 9", "123456789", "A", "B", 31, 1, 65535, {"A", "B", "31/1/65535"}},
        {"payload 10", "1234567890", "A", "B", 255, 255, 1, {"A", "B", "255/255/1"}},
        {"payload 11", "12345678901", "A", "B", 9, 9, 2026, {"A", "B", "9/9/2026"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The two bytes after name and version are not part of any field.
        const auto decoded =
            decodeContainer(handMade(c.payload, c.name, c.version, c.d1, c.d2, c.year, false, 0xA5));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->info, c.expected);
        EXPECT_EQ(text(decoded->payload), c.payload);
    }
}

TEST(FirmwareContainer, RejectsCorruptedContainers) {
    const auto good = handMade(":00000001FF\n", "DemoPad", "1.07", 5, 12, 2019);
    ASSERT_TRUE(decodeContainer(good));

    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases;
    for (std::size_t n = 0; n < 31; ++n)
        cases.push_back({"shorter than a trailer", std::vector<std::uint8_t>(good.end() - n, good.end())});
    for (std::size_t offset : {0u, 12u, 14u, 22u, 37u, 38u, 39u, 40u}) {
        // Payload, name, version and date bytes are all under the checksum.
        auto bytes = good;
        bytes[offset] ^= 0x01;
        cases.push_back({"one byte changed", bytes});
    }
    cases.push_back({"checksum stored little-endian",
                     handMade(":00000001FF\n", "DemoPad", "1.07", 5, 12, 2019, true)});
    auto truncated = good;
    truncated.pop_back();
    cases.push_back({"last byte missing", truncated});

    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", size " + std::to_string(c.bytes.size()));
        EXPECT_FALSE(decodeContainer(c.bytes));
    }
}

TEST(FirmwareContainer, KeyPhaseRunsOnAcrossTheTrailer) {
    // With a 7-byte payload the first trailer byte is scrambled with key[7];
    // a decoder that restarted the key at the trailer would read garbage.
    const auto bytes = handMade("ABCDEFG", "Name", "V", 1, 1, 2000);
    EXPECT_EQ(bytes[7] ^ kKey[7], 'N');
    const auto decoded = decodeContainer(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->info.productName, "Name");
}

TEST(FirmwareContainer, EqualHighAndLowChecksumBytesDecodeEitherWay) {
    // A payload whose checksum has equal bytes, so byte order cannot matter.
    // Worked out by hand: the trailer's bytes ('P' 0x50, '1' 0x31, day 1,
    // month 1, year 0x07 0xD0) add up to 0x15A; three payload bytes of 0x38
    // ('8') add 0xA8, giving 0x0202.
    const auto bytes = handMade("888", "P", "1", 1, 1, 2000);
    const auto swapped = handMade("888", "P", "1", 1, 1, 2000, true);
    ASSERT_EQ(bytes, swapped) << "the checksum's two bytes differ: the case tests nothing";
    const auto decoded = decodeContainer(swapped);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->info, (FirmwareInfo{"P", "1", "1/1/2000"}));
    EXPECT_EQ(text(decoded->payload), "888");
}

TEST(FirmwareContainer, EncodeRoundTrips) {
    std::vector<std::uint8_t> payload(5000);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(i * 7 + 3);
    for (std::size_t size : {0u, 1u, 10u, 31u, 5000u}) {
        SCOPED_TRACE(size);
        const std::vector<std::uint8_t> part(payload.begin(), payload.begin() + size);
        const auto container = encodeContainer(part, "ThirteenChars", "TenChars10", {5, 12, 2019});
        ASSERT_TRUE(container);
        ASSERT_EQ(container->size(), size + 31);
        const auto decoded = decodeContainer(*container);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->payload, part);
        EXPECT_EQ(decoded->info, (FirmwareInfo{"ThirteenChars", "TenChars10", "5/12/2019"}));
        // Decoding twice gives the same result.
        const auto again = decodeContainer(*container);
        EXPECT_EQ(again->payload, decoded->payload);
        EXPECT_EQ(again->info, decoded->info);
    }
    EXPECT_EQ(encodeContainer({}, "P", "1", {1, 2, 2015}), handMade("", "P", "1", 1, 2, 2015)) << "matches the layout";
}

TEST(FirmwareContainer, EncodeRefusesFieldsThatDoNotFit) {
    EXPECT_FALSE(encodeContainer({}, "FourteenChars!", "1", {}));
    EXPECT_FALSE(encodeContainer({}, "P", "ElevenChars", {}));
    EXPECT_FALSE(encodeContainer({}, std::string("P\0Q", 3), "1", {}));
    EXPECT_FALSE(encodeContainer({}, "P", std::string("1\0", 2), {}));
}
