// The help panel's RTF reader: any input parses without fault, the text it
// gives holds no character that a QTextDocument would treat as structure, and
// the document built from it has exactly its paragraphs.

#include "ui/RtfDocumentReader.h"
#include "ui/RtfParser.h"

#include <QTextBlock>
#include <QTextDocument>

#include <cstdint>
#include <cstdlib>

using namespace vornix::ui;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView rtf(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const RtfContent content = RtfParser::parse(rtf);

    for (const RtfContent::Paragraph& paragraph : content.paragraphs) {
        for (const RtfContent::Run& run : paragraph.runs) {
            // The parser must never emit an empty run.
            if (run.text.isEmpty())
                std::abort();
            const QString& text = run.text;
            for (qsizetype i = 0; i < text.size(); ++i) {
                const QChar c = text[i];
                // Below 0x20 only tab may appear; the paragraph separator and the noncharacters
                // U+FDD0 to U+FDEF are refused as well.
                if ((c.unicode() < 0x20 && c != QLatin1Char('\t')) ||
                    c == QChar::ParagraphSeparator ||
                    (c.unicode() >= 0xFDD0 && c.unicode() <= 0xFDEF))
                    std::abort();
                // A high surrogate directly followed by a low one is a valid pair, and both are
                // skipped; any other surrogate, lone or reversed, aborts.
                if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
                    ++i;
                else if (c.isSurrogate())
                    std::abort();
            }
            const int halfPoints = run.format.fontSizeHalfPoints;
            // Zero means no size was set; any other size in half points must lie in 2..3276, that
            // is 1 to 1638 points.
            if (halfPoints != 0 && (halfPoints < 2 || halfPoints > 3276))
                std::abort();
        }
    }

    QTextDocument document;
    RtfDocumentReader::fill(content, &document);
    // A QTextDocument always has at least one block, so zero paragraphs must give exactly one
    // block and otherwise one block per paragraph.
    if (document.blockCount() != std::max<qsizetype>(content.paragraphs.size(), 1))
        std::abort();
    QTextBlock block = document.begin();
    // Blocks are compared in order, so paragraphs must map one to one onto blocks with identical
    // text.
    for (const RtfContent::Paragraph& paragraph : content.paragraphs) {
        if (block.text() != paragraph.text())
            std::abort();
        block = block.next();
    }
    return 0;
}
