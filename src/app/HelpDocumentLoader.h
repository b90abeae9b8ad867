#pragma once

// Loads the help document ("helpmessage.rtf" among the resources) into the
// help panel's text view, replacing its content. Rich text goes through the
// RTF document reader; any other text file is shown as plain text. The result
// tells whether something was loaded; the window ignores it.

class QString;
class QTextEdit;

class HelpDocumentLoader {
public:
    static bool load(QTextEdit* view, const QString& path);
};
