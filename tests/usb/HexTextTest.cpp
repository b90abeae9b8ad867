/*
 * Checks two text helpers. intFromHexString skips any leading "#" and one 0x or 0X prefix, reads
 * hex digits up to the first other character, and stops at 0xFFFFFFFF. removeNewLine drops every
 * line feed and keeps carriage returns.
 */
#include "formats/HexText.h"

#include <gtest/gtest.h>

using vornix::usb::intFromHexString;
using vornix::usb::removeNewLine;

TEST(HexText, IntFromHexString) {
    struct Case {
        std::string text;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"04D8", 0x04D8},
        {"04d8", 0x04D8},
        {"0x04D8", 0x04D8},
        {"0X04d8", 0x04D8},
        {"#04D8", 0x04D8},
        {"##03EB", 0x03EB},
        {"#0x03EB", 0x03EB},
        {" 04D8", 0},        // blanks are not skipped
        {"\t04D8", 0},
        {"zz", 0},
        {"", 0},
        {"#", 0},
        {"12G4", 0x12},      // stops at the first non-digit
        {"03#EB", 3},        // "#" is skipped only in front
        {"0x", 0},
        {"0xG", 0},
        {"FFFFFFFF", 0xFFFFFFFF},
        {"100000000", 0xFFFFFFFF}, // too large for 32 bits
        {"0x123456789ABCDEF0123", 0xFFFFFFFF},
        {"00000000000000000001", 1}, // leading zeros do not overflow
    };
    // Each failure prints its input in quotes, so an input with a leading blank can be told apart
    // from the same input without one.
    for (const Case& c : cases)
        EXPECT_EQ(intFromHexString(c.text), c.expected) << '"' << c.text << '"';
}

TEST(HexText, RemoveNewLine) {
    EXPECT_EQ(removeNewLine("x128a4u\n"), "x128a4u");
    EXPECT_EQ(removeNewLine("a\nb\n\nc"), "abc");
    EXPECT_EQ(removeNewLine("keeps\r\n"), "keeps\r");
    EXPECT_EQ(removeNewLine(""), "");
}
