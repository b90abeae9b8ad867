#pragma once

// Draws each position of a VXTableView with the cell the table prepares for
// it (the hovered copy included), plus the row separators and, when the table
// has keyboard focus, a ring around the current row's button.

#include <QStyledItemDelegate>

class VXTableView;

class VXCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit VXCellDelegate(VXTableView* table);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    VXTableView* table_;
};
