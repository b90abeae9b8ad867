/*
 * Provides Qt accessibility interfaces for the release table, the progress indicator, the status
 * label and top-level VXWindows, through a factory that VXInstallAccessibleFactory installs once.
 * The table's interface creates one cell interface per position on first request, registers it
 * with QAccessible and caches its Id under a key packed from row and column. After a model change
 * it deletes the cached interfaces whose positions no longer exist, and its destructor deletes the
 * rest. Each cell interface holds only a guarded pointer to the table and its position, and reads
 * everything else from the table on each call.
 */
#include "ui/VXAccessible.h"

#include "ui/VXButtonCell.h"
#include "ui/VXProgressIndicator.h"
#include "ui/VXStatusLabel.h"
#include "ui/VXTableView.h"
#include "ui/VXWindow.h"

#include <QAbstractItemModel>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QHash>
#include <QKeySequence>
#include <QPointer>

#include <memory>
#include <utility>

namespace {

// One position of the release table. It holds no copy of the cell: every
// question is answered from the table as it is now, so an interface stays
// right across reloads for as long as its position exists.
class TableCellAccessible : public QAccessibleInterface,
                            public QAccessibleTableCellInterface,
                            public QAccessibleActionInterface {
public:
    TableCellAccessible(VXTableView* table, int row, int column)
        : table_(table), row_(row), column_(column) {}

    bool isValid() const override {
        // Only upper bounds are tested, since cellAt never creates an interface for a negative
        // position; a destroyed table makes the QPointer null and the position invalid.
        return table_ && row_ < table_->numberOfRows() && column_ < table_->numberOfColumns();
    }
    // A cell has no QObject of its own, so it is known to Qt only by the Id that cellAt registers
    // for it.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return table_ ? table_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(table_.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text type) const override {
        if (!isValid())
            return {};
        const VXButtonCell* button = buttonCell();
        switch (type) {
        // Trimming drops the space left between the parts when either the title or the row text is
        // empty.
        case QAccessible::Name:
            if (button) {
                //: Accessible name of a release row's button: the button's
                //: title, then the row's release, e.g. "SELECT 1.2.0, 20/1/2027".
                return QCoreApplication::translate("VXTableView", "%1 %2")
                    .arg(button->title(), rowText())
                    .trimmed();
            }
            // Plain cells, header row included, read the model's AccessibleTextRole at this
            // position.
            return cellText(column_);
        case QAccessible::Description:
            return button ? button->accessibleDescription() : QString();
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        if (!isValid())
            return {};
        // For a button cell only the info button's part of the frame is reported; the frame is in
        // viewport coordinates, so it is mapped to global ones.
        QRect frame = table_->frameOfCellAtColumn(column_, row_);
        if (const VXButtonCell* button = buttonCell())
            frame = button->infoButtonRectForBounds(frame);
        return {table_->viewport()->mapToGlobal(frame.topLeft()), frame.size()};
    }

    QAccessible::Role role() const override {
        if (row_ == 0)
            return QAccessible::ColumnHeader;
        return buttonCell() ? QAccessible::Button : QAccessible::Cell;
    }

    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        const QRect frame = table_->frameOfCellAtColumn(column_, row_);
        // A cell scrolled outside the viewport, or any cell of a hidden table, is reported as
        // invisible and offscreen.
        if (!table_->isVisible() || !table_->viewport()->rect().intersects(frame)) {
            state.invisible = true;
            state.offscreen = true;
        }
        if (!table_->isEnabled())
            state.disabled = true;
        // Only button cells are focusable, and one is focused when the table has focus and its
        // current index is at this position.
        if (buttonCell()) {
            state.focusable = true;
            const QModelIndex current = table_->currentIndex();
            state.focused =
                table_->hasFocus() && current.row() == row_ && current.column() == column_;
        }
        state.readOnly = true;
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableCellInterface)
            return static_cast<QAccessibleTableCellInterface*>(this);
        // The action interface is given only while the position holds a button, so a cell that
        // stops being one after a reload loses its action.
        if (type == QAccessible::ActionInterface && buttonCell())
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    // Table cell.
    bool isSelected() const override { return false; }
    QList<QAccessibleInterface*> columnHeaderCells() const override {
        QAccessibleInterface* owner = parent();
        // The header row has no header of its own; other rows get the row-0 cell of their column
        // from the table, which reuses its cached interface.
        if (row_ == 0 || !owner || !owner->tableInterface())
            return {};
        return {owner->tableInterface()->cellAt(0, column_)};
    }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return column_; }
    int rowIndex() const override { return row_; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

    // Action: only a button cell has one.
    QStringList actionNames() const override {
        return buttonCell() ? QStringList{pressAction()} : QStringList();
    }
    void doAction(const QString& actionName) override {
        // Validity is checked first, so a press on a position that a reload has removed does
        // nothing.
        if (actionName != pressAction() || !isValid())
            return;
        // The press may reload the table, which can retire this interface:
        // nothing of it is used once the press has begun.
        table_->pressButtonAt(row_, column_);
    }
    QStringList keyBindingsForAction(const QString& actionName) const override {
        if (actionName != pressAction() || !buttonCell())
            return {};
        // Return and Space are reported as bindings in the platform's native key text.
        return {QKeySequence(Qt::Key_Return).toString(QKeySequence::NativeText),
                QKeySequence(Qt::Key_Space).toString(QKeySequence::NativeText)};
    }

private:
    // This position's cell when it is a button with an action.
    const VXButtonCell* buttonCell() const {
        // Each call fetches the prepared cell anew and stores it in cell_, so the returned pointer
        // stays valid until the next call replaces it.
        if (!isValid() || row_ == 0)
            return nullptr;
        cell_ = table_->preparedCellAtColumn(column_, row_);
        const auto* button = dynamic_cast<const VXButtonCell*>(cell_.get());
        // A button without an info-button action is treated as a plain cell.
        return button && button->iInfoButtonAction() ? button : nullptr;
    }
    QString cellText(int column) const {
        const QAbstractItemModel* model = table_->model();
        return model->data(model->index(row_, column), Qt::AccessibleTextRole).toString();
    }
    // The row's texts in column order (its release: version, then date),
    // which name what the button stands for.
    QString rowText() const {
        // The button's own column is left out, and empty texts are dropped so that no empty piece
        // appears between the commas.
        QStringList texts;
        for (int column = 0; column < table_->numberOfColumns(); ++column) {
            if (column == column_)
                continue;
            const QString text = cellText(column);
            if (!text.isEmpty())
                texts.append(text);
        }
        return texts.join(QStringLiteral(", "));
    }

    QPointer<VXTableView> table_;
    int row_;
    int column_;
    mutable std::shared_ptr<VXCell> cell_; // keeps the button asked about alive
};

class TableAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit TableAccessible(VXTableView* table) : QAccessibleWidget(table, QAccessible::Table) {}
    // Registered interfaces are owned by QAccessible, so each cached one is deleted explicitly
    // when the table's interface goes.
    ~TableAccessible() override {
        for (const QAccessible::Id id : std::as_const(cells_))
            QAccessible::deleteAccessibleInterface(id);
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // Children: the cells, row after row.
    int childCount() const override { return rowCount() * columnCount(); }
    QAccessibleInterface* child(int index) const override {
        const int columns = columnCount();
        // Children are numbered row by row: with 3 columns, index 7 is row 2, column 1. The
        // zero-column test keeps the division from dividing by zero.
        if (index < 0 || columns == 0 || index >= childCount())
            return nullptr;
        return cellAt(index / columns, index % columns);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // Only interfaces whose parent is this table and that are table cells get an index; the
        // index is the reverse of the mapping in child().
        if (!child || child->parent() != this)
            return -1;
        auto* cell = const_cast<QAccessibleInterface*>(child)->tableCellInterface();
        if (!cell)
            return -1;
        return cell->rowIndex() * columnCount() + cell->columnIndex();
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        // The global point is mapped to viewport coordinates; a point over no cell gives no child.
        const QPoint local = table()->viewport()->mapFromGlobal(QPoint(x, y));
        const QModelIndex index = table()->indexAt(local);
        return index.isValid() ? cellAt(index.row(), index.column()) : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        const QModelIndex current = table()->currentIndex();
        // No focus child is reported while the table lacks focus or has no current index.
        if (!table()->hasFocus() || !current.isValid())
            return nullptr;
        return cellAt(current.row(), current.column());
    }

    // Table.
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override {
        if (row < 0 || column < 0 || row >= rowCount() || column >= columnCount())
            return nullptr;
        // Row goes in the high 32 bits and column in the low 32: row 2, column 1 gives
        // 0x0000000200000001. Casting through quint32 keeps a sign from spreading into the high
        // half.
        const quint64 key = (quint64(quint32(row)) << 32) | quint32(column);
        // An existing position returns its registered interface, so repeated queries give the same
        // object and Id.
        if (const auto found = cells_.constFind(key); found != cells_.constEnd())
            return QAccessible::accessibleInterface(found.value());
        // cells_ is mutable because this const method fills the cache.
        auto* cell = new TableCellAccessible(table(), row, column);
        cells_.insert(key, QAccessible::registerAccessibleInterface(cell));
        return cell;
    }
    QString columnDescription(int column) const override {
        const QAbstractItemModel* model = table()->model();
        // Column descriptions are the texts of the header row, row 0.
        return model->data(model->index(0, column), Qt::AccessibleTextRole).toString();
    }
    QString rowDescription(int) const override { return {}; }
    int columnCount() const override { return table()->numberOfColumns(); }
    int rowCount() const override { return table()->numberOfRows(); }
    // The table has no selection: a row is picked by pressing its button.
    int selectedCellCount() const override { return 0; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return 0; }
    QList<QAccessibleInterface*> selectedCells() const override { return {}; }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override { return {}; }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int) const override { return false; }
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }

    // Keys are unpacked as cellAt packed them and compared with the new counts: if rows drop from
    // 5 to 3, every cached interface in rows 3 and 4 is deleted.
    void modelChange(QAccessibleTableModelChangeEvent*) override {
        // Positions that still exist keep their interfaces; the others go.
        for (auto it = cells_.begin(); it != cells_.end();) {
            const int row = int(it.key() >> 32);
            const int column = int(it.key() & 0xFFFFFFFFu);
            if (row < rowCount() && column < columnCount()) {
                ++it;
                continue;
            }
            QAccessible::deleteAccessibleInterface(it.value());
            it = cells_.erase(it);
        }
    }

