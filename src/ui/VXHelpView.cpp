#include "ui/VXHelpView.h"

#include <QFocusEvent>
#include <QTextCursor>

VXHelpView::VXHelpView(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setTabChangesFocus(true);
    // The caret moves with the arrow keys, so a screen reader can read line
    // by line; links still open as in a browser.
    setTextInteractionFlags(Qt::TextBrowserInteraction | Qt::TextSelectableByKeyboard);
}

void VXHelpView::moveCaretToStart() {
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::Start);
    setTextCursor(cursor);
    ensureCursorVisible();
}

void VXHelpView::focusInEvent(QFocusEvent* event) {
    // A click puts the caret where it lands; every other arrival (Tab, the
    // window giving the focus) starts reading from the top.
    if (event->reason() != Qt::MouseFocusReason)
        moveCaretToStart();
    QTextEdit::focusInEvent(event);
}
