/*
 * Draws a table cell's object value as one line of text inside a frame inset by 14 pixels on each
 * side, cutting off with an ellipsis any text wider than that room. Header rows use a bold
 * 11-pixel font with 0.6-pixel letter spacing in a fixed grey. Other rows use the cell's own font
 * and the settable text colour.
 */
#include "ui/VXTextCell.h"

#include <QPainter>

namespace {
constexpr int kTextInset = 14;
} // namespace

VXTextCell::VXTextCell() : textColor_(0x2B, 0x2F, 0x36) {}

std::shared_ptr<VXCell> VXTextCell::copy() const {
    // Built through the protected copy constructor, so the copy keeps its text colour.
    return std::shared_ptr<VXCell>(new VXTextCell(*this));
}

QFont VXTextCell::fontForRow(bool headerRow) const {
    QFont font = this->font();
    if (headerRow) {
        font.setBold(true);
        font.setPixelSize(11);
        font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    }
    return font;
}

QRect VXTextCell::textRectForFrame(const QRect& frame) {
    // For a frame at x 0 with width 200, the text rect runs from x 14 to x 185, a width of 172.
    return frame.adjusted(kTextInset, 0, -kTextInset, 0);
}

void VXTextCell::drawWithFrame(QPainter& painter, const QRect& frame, bool headerRow) const {
    const QString text = objectValue().toString();
    if (text.isEmpty())
        return;
    // Saved and restored so that this cell's font and pen do not carry over to whatever the
    // painter draws next.
    painter.save();
    const QFont font = fontForRow(headerRow);
    painter.setFont(font);
    painter.setPen(headerRow ? QColor(0x8A, 0x90, 0x99) : textColor_);
    const QRect textRect = textRectForFrame(frame);
    painter.drawText(textRect, int(alignment()),
                     QFontMetrics(font).elidedText(text, Qt::ElideRight, textRect.width()));
    painter.restore();
}
