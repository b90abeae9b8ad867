// The RTF reader's core, without any GUI: documents written by word
// processors (tests/ui/data, made once with LibreOffice Writer and pandoc from
// the sources beside them), escapes and code pages, skipped destinations,
// group state, malformed input and the caps.

#include "ui/RtfParser.h"
#include "core/AppResources.h"

#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

using namespace vornix::ui;
using Format = RtfContent::CharFormat;

namespace {

// Reads a fixture whole. It uses EXPECT rather than ASSERT because gtest's ASSERT macros cannot be
// used in a function that returns a value. A failed open is recorded and readAll() then gives an
// empty array, which the test's own checks reject.
QByteArray fixture(const char* name) {
    QFile file(QStringLiteral(VORNIX_TEST_DATA_DIR "/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// Paragraph texts in order, so one list comparison checks both the paragraph count and how text
// was split into paragraphs.
QStringList paragraphTexts(const RtfContent& content) {
    QStringList texts;
    for (const RtfContent::Paragraph& paragraph : content.paragraphs)
        texts.append(paragraph.text());
    return texts;
}

// The format of the run whose text is exactly `text`, or nothing.
std::optional<Format> formatOf(const RtfContent& content, const QString& text) {
    // Returns the format of the first run whose text is an exact match. The parser's run
    // boundaries must therefore fall exactly around the searched text.
    for (const RtfContent::Paragraph& paragraph : content.paragraphs)
        for (const RtfContent::Run& run : paragraph.runs)
            if (run.text == text)
                return run.format;
    return std::nullopt;
}

// The returned pointer points into content.paragraphs, so it is valid only while that content
// lives and is not changed. It is null when no paragraph contains the text.
const RtfContent::Paragraph* paragraphWith(const RtfContent& content, const QString& text) {
    for (const RtfContent::Paragraph& paragraph : content.paragraphs)
        if (paragraph.text().contains(text))
            return &paragraph;
    return nullptr;
}

// Builds an expected character format. The defaults (size 0, no colour, empty family) stand for
// "not set". Any other Format fields keep their default values, so cases compare whole formats.
Format format(bool bold, bool italic, bool underline, int halfPoints = 0,
              std::optional<quint32> colour = std::nullopt, QString family = {}) {
    Format f;
    f.bold = bold;
    f.italic = italic;
    f.underline = underline;
    f.fontSizeHalfPoints = halfPoints;
    f.colour = colour;
    f.fontFamily = std::move(family);
    return f;
}

// Non-ASCII literals in this file are UTF-8 bytes and must be decoded as UTF-8, not Latin-1.
QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

} // namespace

TEST(RtfParser, WordProcessorDocumentsGiveTheirParagraphs) {
    // A \line break inside a paragraph is kept in its text as U+2028.
    const QString line = QChar(QChar::LineSeparator);
    struct Case {
        const char* file;
        QStringList paragraphs;
    };
    const Case cases[] = {
        {"formatting-libreoffice.rtf",
         {"Plain paragraph.", "Some bold, italic and underlined words.",
          "Bold bold italic bold again plain.", "Eighteen point text.", "Red text and blue text.",
          "Centred paragraph.", "First line" + line + "second line",
          text("Grüße – €5 — “quoted” café"), text("Привет мир"), text("日本語のテキスト"),
          text("•\tFirst item"), text("•\tSecond item"), "See the web page for more.",
          "Last paragraph."}},
        {"formatting-pandoc.rtf",
         {"Plain paragraph.", "Some bold, italic and underlined words.",
          "Bold bold italic bold again plain.", "First line" + line + "second line",
          text("Grüße – €5 — “quoted” café 日本語 😀"), text("•\tFirst item"),
          text("•\tSecond item"), "Run sudo udevadm trigger now.", "Last paragraph."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Both fixtures are parsed fresh for each case, so one fixture's result cannot affect the
        // other's.
        const RtfContent content = RtfParser::parse(fixture(c.file));
        EXPECT_EQ(paragraphTexts(content), c.paragraphs);
        // Neither fixture comes near the input cap.
        EXPECT_FALSE(content.truncated);
        // Font table, style sheet, document information, generator, page
        // styles and field instructions are not body text.
        for (const char* hidden : {"Times New Roman", "Helvetica", "Courier", "Normal", "Heading",
                                   "Text Body", "Reader fixture", "LibreOffice", "Default Page",
                                   "HYPERLINK", "example.com", "Symbol", "DejaVu"})
            EXPECT_FALSE(content.plainText().contains(QLatin1String(hidden))) << hidden;
    }
}

// Each case names a fixture, the exact text of one run and its whole expected format. A wrong
// split or an extra property fails the equality check.
TEST(RtfParser, WordProcessorDocumentsGiveTheirFormats) {
    struct Case {
        const char* file;
        const char* run;
        Format expected;
    };
    const Case cases[] = {
        {"formatting-libreoffice.rtf", "Some ", format(false, false, false)},
        {"formatting-libreoffice.rtf", "bold", format(true, false, false)},
        {"formatting-libreoffice.rtf", "italic", format(false, true, false)},
        {"formatting-libreoffice.rtf", "underlined", format(false, false, true)},
        {"formatting-libreoffice.rtf", "bold italic", format(true, true, false)},
        {"formatting-libreoffice.rtf", " bold again", format(true, false, false)},
        {"formatting-libreoffice.rtf", " plain.", format(false, false, false)},
        {"formatting-libreoffice.rtf", "Eighteen point text.", format(false, false, false, 36)},
        {"formatting-libreoffice.rtf", "Red text", format(false, false, false, 0, 0xFF0000)},
        {"formatting-libreoffice.rtf", "blue text", format(false, false, false, 0, 0x0000FF)},
        {"formatting-libreoffice.rtf", "the web page", format(false, false, true, 0, 0x000080)},
        {"formatting-pandoc.rtf", "bold", format(true, false, false, 0, {}, "Helvetica")},
        {"formatting-pandoc.rtf", "underlined", format(false, false, true, 0, {}, "Helvetica")},
        {"formatting-pandoc.rtf", "bold italic", format(true, true, false, 0, {}, "Helvetica")},
        {"formatting-pandoc.rtf", " bold again", format(true, false, false, 0, {}, "Helvetica")},
        {"formatting-pandoc.rtf", "sudo udevadm trigger",
         format(false, false, false, 0, {}, "Courier")},
    };
    // Each case parses its fixture again. This keeps the cases independent at the cost of repeated
    // parsing.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.run);
        const RtfContent content = RtfParser::parse(fixture(c.file));
        const std::optional<Format> found = formatOf(content, QString::fromUtf8(c.run));
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(*found, c.expected);
    }
}

// Paragraph properties are checked in the parser's raw units (alignment, spacing and indents as
// stored), before any conversion to pixels.
TEST(RtfParser, WordProcessorDocumentsGiveTheirParagraphFormats) {
    const RtfContent libreOffice = RtfParser::parse(fixture("formatting-libreoffice.rtf"));
    const auto* centred = paragraphWith(libreOffice, "Centred");
    ASSERT_TRUE(centred);
    EXPECT_EQ(centred->alignment, RtfContent::Alignment::Center);
    EXPECT_EQ(centred->spaceAfter, 140);
    EXPECT_EQ(paragraphWith(libreOffice, "Plain")->alignment, RtfContent::Alignment::Left);

    const RtfContent pandoc = RtfParser::parse(fixture("formatting-pandoc.rtf"));
    const auto* item = paragraphWith(pandoc, "First item");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->leftIndent, 360);
    EXPECT_EQ(item->firstLineIndent, -360);
    // The hanging item's only tab stop sits at its left indent, so the bullet's tab reaches the
    // item text.
    EXPECT_EQ(item->tabStops, QList<int>{360});
    // The same item from the other fixture has a different stop, but still exactly one.
    EXPECT_EQ(paragraphWith(libreOffice, "First item")->tabStops, QList<int>{709});
    // \pard of the next paragraph resets the indent.
    const auto* next = paragraphWith(pandoc, "Run sudo");
    EXPECT_EQ(next->leftIndent, 0);
    EXPECT_TRUE(next->tabStops.isEmpty());
}

TEST(RtfParser, TextEscapesAndCodePages) {
    struct Case {
        const char* what;
        QByteArray rtf;
        QString expected;
    };
    const Case cases[] = {
        {"plain text, source line ends ignored", "{\\rtf1 one\r\ntwo}", "onetwo"},
        {"one space ends a control word", "{\\rtf1\\b  two}", " two"},
        {"escaped specials", "{\\rtf1 a\\\\b\\{c\\}d}", "a\\b{c}d"},
        {"non-breaking space, soft and non-breaking hyphen, tab", "{\\rtf1 a\\~b\\-c\\_d\\tab e}",
         text("a\u00A0b\u00ADc\u2011d\te")},
        {"typographic symbols",
         "{\\rtf1 \\lquote\\rquote\\ldblquote\\rdblquote\\bullet\\endash\\emdash}",
         text("‘’“”•–—")},
        {"hex escapes in 1252 by default", "{\\rtf1\\ansi caf\\'e9 \\'80\\'93\\'85}",
         text("café €“…")},
        {"hex digits in upper case", "{\\rtf1 \\'C9}", text("É")},
        {"hex escapes in 1251", "{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2}",
         text("Привет")},
        {"8-bit bytes in 1251", "{\\rtf1\\ansi\\ansicpg1251 \xcf\xf0\xe8}", text("При")},
        {"double-byte code page joins lead and trail bytes",
         "{\\rtf1\\ansi\\ansicpg932 \\'93\\'fa\\'96\\'7b\\'8c\\'ea}", text("日本語")},
        {"the font's charset decides over the document's",
         "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset204 Arial Cyr;}}"
         "\\f1 \\'cf\\f0 \\'e9}",
         text("Пé")},
        {"Mac Roman", "{\\rtf1\\mac \\'8e}", text("é")},
        {"UTF-8 code page", "{\\rtf1\\ansi\\ansicpg65001 \\'e2\\'82\\'ac}", text("€")},
        {"unknown code page falls back to 1252", "{\\rtf1\\ansi\\ansicpg99999 \\'e9}", text("é")},
        {"\\u with a ? fallback", "{\\rtf1 \\u8364?5}", text("€5")},
        {"\\u with a hex fallback", "{\\rtf1 caf\\u233\\'e9!}", text("café!")},
        {"\\uc2 skips two hex bytes", "{\\rtf1\\uc2 \\u26085\\'93\\'fax}", text("日x")},
        {"\\uc0 skips nothing", "{\\rtf1\\uc0 \\u8364 5}", text("€5")},
        {"negative values form a surrogate pair", "{\\rtf1\\uc0 \\u-10179\\u-8704}", text("😀")},
        {"a lone surrogate becomes the replacement character", "{\\rtf1\\uc0 a\\u-10179 b}",
         text("a\uFFFDb")},
        {"\\uc is restored when its group closes", "{\\rtf1 {\\uc2 \\u8364ab}\\u8364ab}",
         text("€€b")},
        {"a group end stops the skipping", "{\\rtf1 {\\u8364}?}", text("€?")},
        {"a control word in the fallback counts as one", "{\\rtf1\\uc2 \\u8364\\bullet?x}",
         text("€x")},
        {"an escaped brace in the fallback counts as one", "{\\rtf1 \\u8364\\{x}", text("€x")},
        {"control characters and frame marks by \\u", "{\\rtf1\\uc0 a\\u10 b\\u13 \\u-560 c}",
         text("ab\uFFFDc")},
        {"decoded paragraph separator is a line break", "{\\rtf1\\ansicpg65001 a\\'e2\\'80\\'a9b}",
         text("a\u2028b")},
        {"\\u without a value adds nothing", "{\\rtf1 a\\u b}", text("ab")},
        {"hidden text", "{\\rtf1 a{\\v hidden}b\\v c\\v0 d}", "abd"},
        {"field result shown, instruction not",
         "{\\rtf1 {\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt link}}}", "link"},
        {"binary data is skipped, braces and all", "{\\rtf1 a{\\*\\blip\\bin4 {}}}}b}", "ab"},
    };
    // Only plainText() is compared, so these cases check characters and skipping but not formats.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RtfParser::parse(c.rtf).plainText(), c.expected);
    }
}

// Each case hides some text in a destination that is not body text. The word "body" must remain
// the document's only paragraph.
TEST(RtfParser, SkipsDestinationsThatAreNotBodyText) {
    struct Case {
        const char* what;
        QByteArray rtf;
    };
    const Case cases[] = {
        {"font table", "{\\rtf1{\\fonttbl{\\f0\\fswiss Arial;}\\f1 Flat;}body}"},
        {"font table with panose and alternative",
         "{\\rtf1{\\fonttbl{\\f0{\\*\\panose 02020603}Times{\\*\\falt Alt};}}body}"},
        {"colour table", "{\\rtf1{\\colortbl;\\red1\\green2\\blue3;}body}"},
        {"style sheet", "{\\rtf1{\\stylesheet{\\s0 Normal;}{\\s1\\sbasedon0 Heading;}}body}"},
        {"document information", "{\\rtf1{\\info{\\title T}{\\author A}{\\company C}}body}"},
        {"ignorable destination", "{\\rtf1{\\*\\generator Riched20 10.0;}{\\*\\anything x}body}"},
        {"picture", "{\\rtf1{\\pict\\pngblip 89504e47}body}"},
        {"headers and footers", "{\\rtf1{\\header H}{\\footerl F}{\\headerf H}body}"},
        {"lists and revision tables",
         "{\\rtf1{\\*\\listtable{\\list{\\listlevel{\\leveltext \\'01\\u-3913 ?;}}}}"
         "{\\*\\listoverridetable{\\listoverride\\ls1}}{\\*\\rsidtbl \\rsid1}body}"},
        {"namespace table", "{\\rtf1{\\*\\xmlnstbl{\\xmlns1 http://x}}body}"},
        {"footnote", "{\\rtf1 body{\\footnote note}}"},
        {"\\par inside a skipped destination", "{\\rtf1{\\info\\par{\\title T\\par}}body}"},
    };
    // Comparing whole paragraph lists catches both leaked text and an extra paragraph from a \par
    // inside a skipped destination.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RtfContent content = RtfParser::parse(c.rtf);
        EXPECT_EQ(paragraphTexts(content), QStringList{"body"});
    }
}

// Each case checks where paragraphs break and that a trailing \par does not add an empty last
// paragraph.
TEST(RtfParser, ParagraphsAndLineBreaks) {
    struct Case {
        const char* what;
        QByteArray rtf;
        QStringList paragraphs;
    };
    const QString line = QChar(QChar::LineSeparator);
    const Case cases[] = {
        {"\\par ends a paragraph, a final one is not empty", "{\\rtf1 a\\par b\\par}", {"a", "b"}},
        {"text after the last \\par is a paragraph", "{\\rtf1 a\\par b}", {"a", "b"}},
        {"empty paragraphs are kept", "{\\rtf1 a\\par\\par b}", {"a", "", "b"}},
        {"\\line stays inside the paragraph", "{\\rtf1 a\\line b}", {"a" + line + "b"}},
        {"\\pard does not break", "{\\rtf1 a\\pard b}", {"ab"}},
        {"backslash before a line end is \\par", "{\\rtf1 a\\\nb}", {"a", "b"}},
        {"section and page breaks end paragraphs", "{\\rtf1 a\\sect b\\page c}", {"a", "b", "c"}},
        {"\\u8233 is a paragraph end", "{\\rtf1\\uc0 a\\u8233 b}", {"a", "b"}},
        {"empty document", "{\\rtf1 }", {}},
    };
    // Each case compares the paragraph texts in order.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(paragraphTexts(RtfParser::parse(c.rtf)), c.paragraphs);
    }
}

