/*
 * Checks the udev value parsers. Sysfs ids must be hex digits only, with no blank or prefix.
 * Decimal values may have leading zeros and surrounding whitespace, but no sign or letters, and
 * must not be too large. The PRODUCT property yields the vendor and product from its first two
 * fields, each limited to 16 bits. The location id keeps the bus number in its top byte.
 * Programmer parameters are decoded from base64.
 */
#include "usb/UdevValues.h"

#include <gtest/gtest.h>

using namespace vornix::usb;

namespace {

TEST(UdevValues, SysfsHexIds) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> value;
    };
    const Case cases[] = {
        {"03eb", 0x03EB},
        {"23F9", 0x23F9},
        {"0", 0},
        {"", std::nullopt},
        {"04d8 ", std::nullopt},
        {"0x4d8", std::nullopt},
        {"123456789", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseSysfsHexId(c.text), c.value) << '"' << c.text << '"';
}

TEST(UdevValues, DecimalValues) {
    struct Case {
        const char* text;
        std::optional<int> value;
    };
    const Case cases[] = {
        {"3", 3},
        {"003", 3},
        {" 127\n", 127},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"1a", std::nullopt},
        {"9999999999", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseDecimalValue(c.text), c.value) << '"' << c.text << '"';
}

TEST(UdevValues, ProductProperty) {
    using Pair = std::pair<std::uint32_t, std::uint32_t>;
    struct Case {
        const char* text;
        std::optional<Pair> pair;
    };
    const Case cases[] = {
        {"4d8/23f9/100", Pair{0x04D8, 0x23F9}},
        {"3eb/2fde/0", Pair{0x03EB, 0x2FDE}},
        {"3eb/2fde", Pair{0x03EB, 0x2FDE}},
        {"3eb", std::nullopt},
        {"/2fde/100", std::nullopt},
        {"3eb//100", std::nullopt},
        {"10000/1/0", std::nullopt}, // ids are 16-bit
        {"x/1/0", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseProductProperty(c.text), c.pair) << '"' << c.text << '"';
}

TEST(UdevValues, LocationIdKeepsTheBusInTheTopByte) {
    // Bus 0x14 (20) gives 0x14000000, which is 335544320, the location id the detection tests
    // expect in the log for bus 20.
    EXPECT_EQ(locationIdFromBusNumber(0x14), 0x14000000u);
    EXPECT_EQ(locationIdFromBusNumber(0xFA) >> 24, 250u);
    // Only the low byte of the bus number survives: 0x1FA (506) reads back as 0xFA (250).
    EXPECT_EQ(locationIdFromBusNumber(0x1FA) >> 24, 0xFAu);
}

TEST(UdevValues, ProgrammerParameters) {
    struct Case {
        const char* base64;
        const char* text;
    };
    const Case cases[] = {
        {"eDEyOGE0dQ==", "x128a4u"},
        {"eDEyOGE0dQo=", "x128a4u"}, // "x128a4u\n": the line break goes
        {"eDEyOA0K", "x128\r"},      // "x128\r\n": the carriage return stays
        {"YQpiCmM=", "abc"},         // every "\n", not just the last
        {"", ""},
        {"/w==", ""}, // byte 0xFF: not ASCII
        {"eABh", ""}, // "x\0a": a NUL is not text either
    };
    for (const Case& c : cases)
        EXPECT_EQ(decodeProgrammerParameter(c.base64), c.text) << c.base64;
}

} // namespace
