// Loading RTF into a QTextDocument as the help panel does. Building the
// document needs no QGuiApplication; only laying it out would.

#include "ui/RtfDocumentReader.h"

#include "TempDir.h"

#include <QColor>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

#include <gtest/gtest.h>

using namespace vornix::ui;

namespace {

// Joins the data directory with the file name. The directory comes from a macro the build must
// define as a string literal, because adjacent-literal concatenation joins it with "/" at compile
// time.
QString fixturePath(const char* name) {
    return QStringLiteral(VORNIX_TEST_DATA_DIR "/") + QLatin1String(name);
}

// The character format of the fragment whose text is exactly `text`.
std::optional<QTextCharFormat> fragmentFormat(const QTextDocument& document, const QString& text) {
    // Walks every block and every fragment in document order and returns the first fragment whose
    // text is an exact match. Qt merges neighbouring text with the same character format into one
    // fragment. A case text therefore matches only when format changes fall exactly at its ends,
    // so this also checks where the reader splits runs.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().text() == text)
                return it.fragment().charFormat();
    // Callers assert has_value() before dereferencing, so a missing fragment fails the test
    // instead of crashing it.
    return std::nullopt;
}

// Returns the first block whose text begins with the prefix, or an invalid block. On an invalid
// block, text() gives an empty string and blockFormat() a default format, so a missing block fails
// the comparisons instead of crashing.
QTextBlock blockStartingWith(const QTextDocument& document, const QString& text) {
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        if (block.text().startsWith(text))
            return block;
    return {};
}

} // namespace

// Reads the word-processor fixture from disk. It checks the block structure first, then the
// character format of each run, then the paragraph alignment.
TEST(RtfDocumentReader, WordProcessorDocumentBecomesBlocksAndFormats) {
    QTextDocument document;
    ASSERT_TRUE(RtfDocumentReader::readFile(fixturePath("formatting-libreoffice.rtf"), &document));
    EXPECT_EQ(document.blockCount(), 14);
    EXPECT_EQ(document.begin().text(), "Plain paragraph.");
    EXPECT_EQ(document.lastBlock().text(), "Last paragraph.");
    // A line break inside a paragraph stays in the same block as a U+2028 line separator; it does
    // not start a new block.
    EXPECT_EQ(blockStartingWith(document, "First line").text(),
              "First line" + QString(QChar(QChar::LineSeparator)) + "second line");

    // One expected character format, looked up by the exact text of its fragment.
    struct Case {
        const char* text;
        bool bold;
        bool italic;
        bool underline;
        qreal pointSize; // 0: not set, the view's own
        QColor colour;   // invalid: not set
    };
    const Case cases[] = {
        {"Some ", false, false, false, 0, {}},
        {"bold", true, false, false, 0, {}},
        {"italic", false, true, false, 0, {}},
        {"underlined", false, false, true, 0, {}},
        {"bold italic", true, true, false, 0, {}},
        {"Eighteen point text.", false, false, false, 18, {}},
        {"Red text", false, false, false, 0, QColor(255, 0, 0)},
        {"blue text", false, false, false, 0, QColor(0, 0, 255)},
        {"the web page", false, false, true, 0, QColor(0, 0, 128)},
    };
    // Each case searches the whole document, so case texts must be unique fragments in the
    // fixture.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<QTextCharFormat> format = fragmentFormat(document, c.text);
        ASSERT_TRUE(format.has_value());
        // Only the Bold weight counts as bold; any other weight, including an unset one, counts as
        // not bold.
        EXPECT_EQ(format->fontWeight() == QFont::Bold, c.bold);
        EXPECT_EQ(format->fontItalic(), c.italic);
        EXPECT_EQ(format->fontUnderline(), c.underline);
        // The point size must be absent unless the case sets one. A size written as the default
        // would override the view's font.
        EXPECT_EQ(format->hasProperty(QTextFormat::FontPointSize), c.pointSize > 0);
        if (c.pointSize > 0) {
            EXPECT_EQ(format->fontPointSize(), c.pointSize);
        }
        // As with size, a foreground brush may appear only on coloured runs. A stored black brush
        // would still fail here.
        EXPECT_EQ(format->hasProperty(QTextFormat::ForegroundBrush), c.colour.isValid());
        if (c.colour.isValid()) {
            EXPECT_EQ(format->foreground().color(), c.colour);
        }
        // Plain text leaves font and weight to the view.
        if (!c.bold) {
            EXPECT_FALSE(format->hasProperty(QTextFormat::FontWeight));
        }
    }

    // Both alignments are checked, so a reader that left every block at the default would fail
    // only the centred line.
    EXPECT_EQ(blockStartingWith(document, "Centred").blockFormat().alignment(), Qt::AlignHCenter);
    EXPECT_EQ(blockStartingWith(document, "Plain").blockFormat().alignment(), Qt::AlignLeft);
    // Loading must not leave undo steps, or an undo in the view could bring back the text that was
    // there before.
    EXPECT_FALSE(document.isUndoAvailable());
}