// Properties apply to the paragraph they close, even when set after its text. "b" gets right
// alignment, left indent 100 and a stop at 200 from commands after it. "c" is justified inside its
// group. Closing the group restores right alignment and indent 100, which "d" inherits.
TEST(RtfParser, ParagraphFormattingIsTakenAtTheParagraphsEnd) {
    const RtfContent content = RtfParser::parse(
        "{\\rtf1 \\qc a\\par \\pard b\\qr\\li100\\tx200\\par {\\qj c\\par}\\qr d}");
    ASSERT_EQ(content.paragraphs.size(), 4);
    EXPECT_EQ(content.paragraphs[0].alignment, RtfContent::Alignment::Center);
    EXPECT_EQ(content.paragraphs[1].alignment, RtfContent::Alignment::Right);
    EXPECT_EQ(content.paragraphs[1].leftIndent, 100);
    EXPECT_EQ(content.paragraphs[1].tabStops, QList<int>{200});
    EXPECT_EQ(content.paragraphs[2].alignment, RtfContent::Alignment::Justify);
    // The last one has no \par; the document's closing brace ends it.
    EXPECT_EQ(content.paragraphs[3].alignment, RtfContent::Alignment::Right);
    EXPECT_EQ(content.paragraphs[3].leftIndent, 100);
}

