#pragma once

// A small RTF reader for documents that word processors write: text,
// paragraphs and line breaks, bold/italic/underline, font sizes, fonts,
// colours, alignment and indents, with 8-bit text decoded by the document's
// or the font's code page and Unicode escapes with their fallback skipped.
// Font tables, style sheets, document information, pictures, headers and
// every other destination that is not body text are skipped.
//
// The input is outside data, so the parser caps what it does: it reads at
// most kMaxInputBytes, and groups nested deeper than kMaxGroupDepth are
// skipped whole. Malformed input gives whatever text was read up to the fault;
// nothing makes it fail.

#include "ui/RtfContent.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QStringDecoder>

#include <memory>
#include <string_view>
#include <unordered_map>

namespace vornix::ui {

class RtfParser {
public:
    static constexpr qsizetype kMaxInputBytes = 4 * 1024 * 1024;
    static constexpr int kMaxGroupDepth = 256;

    static RtfContent parse(QByteArrayView rtf);

private:
    enum class Destination { Body, Skip, FontTable, ColourTable };

    // Everything RTF scopes to a group: restored when the group closes.
    struct GroupState {
        RtfContent::CharFormat format;
        bool hidden = false;
        int codePage = 0; // of the current font; 0 uses the document's
        RtfContent::Alignment alignment = RtfContent::Alignment::Left;
        int leftIndent = 0;
        int firstLineIndent = 0;
        int spaceBefore = 0;
        int spaceAfter = 0;
        QList<int> tabStops;
        int unicodeSkip = 1;
        Destination destination = Destination::Body;
    };

    struct FontEntry {
        QString family;
        int codePage = 0;
    };

    explicit RtfParser(QByteArrayView input) : in_(input) {}

    RtfContent read();
    void openGroup();
    void closeGroup();
    void readControl();
    void controlWord(std::string_view word, bool hasParameter, int parameter);
    void controlSymbol(char symbol);
    void bodyWord(std::string_view word, bool hasParameter, int parameter);
    void textByte(char byte);
    void appendText(const QString& text);
    void appendUnicode(char16_t unit);
    void flushBytes();
    void endParagraph();
    void resetParagraph();
    QString decode(QByteArrayView bytes, int codePage);
    QStringDecoder* decoderFor(int codePage);

    QByteArrayView in_;
    qsizetype pos_ = 0;
    bool done_ = false;

    GroupState state_;
    QList<GroupState> stack_;
    int overflowDepth_ = 0; // groups open beyond kMaxGroupDepth
    int skipFallback_ = 0;  // bytes still to skip after a \u

    int documentCodePage_ = 1252;
    QByteArray pendingBytes_; // 8-bit text not yet decoded
    int pendingCodePage_ = 0;

    QHash<int, FontEntry> fonts_;
    int fontNumber_ = 0;
    int fontCharsetCodePage_ = 0;
    int fontExplicitCodePage_ = 0;
    QByteArray fontName_;

    QList<quint32> colours_;
    QList<bool> colourIsAuto_;
    int red_ = 0, green_ = 0, blue_ = 0;
    bool colourSet_ = false;

    RtfContent content_;
    RtfContent::Paragraph paragraph_;

    std::unordered_map<int, std::unique_ptr<QStringDecoder>> decoders_;
};

} // namespace vornix::ui