// Reads the second fixture: a bulleted item with a hanging indent, and an inline code run in its
// own font family.
TEST(RtfDocumentReader, IndentsAndFonts) {
    QTextDocument document;
    ASSERT_TRUE(RtfDocumentReader::readFile(fixturePath("formatting-pandoc.rtf"), &document));
    const QTextBlockFormat item =
        blockStartingWith(document, QString::fromUtf8("•\tFirst")).blockFormat();
    // 360 twips are a quarter inch: 24 pixels at 96 dots per inch.
    EXPECT_EQ(item.leftMargin(), 24);
    // A negative first-line indent of the same size as the margin pulls the bullet back to the
    // page edge. The tab then brings the item text to the margin.
    EXPECT_EQ(item.textIndent(), -24);
    const std::optional<QTextCharFormat> code = fragmentFormat(document, "sudo udevadm trigger");
    ASSERT_TRUE(code.has_value());
    // The family list must hold exactly one name, with no fallbacks added.
    EXPECT_EQ(code->fontFamilies().toStringList(), QStringList{"Courier"});
}

// Each case builds a one-paragraph document in memory and reads the tab stops of its first block.
// RTF measures in twips (1440 per inch), so one pixel at 96 dpi is 15 twips. Stops are measured
// from where the first line starts (left indent plus first-line indent). For example,
// \li709\fi-283 starts the first line at 426 twips, so \tx709 becomes 283 twips, or 283/15 pixels.
// With \li720, a stop at 360 lies before the line start and is dropped, while 1440 becomes 720
// twips, or 48 pixels.
TEST(RtfDocumentReader, TabStopsCountFromTheFirstLinesStart) {
    struct Case {
        const char* what;
        QByteArray rtf;
        QList<qreal> positions; // pixels at 96 dots per inch
    };
    const Case cases[] = {
        {"hanging indent with its stop", "{\\rtf1\\li360\\fi-360\\tx360 \\bullet\\tab a}", {24}},
        {"stop beyond a shorter hanging",
         "{\\rtf1\\li709\\fi-283\\tx709 \\bullet\\tab a}",
         {283 / 15.0}},
        {"hanging indent without stops tabs to the indent", "{\\rtf1\\li360\\fi-360 a}", {24}},
        {"plain stops", "{\\rtf1\\tx720\\tx1440 a}", {48, 96}},
        {"stops behind the line start are dropped", "{\\rtf1\\li720\\tx360\\tx1440 a}", {48}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTextDocument document;
        // read() takes the RTF bytes directly, with no file involved, and its result is not
        // checked here.
        RtfDocumentReader::read(c.rtf, &document);
        QList<qreal> positions;
        // Only the first block matters, since each case holds a single paragraph.
        for (const QTextOption::Tab& tab : document.begin().blockFormat().tabPositions())
            positions.append(tab.position);
        EXPECT_EQ(positions, c.positions);
    }
}

// Reads several times into one document to check that each read replaces the content instead of
// appending to it.
TEST(RtfDocumentReader, ReadingReplacesTheContent) {
    QTextDocument document;
    document.setPlainText("old line one\nold line two");
    // The group limits the bold to "new", and \par splits the text into two blocks.
    RtfDocumentReader::read("{\\rtf1 {\\b new}\\par second}", &document);
    EXPECT_EQ(document.toPlainText(), "new\nsecond");
    // The first block does not keep the bold of the text that was there.
    RtfDocumentReader::read("{\\rtf1 plain}", &document);
    EXPECT_EQ(document.toPlainText(), "plain");
    // After the second read, the one remaining block must not keep the bold character format the
    // first read left at its start.
    EXPECT_FALSE(fragmentFormat(document, "plain")->hasProperty(QTextFormat::FontWeight));
    // Empty input leaves an empty document, not the previous text.
    RtfDocumentReader::read("", &document);
    EXPECT_TRUE(document.isEmpty());
}

// Both a path that does not exist and a directory must fail to read.
TEST(RtfDocumentReader, UnreadableFileLeavesTheDocumentAlone) {
    // The temporary directory holds both paths. "missing.rtf" is never written, so it does not
    // exist.
    vornix::testing::TempDir dir;
    const QString paths[] = {
        QString::fromStdString(dir.file("missing.rtf")),
        QString::fromStdString(dir.path().string()), // a directory
    };
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        QTextDocument document;
        document.setPlainText("kept");
        // readFile reports the failure by returning false and leaves the existing text unchanged.
        EXPECT_FALSE(RtfDocumentReader::readFile(path, &document));
        EXPECT_EQ(document.toPlainText(), "kept");
    }
}

// Writes 6 MiB of body text between "start" and "end". The read must succeed but stop at the
// reader's size cap.
TEST(RtfDocumentReader, OversizedFileIsReadUpToTheCap) {
    vornix::testing::TempDir dir;
    const std::string path =
        dir.write("big.rtf", "{\\rtf1 start " + std::string(6 * 1024 * 1024, 'x') + " end}");
    QTextDocument document;
    ASSERT_TRUE(RtfDocumentReader::readFile(QString::fromStdString(path), &document));
    const QString text = document.toPlainText();
    EXPECT_TRUE(text.startsWith("start x"));
    // The closing word lies beyond the cap, so it must not appear.
    EXPECT_FALSE(text.endsWith("end"));
    // The text must stay under 4 MiB, so the cap is reached well before the end of the 6 MiB body.
    EXPECT_LT(text.size(), 4 * 1024 * 1024);
}