TEST(RtfParser, GroupsScopeCharacterFormatting) {
    using Runs = QList<RtfContent::Run>;
    // Index 0 is the empty entry before the first semicolon, which means "default colour". Index 1
    // is (255,0,0) and index 2 is (0,128,0), as the expected values 0xFF0000 and 0x008000 show.
    const QByteArray colours = "{\\colortbl;\\red255\\green0\\blue0;\\red0\\green128\\blue0;}";
    struct Case {
        const char* what;
        QByteArray rtf;
        Runs runs;
    };
    const Case cases[] = {
        {"nested groups restore the outer format",
         "{\\rtf1 {\\b a{\\i b{\\ul c}d}e}f}",
         {{"a", format(true, false, false)},
          {"b", format(true, true, false)},
          {"c", format(true, true, true)},
          {"d", format(true, true, false)},
          {"e", format(true, false, false)},
          {"f", format(false, false, false)}}},
        {"switches off with 0 and \\ulnone",
         "{\\rtf1 \\b\\i\\ul a\\b0 b\\i0 c\\ulnone d\\ul e\\ul0 f}",
         {{"a", format(true, true, true)},
          {"b", format(false, true, true)},
          {"c", format(false, false, true)},
          {"d", format(false, false, false)},
          {"e", format(false, false, true)},
          {"f", format(false, false, false)}}},
        {"other underline styles underline",
         "{\\rtf1 \\uldb a\\ulnone\\ulw b}",
         {{"ab", format(false, false, true)}}},
        {"\\plain resets",
         "{\\rtf1 " + colours + "\\b\\i\\ul\\fs40\\cf1 a\\plain b}",
         {{"a", format(true, true, true, 40, 0xFF0000)}, {"b", format(false, false, false)}}},
        {"sizes in half-points, \\fs alone is 12 pt, absurd sizes clamped",
         "{\\rtf1 \\fs20 a\\fs b\\fs99999999999 c\\fs0 d}",
         {{"a", format(false, false, false, 20)},
          {"b", format(false, false, false, 24)},
          {"c", format(false, false, false, 3276)},
          {"d", format(false, false, false, 2)}}},
        {"colours by index; 0, auto and unknown entries are the default",
         "{\\rtf1 " + colours + "\\cf1 a\\cf2 b\\cf0 c\\cf7 d}",
         {{"a", format(false, false, false, 0, 0xFF0000)},
          {"b", format(false, false, false, 0, 0x008000)},
          {"cd", format(false, false, false)}}},
        {"colour restored by the group",
         "{\\rtf1 " + colours + "{\\cf1 a}b}",
         {{"a", format(false, false, false, 0, 0xFF0000)}, {"b", format(false, false, false)}}},
        {"fonts by number, unknown number is the default",
         "{\\rtf1{\\fonttbl{\\f0 Arial;}{\\f1\\fmodern Courier New;}}\\f1 a\\f0 b\\f9 c}",
         {{"a", format(false, false, false, 0, {}, "Courier New")},
          {"b", format(false, false, false, 0, {}, "Arial")},
          {"c", format(false, false, false)}}},
    };
    // Every case is one paragraph whose runs are compared whole. Neighbouring text with equal
    // formats must come out as a single run, as in "ab" and "cd".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RtfContent content = RtfParser::parse(c.rtf);
        ASSERT_EQ(content.paragraphs.size(), 1);
        EXPECT_EQ(content.paragraphs[0].runs, c.runs);
    }
}

