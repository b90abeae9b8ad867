/*
 * Exposes the table's data source to Qt's view classes, holding no data itself. Rows come from the
 * data source, columns from the count of identifiers, and values only for the display and
 * accessible-text roles. Because nothing is cached, reload only signals a full reset.
 */
#include "ui/VXTableModel.h"

#include "ui/VXTableDataSource.h"
#include "ui/VXTableView.h"

VXTableModel::VXTableModel(VXTableView* table) : QAbstractTableModel(table), table_(table) {}

int VXTableModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || !table_->dataSource())
        return 0;
    // A flat table: child indexes have no rows, and a negative count from the data source becomes
    // 0.
    return qMax(0, table_->dataSource()->numberOfRowsInTableView(table_));
}

int VXTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(table_->columnIdentifiers().size());
}

QVariant VXTableModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
        return {};
    if (!index.isValid() || !table_->dataSource())
        return {};
    return table_->dataSource()->objectValueForTableColumn(table_, index.column(), index.row());
}

void VXTableModel::reload() {
    beginResetModel();
    endResetModel();
}
