/*
 * Answers accessibility queries for one announcement, using the text captured at construction and
 * the label, held by a guarded pointer. Once the label is destroyed the pointer reads null.
 * isValid then turns false, window, parent and rect return nothing, and state reports only
 * invalid. The text stays as captured.
 */
#include "ui/VXStatusAnnouncement.h"

#include "ui/VXStatusLabel.h"

#include <QWidget>
#include <QWindow>

VXStatusAnnouncement::VXStatusAnnouncement(VXStatusLabel* label, const QString& text)
    : label_(label), text_(text) {}

bool VXStatusAnnouncement::isValid() const {
    return !label_.isNull();
}

QWindow* VXStatusAnnouncement::window() const {
    // The native window of the label's top-level widget.
    return label_ ? label_->window()->windowHandle() : nullptr;
}

QAccessibleInterface* VXStatusAnnouncement::parent() const {
    // The parent is the label's own interface, so the notification sits inside the status bar.
    return label_ ? QAccessible::queryAccessibleInterface(label_.data()) : nullptr;
}

QString VXStatusAnnouncement::text(QAccessible::Text type) const {
    // Only the name carries the text; every other text kind is empty.
    return type == QAccessible::Name ? text_ : QString();
}

// Where the status text is: a reader that shows where a notification came
// from points at the text.
QRect VXStatusAnnouncement::rect() const {
    if (!label_)
        return {};
    // Global screen coordinates from the label's top-left corner, with the label's size.
    return {label_->mapToGlobal(QPoint(0, 0)), label_->size()};
}

QAccessible::State VXStatusAnnouncement::state() const {
    QAccessible::State state;
    if (!label_) {
        state.invalid = true;
        return state;
    }
    state.readOnly = true;
    if (!label_->isVisible()) {
        state.invisible = true;
        state.offscreen = true;
    }
    return state;
}