// Malformed input must never fail the parse. The result holds whatever text was read before or
// around the damage.
TEST(RtfParser, MalformedInputGivesWhatWasRead) {
    struct Case {
        const char* what;
        QByteArray rtf;
        QString expected;
    };
    const Case cases[] = {
        {"unclosed groups", "{\\rtf1 {\\b bold", "bold"},
        {"text after the document's group", "{\\rtf1 a}b", "a"},
        {"no RTF header", "just text", "just text"},
        {"trailing backslash", "{\\rtf1 a\\", "a"},
        {"hex escape cut short", "{\\rtf1 caf\\'e", "caf"},
        {"bad hex digits", "{\\rtf1 a\\'zzb}", "azzb"},
        {"minus without digits", "{\\rtf1 \\fs-x}", "-x"},
        {"overlong control word", "{\\rtf1 \\" + QByteArray(100, 'b') + " x}", "x"},
        {"\\bin longer than the input", "{\\rtf1 a\\bin999999999 bcd}", "a"},
        {"negative \\bin", "{\\rtf1 a\\bin-5 b}", "ab"},
        {"huge \\uc", "{\\rtf1 \\uc2147483647\\u8364 abc}def", text("€")},
        {"control characters dropped", QByteArray("{\\rtf1 a\0b\x01}", 12), "ab"},
        {"empty input", "", ""},
    };
    // Only the plain text is compared; the document structure is not checked.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RtfParser::parse(c.rtf).plainText(), c.expected);
    }
}

