#pragma once

// Loads the help document ("helpmessage.rtf" among the resources) into the
// help panel's text view, replacing its content. Rich text is read by the
// RTF document reader; until that reader is part of the build, an RTF file
// leaves the view empty and any other text file is shown as plain text.
// The result tells whether something was loaded; the window ignores it.

class QString;
class QTextEdit;

class HelpDocumentLoader {
public:
    static bool load(QTextEdit* view, const QString& path);
};
