#include "ui/RtfDocumentReader.h"

#include "ui/RtfParser.h"

#include <QColor>
#include <QFile>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>

namespace vornix::ui {

namespace {

// Twips to the document's pixel-like units at 96 dots per inch.
qreal fromTwips(int twips) {
    return twips / 15.0;
}

Qt::Alignment toQt(RtfContent::Alignment alignment) {
    switch (alignment) {
    case RtfContent::Alignment::Center:
        return Qt::AlignHCenter;
    case RtfContent::Alignment::Right:
        return Qt::AlignRight;
    case RtfContent::Alignment::Justify:
        return Qt::AlignJustify;
    case RtfContent::Alignment::Left:
        break;
    }
    return Qt::AlignLeft;
}

// RTF measures tab stops from the text area's left edge, QTextLayout from
// where the line starts, which for the first line is after both indents. The
// first line is what tabs are used for in practice (a list item's marker, then
// a tab to the hanging indent), so the stops are placed for it. A hanging
// indent without stops tabs to the indent, as word processors do.
QList<QTextOption::Tab> tabPositions(const RtfContent::Paragraph& paragraph) {
    const int lineStart = paragraph.leftIndent + paragraph.firstLineIndent;
    QList<int> stops = paragraph.tabStops;
    if (stops.isEmpty() && paragraph.firstLineIndent < 0)
        stops.append(paragraph.leftIndent);
    QList<QTextOption::Tab> tabs;
    for (const int stop : stops)
        if (stop > lineStart)
            tabs.append(QTextOption::Tab(fromTwips(stop - lineStart), QTextOption::LeftTab));
    return tabs;
}

QTextCharFormat toQt(const RtfContent::CharFormat& format) {
    QTextCharFormat result;
    if (format.bold)
        result.setFontWeight(QFont::Bold);
    if (format.italic)
        result.setFontItalic(true);
    if (format.underline)
        result.setFontUnderline(true);
    if (format.fontSizeHalfPoints > 0)
        result.setFontPointSize(format.fontSizeHalfPoints / 2.0);
    if (format.colour)
        result.setForeground(QColor::fromRgb(*format.colour));
    if (!format.fontFamily.isEmpty())
        result.setFontFamilies({format.fontFamily});
    return result;
}

} // namespace

void RtfDocumentReader::read(QByteArrayView rtf, QTextDocument* document) {
    fill(RtfParser::parse(rtf), document);
}

bool RtfDocumentReader::readFile(const QString& path, QTextDocument* document) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // One byte over the cap lets the parser see that the file was longer.
    const QByteArray bytes = file.read(RtfParser::kMaxInputBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return false;
    read(bytes, document);
    return true;
}

void RtfDocumentReader::fill(const RtfContent& content, QTextDocument* document) {
    const bool undo = document->isUndoRedoEnabled();
    document->setUndoRedoEnabled(false);
    document->clear();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    bool first = true;
    for (const RtfContent::Paragraph& paragraph : content.paragraphs) {
        QTextBlockFormat block;
        block.setAlignment(toQt(paragraph.alignment));
        block.setLeftMargin(fromTwips(paragraph.leftIndent));
        block.setTextIndent(fromTwips(paragraph.firstLineIndent));
        block.setTopMargin(fromTwips(paragraph.spaceBefore));
        block.setBottomMargin(fromTwips(paragraph.spaceAfter));
        block.setTabPositions(tabPositions(paragraph));
        if (first)
            cursor.setBlockFormat(block);
        else
            cursor.insertBlock(block, QTextCharFormat());
        first = false;
        for (const RtfContent::Run& run : paragraph.runs)
            cursor.insertText(run.text, toQt(run.format));
    }
    cursor.endEditBlock();
    document->setUndoRedoEnabled(undo);
}

} // namespace vornix::ui