// The lambda wraps `depth` extra braces around the text inside the document's own group, so the
// innermost text sits at depth + 1.
TEST(RtfParser, DeepNestingIsCutAtTheCap) {
    const auto nested = [](int depth, const char* inner) {
        return "{\\rtf1 a" + QByteArray(depth, '{') + inner + QByteArray(depth, '}') + "b}";
    };
    // The document's own group is one level.
    EXPECT_EQ(RtfParser::parse(nested(RtfParser::kMaxGroupDepth - 1, "deep")).plainText(),
              "adeepb");
    // Deeper groups are skipped whole, and the text after them is read.
    EXPECT_EQ(RtfParser::parse(nested(RtfParser::kMaxGroupDepth, "deep")).plainText(), "ab");
    // A million levels of nesting must still parse, skip the deep part and keep the text on both
    // sides.
    EXPECT_EQ(RtfParser::parse(nested(1000000, "deep")).plainText(), "ab");
    // Only opened, never closed.
    EXPECT_EQ(RtfParser::parse("{\\rtf1 a" + QByteArray(1000000, '{') + "x").plainText(), "a");
}

// The input is the header, kMaxInputBytes 'x' bytes and a closing brace, so it is longer than the
// cap by the header's size plus one. The paragraph length shows that exactly kMaxInputBytes bytes
// are read: the header plus as many 'x' bytes as fit. The cut document still ends its open
// paragraph.
TEST(RtfParser, HugeInputIsReadUpToTheCap) {
    const QByteArray header = "{\\rtf1 ";
    const QByteArray rtf = header + QByteArray(RtfParser::kMaxInputBytes, 'x') + "}";
    const RtfContent content = RtfParser::parse(rtf);
    EXPECT_TRUE(content.truncated);
    ASSERT_EQ(content.paragraphs.size(), 1);
    EXPECT_EQ(content.paragraphs[0].text().size(), RtfParser::kMaxInputBytes - header.size());

    // This input is exactly kMaxInputBytes long, header and brace included. Input of exactly the
    // cap's length is read in full and not marked truncated.
    const QByteArray fits =
        header + QByteArray(RtfParser::kMaxInputBytes - header.size() - 1, 'x') + "}";
    EXPECT_FALSE(RtfParser::parse(fits).truncated);
}

