/*
 * Tests the Base64 decoder and encoder. Decoding skips line breaks, blanks and "=" wherever they
 * appear, drops a lone trailing character, and yields nothing at all if any byte is non-ASCII.
 * Encoding pads the last group to four characters and breaks lines after 64 characters with CRLF.
 * Random data of many sizes must survive a round trip.
 */
#include "formats/Base64.h"

#include <gtest/gtest.h>

#include <random>

using vornix::usb::base64EncodedString;
using vornix::usb::dataFromBase64String;

namespace {
// Copies the string's characters, high bytes included, into bytes for comparison.
std::vector<std::uint8_t> bytes(std::string_view s) {
    return {s.begin(), s.end()};
}
} // namespace

TEST(Base64, DecodesLeniently) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"QUJD", "ABC"},
        {"QUJD\n", "ABC"},
        {"QUJD\r\nREVG", "ABCDEF"},
        {"QU JD", "ABC"},          // blanks are skipped
        {"QUI", "AB"},
        {"QUI=", "AB"},
        {"QQ", "A"},
        {"QQ==", "A"},
        {"Q", ""},                 // one significant character gives nothing
        {"Q===", ""},
        {"", ""},
        {"=QUJD", "ABC"},          // "=" anywhere is skipped
        {"QU=JD", "ABC"},
        {"eDEyOGE0dQ==", "x128a4u"},
        {"YXR4bWVnYTEyOGE0dQ==", "atxmega128a4u"},
        {"+/+/", "\xFB\xFF\xBF"},
        {"QUJD\xC3\xA9", ""},      // any non-ASCII character: nothing at all
        {"\x80", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dataFromBase64String(c.text), bytes(c.expected)) << testing::PrintToString(c.text);
}

TEST(Base64, EncodesWithPaddingAndLineBreaks) {
    EXPECT_EQ(base64EncodedString(bytes("")), "");
    EXPECT_EQ(base64EncodedString(bytes("A")), "QQ==");
    EXPECT_EQ(base64EncodedString(bytes("AB")), "QUI=");
    EXPECT_EQ(base64EncodedString(bytes("ABC")), "QUJD");

    // 48 bytes fill exactly one 64-character line: no line break after it.
    const std::vector<std::uint8_t> line(48, 0);
    // 48 bytes encode to exactly 64 characters (48 / 3 * 4), and no break follows the full final
    // line.
    EXPECT_EQ(base64EncodedString(line), std::string(64, 'A'));
    std::vector<std::uint8_t> more(49, 0);
    // The 49th byte starts a second line, where one padded byte becomes "AA==".
    EXPECT_EQ(base64EncodedString(more), std::string(64, 'A') + "\r\nAA==");
    const std::vector<std::uint8_t> two(96, 0);
    EXPECT_EQ(base64EncodedString(two), std::string(64, 'A') + "\r\n" + std::string(64, 'A'));
}

TEST(Base64, RoundTripsRandomData) {
    // The fixed seed gives the same data on every run. Sizes 0, 7, 14 … 294 cover every remainder
    // modulo 3 and span several lines.
    std::mt19937 random(7);
    for (std::size_t size = 0; size < 300; size += 7) {
        std::vector<std::uint8_t> data(size);
        for (auto& b : data)
            b = static_cast<std::uint8_t>(random());
        EXPECT_EQ(dataFromBase64String(base64EncodedString(data)), data) << size;
    }
}
