/*
 * Checks how catalogue text is reduced to one product's rows and how UTF-8 is validated. Each case
 * feeds csvToArray a raw body and the product "P1" and compares the rows kept. The cases show that
 * only rows with exactly three fields whose first field equals the product byte for byte survive,
 * that fields are kept untrimmed, including a trailing carriage return, and that any invalid UTF-8
 * in the body yields no rows at all.
 */
#include "formats/FirmwareCatalogue.h"

#include <gtest/gtest.h>

using namespace vornix::firmware;

TEST(FirmwareCatalogue, SelectsTheProductsRows) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<CatalogueRow> expected;
    };
    // Field counts traced: "P1,1.0," has three fields with an empty date and is kept, while
    // "P1,1.0,2015/01/20," has four and "P1,1.0" two, so both are dropped.
    const Case cases[] = {
        {"rows in file order",
         "P1,1.0,2015/01/20\nP1,1.1,2015/06/02\nP2,1.0,2015/01/20\n",
         {{"P1", "1.0", "2015/01/20"}, {"P1", "1.1", "2015/06/02"}}},
        {"no final line break", "P1,2.0,2016/01/01", {{"P1", "2.0", "2016/01/01"}}},
        {"carriage returns stay in the last field",
         "P1,1.0,2015/01/20\r\nP1,1.1,2015/06/02\r\n",
         {{"P1", "1.0", "2015/01/20\r"}, {"P1", "1.1", "2015/06/02\r"}}},
        {"wrong field counts dropped",
         "P1,1.0,2015/01/20,extra\nP1,1.0,\nP1,1.0,2015/01/20,\nP1,1.0\nP1\n\n",
         {{"P1", "1.0", ""}}},
        {"name compared exactly", "p1,1.0,d\nP1 ,1.0,d\n P1,1.0,d\nP1,1.2,d\n", {{"P1", "1.2", "d"}}},
        {"blanks kept in fields", "P1, 1.0 , d ", {{"P1", " 1.0 ", " d "}}},
        {"header and comment lines dropped", "name,version,date\n# P1,1,2\nP1,3,4", {{"P1", "3", "4"}}},
        {"UTF-8 fields", "P1,1.0,20 d\xC3\xA9\x63", {{"P1", "1.0", "20 d\xC3\xA9\x63"}}},
        {"not UTF-8: nothing", "P1,1.0,d\nP1,1.1,\xC3\x28", {}},
        {"overlong UTF-8: nothing", "P1,1.0,\xC0\xAF", {}},
        {"empty body", "", {}},
        {"HTML error page", "<html><body>404 Not Found</body></html>", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(csvToArray(c.text, "P1"), c.expected);
    }
}

// An empty product still needs an exact first-field match: ",1,2" matches, and "P1" does not.
TEST(FirmwareCatalogue, EmptyProductMatchesOnlyEmptyFirstFields) {
    EXPECT_EQ(csvToArray(",1,2\nP1,1,2", ""), (std::vector<CatalogueRow>{{"", "1", "2"}}));
}

TEST(FirmwareCatalogue, Utf8Validation) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    // The NUL case passes length 10 so the string keeps the bytes after the NUL; U+10FFFF is the
    // highest sequence accepted.
    const Case cases[] = {
        {"", true},
        {"plain", true},
        {std::string("nul\0inside", 10), true},
        {"\xC2\xA9", true},
        {"\xE2\x82\xAC", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
        {"\xC2", false},              // cut short
        {"\xE2\x82", false},
        {"\x80", false},              // lone continuation
        {"\xC1\xBF", false},          // overlong
        {"\xE0\x9F\xBF", false},      // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xFF", false},
    };
    // PrintToString shows the bytes of a failing case, since most of them are not printable.
    for (const Case& c : cases)
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}
