/*
 * Runs the release table on QTableView with a relaying model, a delegate that paints prepared
 * cells, and its own pointer regions. When data, scroll position, size or visibility change,
 * updateTrackingAreas drops this table's per-cell regions, bumps a generation counter and lets
 * each visible cell add new ones tagged with its position. Viewport mouse moves go through
 * dispatchPointer, which turns region crossings into mouseEntered and mouseExited; there the
 * hovered cell is copied and kept for preparedCellAtColumn to return. Keyboard focus moves only
 * among rows whose cell has an action.
 */
#include "ui/VXTableView.h"

#include "ui/VXAccessible.h"
#include "ui/VXButtonCell.h"
#include "ui/VXCellDelegate.h"
#include "ui/VXTableDataSource.h"
#include "ui/VXTableModel.h"
#include "ui/VXTextCell.h"

#include <QAccessible>
#include <QCursor>
#include <QHeaderView>
#include <QMouseEvent>

namespace {
// Keys of a region's userInfo naming its position; updateTrackingAreas recognises this table's own
// per-cell regions by the "Row" key.
const QString kRowKey = QStringLiteral("Row");
const QString kColKey = QStringLiteral("Col");

// False when either key is missing, so a region without a position is ignored by the hover
// handlers.
bool readPosition(const VXTrackingEvent& event, int* row, int* column) {
    if (!event.userData.contains(kRowKey) || !event.userData.contains(kColKey))
        return false;
    *row = event.userData.value(kRowKey).toInt();
    *column = event.userData.value(kColKey).toInt();
    return true;
}
} // namespace

VXTableView::VXTableView(QWidget* parent) : QTableView(parent) {
    VXInstallAccessibleFactory();
    model_ = new VXTableModel(this);
    setModel(model_);
    setItemDelegate(new VXCellDelegate(this));
    // The table is neither selected nor edited; its rows act through button cells, and Tab leaves
    // the table instead of moving between cells.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    setTabKeyNavigation(false);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Every row is a fixed 36 pixels high.
    verticalHeader()->setDefaultSectionSize(36);
    // Tracking lets MouseMove reach viewportEvent with no button held, which hover regions need.
    viewport()->setMouseTracking(true);
    // A column width change moves cell frames, so the regions are rebuilt.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this,
            [this] { updateTrackingAreas(); });
}

VXTableView::~VXTableView() = default;

void VXTableView::setDataSource(VXTableDataSource* dataSource) {
    dataSource_ = dataSource;
    reloadData();
}

void VXTableView::setColumnIdentifiers(const QStringList& identifiers) {
    identifiers_ = identifiers;
    // Each column gets a fresh text cell, replacing the old ones; the data source's default lookup
    // returns these.
    columnCells_.clear();
    for (qsizetype i = 0; i < identifiers.size(); ++i)
        columnCells_.append(std::make_shared<VXTextCell>());
    reloadData();
}

std::shared_ptr<VXCell> VXTableView::columnDataCell(int column) const {
    // An out-of-range column, -1 included, yields a null pointer.
    return columnCells_.value(column);
}

int VXTableView::numberOfRows() const {
    return model_->rowCount();
}

void VXTableView::reloadData() {
    model_->reload();
    updateTrackingAreas();
    viewport()->update();
}

QRect VXTableView::frameOfCellAtColumn(int column, int row) const {
    // A row out of range gives an empty rectangle.
    if (row < 0 || row >= model_->rowCount())
        return {};
    if (column < 0)
        return {0, rowViewportPosition(row), viewport()->width(), rowHeight(row)};
    return visualRect(model_->index(row, column));
}

std::pair<int, int> VXTableView::rowsInRect(const QRect& rect) const {
    const int rows = model_->rowCount();
    // (-1, -2) makes a loop from first to last run zero times.
    if (rows == 0 || rect.isEmpty())
        return {-1, -2};
    int first = rowAt(rect.top());
    // A top edge below the last row touches no row.
    if (first < 0)
        return {-1, -2};
    int last = rowAt(rect.bottom());
    // A bottom edge below the last row ends at the last row.
    if (last < 0)
        last = rows - 1;
    return {first, last};
}

QList<int> VXTableView::columnIndexesInRect(const QRect& rect) const {
    QList<int> columns;
    for (int c = 0; c < model_->columnCount(); ++c) {
        const int left = columnViewportPosition(c);
        const int right = left + columnWidth(c);
        // The column's pixels [left, right) must overlap the rectangle's inclusive span; hidden
        // columns never count.
        if (!isColumnHidden(c) && right > rect.left() && left <= rect.right())
            columns.append(c);
    }
    return columns;
}

