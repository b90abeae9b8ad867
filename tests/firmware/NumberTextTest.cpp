/*
 * Checks two number readers against tables of cases. parseUnsigned takes a whole string of digits
 * in base 10 or 16 and gives a value or nothing. It refuses signs, blanks, prefixes, fractions,
 * embedded NUL and any value above 64 bits. leadingUnsigned32 reads only the digits at the start
 * and reports the value, how many digits it read and whether they overflowed 32 bits. Each loop
 * makes one call per case and prints the quoted input with any mismatch.
 */
#include "formats/NumberText.h"

#include <gtest/gtest.h>

#include <string>

using vornix::text::leadingUnsigned32;
using vornix::text::parseUnsigned;

TEST(NumberText, ParseUnsigned) {
    struct Case {
        std::string text;
        int base;
        // std::nullopt means the whole text must be refused, not read in part.
        std::optional<std::uint64_t> expected;
    };
    const Case cases[] = {
        {"0", 10, 0},
        {"007", 10, 7},
        {"999", 10, 999},
        {"18446744073709551615", 10, 0xFFFFFFFFFFFFFFFFull},
        {"18446744073709551616", 10, std::nullopt}, // one above 64 bits
        {"99999999999999999999999", 10, std::nullopt},
        {"", 10, std::nullopt},
        {"", 16, std::nullopt},
        {"-1", 10, std::nullopt},
        {"+1", 10, std::nullopt},
        {"-0", 10, std::nullopt},
        {" 1", 10, std::nullopt},
        {"1 ", 10, std::nullopt},
        {"1\n", 10, std::nullopt},
        {"12a", 10, std::nullopt},
        {"a", 10, std::nullopt},
        {"1.5", 10, std::nullopt},
        {"0x10", 10, std::nullopt},
        {"03eb", 16, 0x03EB},
        {"03EB", 16, 0x03EB},
        {"aBcD", 16, 0xABCD},
        {"ffffffffffffffff", 16, 0xFFFFFFFFFFFFFFFFull},
        {"10000000000000000", 16, std::nullopt}, // 17 digits
        {"0x10", 16, std::nullopt},
        {"0X10", 16, std::nullopt},
        {"#10", 16, std::nullopt},
        {"g", 16, std::nullopt},
        {"1g", 16, std::nullopt},
        {"-a", 16, std::nullopt},
        {std::string("1\0", 2), 10, std::nullopt},
    };
    // The text is printed in quotes so that a blank, newline or NUL in a failing case stays
    // visible.
    for (const Case& c : cases)
        EXPECT_EQ(parseUnsigned(c.text, c.base), c.expected)
            << '"' << c.text << "\" in base " << c.base;
}

TEST(NumberText, LeadingUnsigned32) {
    struct Case {
        std::string text;
        int base;
        // On overflow this is held at 0xFFFFFFFF, as "100000000" in base 16 shows.
        std::uint32_t value;
        // This counts every leading digit, even past overflow. For example, "123456789ABCDEF0123#"
        // gives 19 because reading stops only at '#'. "0x12" gives 1 because the '0' is a digit
        // and 'x' ends the run.
        std::size_t digits;
        // This is set once the digits exceed 32 bits. "4294967296x" in base 10 is one above
        // 4294967295, so it reads 10 digits, overflows and saturates.
        bool overflow;
    };
    const Case cases[] = {
        {"", 16, 0, 0, false},
        {"zz", 16, 0, 0, false},
        {" 12", 16, 0, 0, false}, // blanks are not skipped
        {"-12", 16, 0, 0, false},
        {"+12", 16, 0, 0, false},
        {"12zz", 16, 0x12, 2, false},
        {"0x12", 16, 0, 1, false}, // the prefix is the caller's to skip
        {"fF", 16, 0xFF, 2, false},
        {"FFFFFFFF", 16, 0xFFFFFFFF, 8, false},
        {"100000000", 16, 0xFFFFFFFF, 9, true},
        {"123456789ABCDEF0123#", 16, 0xFFFFFFFF, 19, true},
        {"000000000000000000001", 16, 1, 21, false},
        {"4294967295", 10, 4294967295u, 10, false},
        {"4294967296x", 10, 0xFFFFFFFF, 10, true},
        {"12ab", 10, 12, 2, false},
    };
    for (const Case& c : cases) {
        // All three fields are compared, so a right value with a wrong digit count still fails.
        const auto number = leadingUnsigned32(c.text, c.base);
        EXPECT_EQ(number.value, c.value) << '"' << c.text << '"';
        EXPECT_EQ(number.digits, c.digits) << '"' << c.text << '"';
        EXPECT_EQ(number.overflow, c.overflow) << '"' << c.text << '"';
    }
}