// Parses the help text the application ships and checks that key sentences survive whole. It also
// checks that font names do not leak into the text and that emphasis is kept.
TEST(RtfParser, ShippedHelpMessage) {
    QFile file(AppResources::resourcePath(QStringLiteral("helpmessage.rtf")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray rtf = file.readAll();
    ASSERT_TRUE(rtf.startsWith("{\\rtf1"));
    const RtfContent content = RtfParser::parse(rtf);
    const QString text = content.plainText();
    for (const char* sentence :
         {"Welcome to the Vornix Firmware Updater", "Plug your Vornix device into a USB port",
          "Press UPDATE to write that firmware into the device", "Firmware update completed",
          "checks for the latest firmware", "Do not unplug the device",
          "Try a different USB cable or another USB port",
          "/lib/udev/rules.d/70-vornix-updater.rules", "unplug the device and plug it in again",
          "sudo udevadm control --reload && sudo udevadm trigger"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(sentence))) << sentence;
    // A font-table name must not leak into the body text.
    EXPECT_FALSE(text.contains(QLatin1String("Helvetica")));
    EXPECT_FALSE(content.truncated);
    const std::optional<Format> warning = formatOf(
        content,
        "Do not unplug the device and do not close the updater while an update is running.");
    ASSERT_TRUE(warning.has_value());
    EXPECT_TRUE(warning->italic);
    // value_or turns a missing run into a default format, so the check fails instead of throwing
    // on an empty optional.
    EXPECT_TRUE(formatOf(content, "UPDATE").value_or(Format()).bold);
}