void VXTableView::setNeedsDisplayInRect(const QRect& rect) {
    viewport()->update(rect);
}

void VXTableView::addTrackingArea(const VXTrackingArea& area) {
    areas_.append(area);
    // A new region knows nothing of the pointer unless told to assume it inside.
    areas_.last().inside = (area.options & VXTrackingArea::AssumeInside) != 0;
}

QPointF VXTableView::pointerLocation() const {
    return viewport()->mapFromGlobal(QCursor::pos());
}

void VXTableView::updateTrackingAreas() {
    // Only this table's per-cell regions go; any other region stays.
    areas_.removeIf([this](const VXTrackingArea& area) {
        return area.owner == this && area.userInfo.contains(kRowKey);
    });
    // The counter lets dispatchPointer notice a rebuild made by a handler it called.
    ++areasGeneration_;
    // Without a data source the old regions are gone and none are added.
    if (!dataSource_)
        return;

    const QRect visible = viewport()->rect();
    const auto [firstRow, lastRow] = rowsInRect(visible);
    const QList<int> columns = columnIndexesInRect(visible);
    const QPointF location = pointerLocation();

    for (int row = firstRow; row <= lastRow; ++row) {
        // A row with a full-width cell is handled as a whole: its column cells get no regions,
        // even when the full cell offers none.
        if (const std::shared_ptr<VXCell> full = preparedCellAtColumn(-1, row)) {
            if (full->offersTrackingAreas())
                full->addTrackingAreasForView(this, frameOfCellAtColumn(-1, row),
                                              {{kColKey, -1}, {kRowKey, row}}, location);
            continue;
        }
        for (int column : columns) {
            const std::shared_ptr<VXCell> cell = preparedCellAtColumn(column, row);
            if (cell && cell->offersTrackingAreas())
                cell->addTrackingAreasForView(this, frameOfCellAtColumn(column, row),
                                              {{kColKey, column}, {kRowKey, row}}, location);
        }
    }
}

void VXTableView::mouseEntered(const VXTrackingEvent& event) {
    int row = -1;
    int column = -1;
    if (!readPosition(event, &row, &column))
        return;
    const std::shared_ptr<VXCell> cell = preparedCellAtColumn(column, row);
    // Entering the position already hovered finds iMouseCell_ itself and returns, so the copy is
    // not remade.
    if (!cell || cell == iMouseCell_)
        return;
    iMouseCol_ = column;
    iMouseRow_ = row;
    // The column's cell is shared by every row, so hover changes go to a private copy; the indexes
    // set above make preparedCellAtColumn return it from now on.
    iMouseCell_ = cell->copy();
    iMouseCell_->setControlView(this);
    // Keep a reference: the cell may be replaced while it handles the event.
    const std::shared_ptr<VXCell> hovered = iMouseCell_;
    hovered->mouseEntered(event);
}

void VXTableView::mouseExited(const VXTrackingEvent& event) {
    int row = -1;
    int column = -1;
    if (!readPosition(event, &row, &column))
        return;
    // When the exit names the hovered position, this is the hovered copy that is told.
    if (const std::shared_ptr<VXCell> cell = preparedCellAtColumn(column, row)) {
        cell->setControlView(this);
        cell->mouseExited(event);
    }
    // Hover is cleared whichever position was left.
    clearHoverState();
}

void VXTableView::clearHoverState() {
    iMouseCell_.reset();
    iMouseCol_ = -1;
    iMouseRow_ = -1;
}

void VXTableView::resetCellsBlack() {
    // Only a table of exactly three columns with at least one row is touched; column 2's cells are
    // enabled.
    if (numberOfColumns() != 3 || numberOfRows() == 0)
        return;
    for (int row = 0; row < numberOfRows(); ++row) {
        if (const std::shared_ptr<VXCell> cell = preparedCellAtColumn(2, row))
            cell->setEnabled(true);
        clearHoverState();
    }
}

std::shared_ptr<VXCell> VXTableView::preparedCellAtColumn(int column, int row) {
    // The table has no notion of a selected cell, so the hovered copy always
    // stands in for its position.
    if (row == iMouseRow_ && column == iMouseCol_)
        return iMouseCell_;
    // A negative column passes these checks; the data source decides, and its default lookup gives
    // none.
    if (!dataSource_ || row < 0 || row >= numberOfRows() || column >= numberOfColumns())
        return nullptr;
    std::shared_ptr<VXCell> cell = dataSource_->dataCellForTableColumn(this, column, row);
    if (!cell)
        return nullptr;
    // A shared cell is re-pointed and refilled on every call, so it describes only the position
    // asked for last.
    cell->setControlView(this);
    // A full-width cell gets an empty value.
    cell->setObjectValue(column >= 0 ? dataSource_->objectValueForTableColumn(this, column, row)
                                     : QVariant());
    return cell;
}

