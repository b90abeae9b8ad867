#pragma once

// The item model behind a VXTableView: it only relays the table's data source
// (row count, values) to Qt's view machinery, and is reset as a whole when the
// table reloads its data.

#include <QAbstractTableModel>

class VXTableView;

class VXTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit VXTableModel(VXTableView* table);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    void reload();

private:
    VXTableView* table_;
};
