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
    // A visit by Tab, or the window giving the focus to the help text, starts
    // reading from the top. A click puts the caret where it lands, and a
    // return to the window (from another window or an alert) keeps the place.
    switch (event->reason()) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::OtherFocusReason:
        moveCaretToStart();
        break;
    default:
        break;
    }
    QTextEdit::focusInEvent(event);
}
