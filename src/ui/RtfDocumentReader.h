#pragma once

// Loads an RTF document into a QTextDocument, as the help panel shows it:
// RtfParser reads the text and formatting, this class lays them out as blocks
// and character formats. Formats the document does not give (font, size,
// colour) are left to the view's defaults.

#include "ui/RtfContent.h"

#include <QByteArrayView>
#include <QString>

class QTextDocument;

namespace vornix::ui {

class RtfDocumentReader {
public:
    // Replaces the document's content with the RTF text. Malformed RTF gives
    // whatever text was read.
    static void read(QByteArrayView rtf, QTextDocument* document);

    // Reads the file (at most RtfParser::kMaxInputBytes of it) into the
    // document. False, with the document untouched, when the file cannot be
    // opened or read.
    static bool readFile(const QString& path, QTextDocument* document);

    // Replaces the document's content with parsed content.
    static void fill(const RtfContent& content, QTextDocument* document);
};

} // namespace vornix::ui
