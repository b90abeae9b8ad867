#pragma once

// What a VXTableView asks of the object that supplies its rows: the row
// count, each position's value, and the cell that draws each position.
// Columns are passed by index (-1: a full-width request for the whole row);
// the table tells a column's identifier and gives its own data cell.

#include <QVariant>

#include <memory>

class VXCell;
class VXTableView;

class VXTableDataSource {
public:
    virtual ~VXTableDataSource() = default;
    virtual int numberOfRowsInTableView(VXTableView* table) = 0;
    virtual QVariant objectValueForTableColumn(VXTableView* table, int column, int row) = 0;
    // The cell for a position; the default is the column's own data cell (none
    // for a full-width request).
    virtual std::shared_ptr<VXCell> dataCellForTableColumn(VXTableView* table, int column, int row);
};