int VXTableView::buttonColumnOfRow(int row) {
    // The first column, left to right, whose cell is a button with an action.
    for (int column = 0; column < numberOfColumns(); ++column) {
        const std::shared_ptr<VXCell> cell = preparedCellAtColumn(column, row);
        const auto* button = dynamic_cast<const VXButtonCell*>(cell.get());
        if (button && button->iInfoButtonAction())
            return column;
    }
    return -1;
}

bool VXTableView::pressButtonAt(int row, int column) {
    // Takes the -1 of buttonColumnOfRow, so a row without a button presses nothing.
    if (column < 0)
        return false;
    const std::shared_ptr<VXCell> cell = preparedCellAtColumn(column, row);
    auto* button = dynamic_cast<VXButtonCell*>(cell.get());
    if (!button || !button->iInfoButtonAction())
        return false;
    // Set before the click so a handler of the signal it sends reads this position.
    clickedRow_ = row;
    clickedColumn_ = column;
    button->performClick();
    return true;
}

void VXTableView::updateCell(VXCell* cell) {
    // Only the hovered copy is tied to one position and can redraw just its frame; a shared cell
    // may stand anywhere, so the whole viewport is redrawn.
    if (cell && cell == iMouseCell_.get()) {
        setNeedsDisplayInRect(frameOfCellAtColumn(int(iMouseCol_), int(iMouseRow_)));
        return;
    }
    viewport()->update();
}

void VXTableView::scrollContentsBy(int dx, int dy) {
    QTableView::scrollContentsBy(dx, dy);
    // Scrolling moves the visible cells, so the regions follow.
    updateTrackingAreas();
}

void VXTableView::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    updateTrackingAreas();
}

void VXTableView::showEvent(QShowEvent* event) {
    QTableView::showEvent(event);
    updateTrackingAreas();
}

bool VXTableView::viewportEvent(QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // A held button limits the regions to those enabled during a drag.
        dispatchPointer(mouse->position(), mouse->buttons() != Qt::NoButton);
        break;
    }
    case QEvent::Leave:
        // While a press is being tracked, a Leave reports nothing; the release reports it instead
        // if it lands outside.
        if (!trackedCell_)
            pointerLeftView();
        break;
    default:
        break;
    }
    return QTableView::viewportEvent(event);
}

void VXTableView::dispatchPointer(const QPointF& location, bool buttonHeld) {
    // Leaves first, then enters, so that moving from one region straight into
    // the next reads as leave A, enter B.
    for (const bool entering : {false, true}) {
        // Taken on each pass; a handler that rebuilds the regions changes it.
        const quint64 generation = areasGeneration_;
        for (qsizetype i = 0; i < areas_.size(); ++i) {
            VXTrackingArea& area = areas_[i];
            if (buttonHeld && !(area.options & VXTrackingArea::EnabledDuringMouseDrag))
                continue;
            if ((area.options & VXTrackingArea::ActiveInKeyWindow) && !window()->isActiveWindow())
                continue;
            const bool inside = VXButtonCell::mouseInRect(location, area.rect);
            // A region is skipped when its state is unchanged or when the change belongs to the
            // other pass. Moving from A to B gives leave A in the first pass and enter B in the
            // second.
            if (inside == area.inside || inside != entering)
                continue;
            // The flag is set before the handler runs, so a rebuild it triggers starts from the
            // new state.
            area.inside = inside;
            const VXTrackingEvent trackingEvent{entering ? QEvent::Enter : QEvent::Leave,
                                                area.userInfo, location};
            // Regions of other owners only have their flag updated here.
            if (area.owner == this) {
                if (entering)
                    mouseEntered(trackingEvent);
                else
                    mouseExited(trackingEvent);
            }
            // A rebuild replaced areas_, so the loop's index and reference no longer apply.
            if (generation != areasGeneration_)
                return; // the regions were rebuilt under us
        }
    }
}

void VXTableView::pointerLeftView() {
    // Far outside every region: report each region the pointer was in.
    dispatchPointer(QPointF(-1e9, -1e9), false);
}

void VXTableView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QTableView::mousePressEvent(event);
        return;
    }
    const QModelIndex index = indexAt(event->position().toPoint());
    // A left press outside every cell records -1 for both and leaves the current index alone.
    clickedRow_ = index.isValid() ? index.row() : -1;
    clickedColumn_ = index.isValid() ? index.column() : -1;
    if (index.isValid())
        setCurrentIndex(index);
    std::shared_ptr<VXCell> cell =
        index.isValid() ? preparedCellAtColumn(index.column(), index.row()) : nullptr;
    // A cell that tracks the mouse takes the press with its frame, and later moves and the release
    // come to it rather than to QTableView.
    if (cell && cell->tracksMouse()) {
        trackedCell_ = cell;
        cell->trackMouse(*event, frameOfCellAtColumn(index.column(), index.row()), this, true);
        if (event->type() == QEvent::MouseButtonRelease)
            trackedCell_.reset();
        return;
    }
    QTableView::mousePressEvent(event);
}

