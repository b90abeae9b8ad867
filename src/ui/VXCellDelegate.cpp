/*
 * Paints each table position in three layers: a one-pixel separator along the bottom edge of the
 * cell's rectangle, then the cell the table prepares for that position, and last, for a button
 * cell, a focus ring. Because the cell comes from preparedCellAtColumn, the hovered copy is drawn
 * in its position's place, and only the keyboard's current row can get a ring.
 */
#include "ui/VXCellDelegate.h"

#include "ui/VXButtonCell.h"
#include "ui/VXPalette.h"
#include "ui/VXTableView.h"

#include <QPainter>

VXCellDelegate::VXCellDelegate(VXTableView* table) : QStyledItemDelegate(table), table_(table) {}

void VXCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
    const int row = index.row();
    painter->save();
    // Row 0 gets its own separator colour and the other rows share a second one; save and restore
    // keep this pen away from the cell's drawing.
    painter->setPen(row == 0 ? QColor(0xD9, 0xDD, 0xE2) : QColor(0xEC, 0xEE, 0xF1));
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    painter->restore();

    // A null cell means no data source, a row out of range, or a data source that supplies none;
    // only the separator is drawn then.
    const std::shared_ptr<VXCell> cell = table_->preparedCellAtColumn(index.column(), row);
    if (!cell)
        return;
    cell->drawWithFrame(*painter, option.rect, row == 0);

    const auto* button = dynamic_cast<const VXButtonCell*>(cell.get());
    // The ring shows where the keyboard is, once the keyboard is in use.
    if (button && table_->hasFocus() && table_->currentIndex().row() == row &&
        table_->window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QColor ring = VXPalette::highlightBlue();
        ring.setAlphaF(0.55f);
        painter->setPen(QPen(ring, 2.0));
        // The ring is the info button's rectangle grown 2 pixels on every side, so the 2-pixel
        // stroke clears the button's own edge.
        painter->drawRoundedRect(
            QRectF(button->infoButtonRectForBounds(option.rect)).adjusted(-2.0, -2.0, 2.0, 2.0), 4,
            4);
        painter->restore();
    }
}
