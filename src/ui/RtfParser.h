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

#include <QByteArrayView>

namespace vornix::ui {

class RtfParser {
public:
    static constexpr qsizetype kMaxInputBytes = 4 * 1024 * 1024;
    static constexpr int kMaxGroupDepth = 256;

    static RtfContent parse(QByteArrayView rtf);
};

} // namespace vornix::ui