void VXTableView::mouseMoveEvent(QMouseEvent* event) {
    if (trackedCell_) {
        trackedCell_->continueTracking(*event);
        return;
    }
    QTableView::mouseMoveEvent(event);
}

void VXTableView::mouseReleaseEvent(QMouseEvent* event) {
    if (trackedCell_ && event->button() == Qt::LeftButton) {
        const std::shared_ptr<VXCell> cell = std::move(trackedCell_);
        trackedCell_.reset();
        cell->stopTracking();
        // The Leave ignored during tracking is reported now when the release lands outside the
        // viewport.
        if (!viewport()->rect().contains(event->position().toPoint()))
            pointerLeftView();
        return;
    }
    QTableView::mouseReleaseEvent(event);
}

void VXTableView::mouseDoubleClickEvent(QMouseEvent* event) {
    // A second click is another press, not an edit request.
    mousePressEvent(event);
}

void VXTableView::keyPressEvent(QKeyEvent* event) {
    // Return, Enter and Space press the current row's button; any other key, or a row without one,
    // goes to QTableView's navigation.
    const bool activate = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
                          event->key() == Qt::Key_Space;
    const QModelIndex current = currentIndex();
    if (activate && current.isValid() &&
        pressButtonAt(current.row(), buttonColumnOfRow(current.row()))) {
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
    // A full redraw moves the focus ring with the current row.
    viewport()->update();
}

void VXTableView::focusInEvent(QFocusEvent* event) {
    // Keyboard users land on the first release, not on the caption row; set
    // before the base class would pick the caption row's first cell.
    const QModelIndex current = currentIndex();
    // An index missing or on a row without a button moves to the first button row; with no such
    // row, the index stays.
    if (!current.isValid() || buttonColumnOfRow(current.row()) < 0) {
        const int row = firstButtonRow();
        if (row >= 0)
            setCurrentIndex(model_->index(row, buttonColumnOfRow(row)));
    }
    QTableView::focusInEvent(event);
    viewport()->update();
    // The window reports the table's own focus after this event; the release
    // is reported after that, so that it is what a screen reader says last.
    QMetaObject::invokeMethod(
        this, [this] { reportCurrentCell(); }, Qt::QueuedConnection);
}

int VXTableView::firstButtonRow() {
    for (int row = 0; row < numberOfRows(); ++row) {
        if (buttonColumnOfRow(row) >= 0)
            return row;
    }
    return -1;
}

QModelIndex VXTableView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) {
    const QModelIndex next = QTableView::moveCursor(cursorAction, modifiers);
    const QModelIndex current = currentIndex();
    // QTableView's result stands when it is invalid or when the keyboard is not yet on a button
    // row.
    if (!next.isValid() || !current.isValid() || buttonColumnOfRow(current.row()) < 0)
        return next;
    // A row without a button (the caption row) is passed over: the keyboard
    // stops at the nearest release on the way back to where it was.
    int row = next.row();
    // Walks from the target back towards the current row. From row 3, an Up that lands on caption
    // row 0 steps to row 1 if it has a button; if no row on the way has one, it stops at row 3.
    const int step = row < current.row() ? 1 : -1;
    while (row != current.row() && buttonColumnOfRow(row) < 0)
        row += step;
    // The walk ends on a button row, so the index is always that row's button column.
    return model_->index(row, buttonColumnOfRow(row));
}

void VXTableView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    // QTableView's own focus report counts its header row and column as
    // cells even when they are hidden: the child it names is another cell of
    // this table's accessible interface, or none at all, and a screen reader
    // says nothing. This table names the cell by the row-after-row order of
    // its own interface (VXAccessible).
    QAbstractItemView::currentChanged(current, previous);
    reportCurrentCell();
}

void VXTableView::reportCurrentCell() {
    const QModelIndex current = currentIndex();
    // The queued call from focusInEvent may run after the focus has left; nothing is reported
    // then.
    if (!current.isValid() || !hasFocus())
        return;
    QAccessibleEvent focus(this, QAccessible::Focus);
    // Row after row: row 2, column 2 of a three-column table is child 8.
    focus.setChild(current.row() * numberOfColumns() + current.column());
    QAccessible::updateAccessibility(&focus);
}