private:
    // The widget is the VXTableView given to the constructor, so the static cast holds.
    VXTableView* table() const { return static_cast<VXTableView*>(widget()); }

    mutable QHash<quint64, QAccessible::Id> cells_;
};

// The indicator's value as an exact percentage; its changes are told in
// VXProgressIndicator::kStep percent steps.
class ProgressAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ProgressAccessible(VXProgressIndicator* indicator)
        : QAccessibleWidget(indicator, QAccessible::ProgressBar) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        return state;
    }

    QVariant currentValue() const override {
        // The fraction is reported unrounded, e.g. 0.375 as 37.5, not rounded to the indicator's
        // step.
        return static_cast<const VXProgressIndicator*>(widget())->fraction() * 100.0;
    }
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return 100.0; }
    QVariant minimumValue() const override { return 0.0; }
    QVariant minimumStepSize() const override { return 0.0; }
};

class StatusAccessible : public QAccessibleWidget {
public:
    explicit StatusAccessible(VXStatusLabel* label)
        : QAccessibleWidget(label, QAccessible::StatusBar) {}

    QString text(QAccessible::Text type) const override {
        // The label's text serves as the name only while no accessible name has been set on the
        // widget.
        if (type == QAccessible::Name && widget()->accessibleName().isEmpty())
            return static_cast<const VXStatusLabel*>(widget())->text();
        return QAccessibleWidget::text(type);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        return state;
    }

    // Children: the announcements of its latest changes.
    int childCount() const override { return int(label()->announcements().size()); }
    QAccessibleInterface* child(int index) const override {
        const QList<QAccessibleInterface*> announcements = label()->announcements();
        return index >= 0 && index < announcements.size() ? announcements.at(index) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // A child that is not among the announcements gives -1.
        return int(label()->announcements().indexOf(const_cast<QAccessibleInterface*>(child)));
    }

private:
    const VXStatusLabel* label() const { return static_cast<const VXStatusLabel*>(widget()); }
};

// The class name picks the candidate and qobject_cast confirms it; any other object gets null, so
// Qt falls back to its own interfaces.
QAccessibleInterface* accessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("VXTableView"))
        if (auto* table = qobject_cast<VXTableView*>(object))
            return new TableAccessible(table);
    if (className == QLatin1String("VXProgressIndicator"))
        if (auto* indicator = qobject_cast<VXProgressIndicator*>(object))
            return new ProgressAccessible(indicator);
    // Borderless, but a window (a frame to AT-SPI) named by its title, not a
    // pane, so that its activation is announced.
    if (className == QLatin1String("VXWindow"))
        if (auto* window = qobject_cast<VXWindow*>(object); window && window->isWindow())
            return new QAccessibleWidget(window, QAccessible::Window);
    if (className == QLatin1String("VXStatusLabel"))
        if (auto* label = qobject_cast<VXStatusLabel*>(object))
            return new StatusAccessible(label);
    return nullptr;
}

} // namespace

void VXInstallAccessibleFactory() {
    // The static is initialised once, and that initialisation is thread-safe, so repeated calls
    // never install the factory twice.
    static const bool installed = [] {
        QAccessible::installFactory(accessibleFactory);
        return true;
    }();
    (void)installed;
}
