#pragma once

// The text and formatting that RtfParser takes out of an RTF document, in
// plain data so that the parser can be used and tested without a GUI.
// RtfDocumentReader turns it into a QTextDocument.

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace vornix::ui {

struct RtfContent {
    enum class Alignment { Left, Center, Right, Justify };

    struct CharFormat {
        bool bold = false;
        bool italic = false;
        bool underline = false;
        // Half-points as RTF gives them; 0 leaves the view's default size.
        int fontSizeHalfPoints = 0;
        // 0xRRGGBB; none leaves the view's default text colour.
        std::optional<quint32> colour;
        // Empty leaves the view's default font.
        QString fontFamily;

        bool operator==(const CharFormat&) const = default;
    };

    struct Run {
        QString text;
        CharFormat format;

        bool operator==(const Run&) const = default;
    };

    struct Paragraph {
        QList<Run> runs;
        Alignment alignment = Alignment::Left;
        // Indents and spacing in twips (1/20 point).
        int leftIndent = 0;
        int firstLineIndent = 0;
        int spaceBefore = 0;
        int spaceAfter = 0;
        // Tab stops in twips from the left edge of the text area.
        QList<int> tabStops;

        QString text() const;
    };

    QList<Paragraph> paragraphs;
    // The input was longer than RtfParser::kMaxInputBytes; only its start
    // was read.
    bool truncated = false;

    // The paragraphs' texts joined by '\n'; a line break inside a paragraph
    // is U+2028.
    QString plainText() const;
};

} // namespace vornix::ui
