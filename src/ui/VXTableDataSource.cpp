/*
 * Default cell lookup: any negative column gets none, and every other column gets the table's data
 * cell, whatever the row.
 */
#include "ui/VXTableDataSource.h"

#include "ui/VXTableView.h"

std::shared_ptr<VXCell> VXTableDataSource::dataCellForTableColumn(VXTableView* table, int column,
                                                                  int) {
    return column < 0 ? nullptr : table->columnDataCell(column);
}
