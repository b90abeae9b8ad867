#include "formats/VisibleText.h"

#include <gtest/gtest.h>

#include <string>

using vornix::text::Backslashes;
using vornix::text::visibleText;

// Each input is written as the bytes that arrive, each expected text as the
// characters a terminal then shows.
TEST(VisibleText, MakesWhatActsOnATerminalOrHidesTextVisible) {
    struct Case {
        // Printed with any failed expectation, so it names the failing case.
        const char* why;
        std::string in;
        std::string shown;
    };
    // Malformed input is never decoded: the overlong "\xC0\x9B" shows as two \x escapes rather
    // than as an escaped ESC, and a truncated "\xE2\x80" shows both of its bytes.
    const Case cases[] = {
        {"plain ASCII", "Vornix Pad 1.2", "Vornix Pad 1.2"},
        {"other scripts",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE6\x97\xA5\xE6\x9C\xAC \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE6\x97\xA5\xE6\x9C\xAC \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},
        {"emoji beyond the BMP", "\xF0\x9F\x94\x8C", "\xF0\x9F\x94\x8C"},
        {"clear screen and title", "\x1b[2J\x1b]0;X\x07", "\\x1b[2J\\x1b]0;X\\x07"},
        {"line breaks and tab", "a\r\nb\tc", "a\\x0d\\x0ab\\x09c"},
        {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
        {"C1 CSI and NEL",
         "\xC2\x9B"
         "2J\xC2\x85",
         "\\u009b2J\\u0085"},
        {"right-to-left override", "exe.\xE2\x80\xAEtxt", "exe.\\u202etxt"},
        {"bidi embeddings, marks, isolates",
         "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C"
         "\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9",
         "\\u202a\\u202b\\u202c\\u202d\\u200e\\u200f\\u061c\\u2066\\u2067\\u2068\\u2069"},
        {"zero-width characters",
         "UP\xE2\x80\x8B"
         "DATE\xE2\x80\x8C\xE2\x80\x8D\xE2\x81\xA0\xEF\xBB\xBF",
         "UP\\u200bDATE\\u200c\\u200d\\u2060\\ufeff"},
        {"soft hyphen and invisible operators",
         "a\xC2\xAD"
         "b\xE2\x81\xA3",
         "a\\u00adb\\u2063"},
        {"line and paragraph separators",
         "a\xE2\x80\xA8"
         "b\xE2\x80\xA9",
         "a\\u2028b\\u2029"},
        {"tag characters", "\xF3\xA0\x80\x81\xF3\xA0\x81\x81", "\\U000e0001\\U000e0041"},
        {"stray continuation and truncated sequence",
         "a\x80"
         "b\xE2\x80",
         "a\\x80b\\xe2\\x80"},
        {"Latin-1 byte", "caf\xE9", "caf\\xe9"},
        {"overlong ESC", "\xC0\x9B", "\\xc0\\x9b"},
        {"overlong slash", "\xE0\x80\xAF", "\\xe0\\x80\\xaf"},
        {"surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"backslashes stay", "C:\\fw\\x1b", "C:\\fw\\x1b"},
    };
    // The first pass checks each input's escaping; the second relies on every shown text being
    // plain ASCII that needs no further escaping.
    for (const Case& c : cases)
        EXPECT_EQ(visibleText(c.in), c.shown) << c.why;
    // What it shows is shown as it is.
    for (const Case& c : cases)
        EXPECT_EQ(visibleText(c.shown), c.shown) << c.why;
}

TEST(VisibleText, DoubledBackslashesTellSentEscapesFromShownOnes) {
    // The four characters backslash, x, 1, b gain a second backslash.
    EXPECT_EQ(visibleText("\\x1b", Backslashes::Doubled), "\\\\x1b");
    // A real ESC byte gets a single backslash, so it differs from the line above.
    EXPECT_EQ(visibleText("\x1b", Backslashes::Doubled), "\\x1b");
    EXPECT_EQ(visibleText("a\\\xE2\x80\xAE", Backslashes::Doubled), "a\\\\\\u202e");
}
