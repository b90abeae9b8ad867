#pragma once

// The help document's view: read-only rich text that a keyboard user reads
// with a caret, line by line or all at once through a screen reader. Each
// visit by Tab starts at the document's beginning, and so does a document
// loaded anew: a screen reader reads from the caret, and a caret
// left at the end (where reading the whole text puts it) would make the next
// visit read only the last line.

#include <QTextEdit>

class VXHelpView : public QTextEdit {
    Q_OBJECT
public:
    explicit VXHelpView(QWidget* parent = nullptr);

    // Puts the caret at the beginning of the document, and the view with it.
    void moveCaretToStart();

protected:
    void focusInEvent(QFocusEvent* event) override;
};
