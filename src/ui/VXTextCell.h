#pragma once

// The text cell a table column uses for its own data: draws the object value
// as one line of text, the header row's captions smaller, bold and grey.

#include "ui/VXCell.h"

#include <QColor>

class VXTextCell : public VXCell {
public:
    VXTextCell();
    std::shared_ptr<VXCell> copy() const override;
    void drawWithFrame(QPainter& painter, const QRect& frame, bool headerRow) const override;

    // The font a row's text is drawn in, and the room it has in a cell's
    // frame (a longer text is elided).
    QFont fontForRow(bool headerRow) const;
    static QRect textRectForFrame(const QRect& frame);

    QColor textColor() const { return textColor_; }
    void setTextColor(const QColor& color) { textColor_ = color; }

protected:
    VXTextCell(const VXTextCell&) = default;

private:
    QColor textColor_;
};
