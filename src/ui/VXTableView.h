#pragma once

// The release table. It gives its cells pointer events a table does not give
// them by itself: each time its geometry or visible part changes it rebuilds
// one set of tracking regions for the visible cells only (each cell installs
// its own, tagged with "Row" and "Col"), hands region enter/leave events to
// the cell they name, and keeps a private copy of the hovered cell that it
// draws and tracks in that cell's place until the pointer leaves.
//
// Hover state: either no hovered cell (iMouseCell none, both indexes -1) or
// iMouseCell set and the indexes naming the position it stands for.

#include "ui/VXTrackingArea.h"
#include "ui/VXTrackingEvent.h"

#include <QList>
#include <QStringList>
#include <QTableView>

#include <memory>

class VXCell;
class VXTableDataSource;
class VXTableModel;

class VXTableView : public QTableView {
    Q_OBJECT
    // The columns' identifiers in display order (set in the layout file).
    Q_PROPERTY(QStringList columnIdentifiers READ columnIdentifiers WRITE setColumnIdentifiers)
public:
    explicit VXTableView(QWidget* parent = nullptr);
    ~VXTableView() override;

    VXTableDataSource* dataSource() const { return dataSource_; }
    void setDataSource(VXTableDataSource* dataSource);

    QStringList columnIdentifiers() const { return identifiers_; }
    void setColumnIdentifiers(const QStringList& identifiers);
    QString columnIdentifier(int column) const { return identifiers_.value(column); }
    // The column's own text cell.
    std::shared_ptr<VXCell> columnDataCell(int column) const;
    int numberOfColumns() const { return int(identifiers_.size()); }
    int numberOfRows() const;

    // Asks the data source again for everything and rebuilds the regions.
    void reloadData();

    // Geometry in viewport coordinates; column -1 is the row's full width.
    QRect frameOfCellAtColumn(int column, int row) const;
    // First and last row touched by the rectangle; (-1, -2) when none.
    std::pair<int, int> rowsInRect(const QRect& rect) const;
    QList<int> columnIndexesInRect(const QRect& rect) const;
    void setNeedsDisplayInRect(const QRect& rect);

    // Tracking regions.
    void addTrackingArea(const VXTrackingArea& area);
    const QList<VXTrackingArea>& trackingAreas() const { return areas_; }
    virtual void updateTrackingAreas();
    virtual void mouseEntered(const VXTrackingEvent& event);
    virtual void mouseExited(const VXTrackingEvent& event);

    // Turns the button column's titles black again and forgets the hovered
    // cell; only a three-column table with rows does anything.
    void resetCellsBlack();

    // The cell to draw or track at a position: the hovered copy when it stands
    // for that position, otherwise the data source's cell with its value.
    virtual std::shared_ptr<VXCell> preparedCellAtColumn(int column, int row);
    // A cell asks to be redrawn.
    void updateCell(VXCell* cell);

    std::shared_ptr<VXCell> iMouseCell() const { return iMouseCell_; }
    void setIMouseCell(std::shared_ptr<VXCell> cell) { iMouseCell_ = std::move(cell); }
    qint64 iMouseCol() const { return iMouseCol_; }
    void setIMouseCol(qint64 column) { iMouseCol_ = column; }
    qint64 iMouseRow() const { return iMouseRow_; }
    void setIMouseRow(qint64 row) { iMouseRow_ = row; }

    // The row and column of the last press (or keyboard activation); -1 before any.
    int clickedRow() const { return clickedRow_; }
    int clickedColumn() const { return clickedColumn_; }

    // Presses the button cell at a position as a completed click would (the
    // keyboard and the accessibility action use this): clickedRow() and
    // clickedColumn() name the position, then the cell sends its action.
    // False, and nothing sent, where no button cell with an action is.
    bool pressButtonAt(int row, int column);
    // The row's button cell with an action, by column; -1 for none.
    int buttonColumnOfRow(int row);
    // The first row with a button cell with an action; -1 for none.
    int firstButtonRow();

    // What a button cell's info button sends: one of the table's signals.
    using InfoButtonAction = void (VXTableView::*)(VXTableView* sender);

signals:
    // A release row's SELECT button was pressed (by pointer or keyboard);
    // clickedRow() names the row. The sender is this table.
    void selectPressed(VXTableView* sender);

public:
protected:
    // The pointer position in viewport coordinates, as the desktop reports it.
    virtual QPointF pointerLocation() const;

    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    // The keyboard goes from release to release: its position is always a
    // row's button cell, never the caption row.
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;

protected slots:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    // Tells assistive technology which cell the keyboard is on.
    void reportCurrentCell();
    void dispatchPointer(const QPointF& location, bool buttonHeld);
    void pointerLeftView();
    void clearHoverState();

    VXTableDataSource* dataSource_ = nullptr;
    VXTableModel* model_ = nullptr;
    QStringList identifiers_;
    QList<std::shared_ptr<VXCell>> columnCells_;
    QList<VXTrackingArea> areas_;
    quint64 areasGeneration_ = 0;

    std::shared_ptr<VXCell> iMouseCell_;
    qint64 iMouseCol_ = -1;
    qint64 iMouseRow_ = -1;

    std::shared_ptr<VXCell> trackedCell_; // the cell following the current press
    int clickedRow_ = -1;
    int clickedColumn_ = -1;
};
