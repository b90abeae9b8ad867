// What the custom controls tell assistive technology, read through Qt's
// accessibility interfaces as the platform bridge reads them: the release
// table's cells, roles and press action, the progress indicator's value and
// the status texts' names and change events.

#include "TableFixture.h"

#include "ui/VXProgressIndicator.h"
#include "ui/VXStatusLabel.h"

#include <QAccessible>
#include <QSignalSpy>

#include <cmath>

namespace {
const QStringList kReleaseColumns{"version", "rdate", "btn"};

QAccessibleInterface* cellOf(VXTableView* table, int row, int column) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(table);
    return iface && iface->tableInterface() ? iface->tableInterface()->cellAt(row, column)
                                            : nullptr;
}
} // namespace

using TableAccessibility = TableFixture;

TEST_F(TableAccessibility, CaptionRowIsHeadersAndEachReleaseHasANamedSelectButton) {
    build(kReleaseColumns, 4);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(table);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::Table);
    ASSERT_NE(iface->tableInterface(), nullptr);
    EXPECT_EQ(iface->tableInterface()->rowCount(), 4);
    EXPECT_EQ(iface->tableInterface()->columnCount(), 3);
    EXPECT_EQ(iface->childCount(), 12);
    EXPECT_EQ(iface->tableInterface()->columnDescription(1), "rdate:0");

    struct Case {
        int row;
        int column;
        QAccessible::Role role;
        QString name;
        bool pressable;
    };
    const Case cases[] = {
        {0, 0, QAccessible::ColumnHeader, "version:0", false},
        {0, 1, QAccessible::ColumnHeader, "rdate:0", false},
        {0, 2, QAccessible::ColumnHeader, "", false},
        {1, 0, QAccessible::Cell, "version:1", false},
        {1, 1, QAccessible::Cell, "rdate:1", false},
        {1, 2, QAccessible::Button, "SELECT version:1, rdate:1", true},
        {3, 2, QAccessible::Button, "SELECT version:3, rdate:3", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << " column " << c.column);
        QAccessibleInterface* cell = cellOf(table, c.row, c.column);
        ASSERT_NE(cell, nullptr);
        EXPECT_TRUE(cell->isValid());
        EXPECT_EQ(cell->role(), c.role);
        EXPECT_EQ(cell->text(QAccessible::Name), c.name);
        EXPECT_EQ(cell->parent(), iface);
        // Children run row after row, and each cell knows its place.
        const int index = c.row * 3 + c.column;
        EXPECT_EQ(iface->child(index), cell);
        EXPECT_EQ(iface->indexOfChild(cell), index);
        ASSERT_NE(cell->tableCellInterface(), nullptr);
        EXPECT_EQ(cell->tableCellInterface()->rowIndex(), c.row);
        EXPECT_EQ(cell->tableCellInterface()->columnIndex(), c.column);
        EXPECT_EQ(cell->actionInterface() != nullptr, c.pressable);
        if (c.pressable) {
            EXPECT_EQ(cell->actionInterface()->actionNames(),
                      QStringList{QAccessibleActionInterface::pressAction()});
            EXPECT_TRUE(cell->state().focusable);
            // The area a pointer would press: the title, inside the cell.
            const QRect frame = table->frameOfCellAtColumn(c.column, c.row);
            EXPECT_EQ(cell->rect(),
                      QRect(table->viewport()->mapToGlobal(titleRect(c.row).topLeft()),
                            titleRect(c.row).size()));
            EXPECT_TRUE(QRect(table->viewport()->mapToGlobal(frame.topLeft()), frame.size())
                            .contains(cell->rect()));
        }
        if (c.row > 0) {
            const auto headers = cell->tableCellInterface()->columnHeaderCells();
            ASSERT_EQ(headers.size(), 1);
            EXPECT_EQ(headers[0], cellOf(table, 0, c.column));
        }
    }
    EXPECT_EQ(cellOf(table, 4, 0), nullptr);
    EXPECT_EQ(cellOf(table, 0, 3), nullptr);
}

TEST_F(TableAccessibility, PressActionSendsWhatAClickOnTheTitleSends) {
    build(kReleaseColumns, 4);
    QAccessibleInterface* cell = cellOf(table, 2, 2);
    ASSERT_NE(cell, nullptr);
    ASSERT_NE(cell->actionInterface(), nullptr);
    cell->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_EQ(recorder.calls.size(), 1);
    EXPECT_EQ(recorder.calls[0].sender, table);
    EXPECT_EQ(recorder.calls[0].clickedRow, 2);
    EXPECT_EQ(table->clickedColumn(), 2);

    // Only the press action does anything.
    cell->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
    EXPECT_EQ(recorder.calls.size(), 1);
}

TEST_F(TableAccessibility, ButtonCellWithoutActionIsAPlainCell) {
    source.action = nullptr;
    build(kReleaseColumns, 3);
    QAccessibleInterface* cell = cellOf(table, 1, 2);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->role(), QAccessible::Cell);
    EXPECT_EQ(cell->actionInterface(), nullptr);
}

TEST_F(TableAccessibility, CellsOfRowsGoneAfterAReloadAreNoLongerValid) {
    build(kReleaseColumns, 4);
    const QAccessible::Id gone = QAccessible::uniqueId(cellOf(table, 3, 2));
    const QAccessible::Id kept = QAccessible::uniqueId(cellOf(table, 1, 2));
    source.rows = 2;
    table->reloadData();
    // Either retired or answering that it is invalid; never a stale name.
    if (QAccessibleInterface* cell = QAccessible::accessibleInterface(gone)) {
        EXPECT_FALSE(cell->isValid());
        EXPECT_EQ(cell->text(QAccessible::Name), "");
    }
    EXPECT_EQ(cellOf(table, 3, 2), nullptr);
    QAccessibleInterface* still = QAccessible::accessibleInterface(kept);
    ASSERT_NE(still, nullptr);
    EXPECT_TRUE(still->isValid());
    EXPECT_EQ(still->text(QAccessible::Name), "SELECT version:1, rdate:1");
}

TEST(ProgressAccessibility, ValueIsThePercentageShown) {
    struct Case {
        double maximum;
        double value;
        double percent;
    };
    const Case cases[] = {
        {100.0, 0.0, 0.0},     {100.0, 42.5, 42.5}, {200.0, 50.0, 25.0},
        {100.0, 150.0, 100.0}, {0.0, 5.0, 0.0},     {1.8e19, 4.5e18, 25.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " of " << c.maximum);
        VXProgressIndicator indicator;
        indicator.setMaxValue(c.maximum);
        indicator.setDoubleValue(c.value);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&indicator);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), QAccessible::ProgressBar);
        ASSERT_NE(iface->valueInterface(), nullptr);
        EXPECT_NEAR(iface->valueInterface()->currentValue().toDouble(), c.percent, 0.01);
        EXPECT_EQ(iface->valueInterface()->minimumValue().toDouble(), 0.0);
        EXPECT_EQ(iface->valueInterface()->maximumValue().toDouble(), 100.0);
    }
}

// The change events themselves are sent only while an assistive client
// listens, through the platform's bridge: the AT-SPI walk (tests/a11y)
// counts them.
TEST(StatusAccessibility, StatusTextIsAStatusBarNamedByItsText) {
    VXStatusLabel label;
    label.setAccessibleDescription("State of the connected device");
    label.setText("No device connected");
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&label);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::StatusBar);
    EXPECT_EQ(iface->text(QAccessible::Name), "No device connected");
    EXPECT_EQ(iface->text(QAccessible::Description), "State of the connected device");
    label.setText("Updating: Do not unplug the Vornix device");
    EXPECT_EQ(iface->text(QAccessible::Name), "Updating: Do not unplug the Vornix device");
    label.clear();
    EXPECT_EQ(iface->text(QAccessible::Name), "");
}

// A screen reader speaks a name change only for the focused control, and a
// status text never has the focus: each change is shown as a notification
// inside the status bar (the label raises its "show" event), which Orca
// speaks by its name alone. The bar lists the latest few as its children,
// oldest first, so that a reader that asks late still gets each one's own
// text; tests/a11y hears them through Orca.
TEST(StatusAccessibility, EachNewTextIsANotificationInsideTheStatusBar) {
    VXStatusLabel label;
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(&label);
    ASSERT_NE(bar, nullptr);
    const auto heard = [&] {
        QStringList names;
        for (int i = 0; i < bar->childCount(); ++i) {
            QAccessibleInterface* child = bar->child(i);
            EXPECT_NE(child, nullptr);
            if (!child)
                continue;
            EXPECT_EQ(child->role(), QAccessible::Notification);
            EXPECT_EQ(child->parent(), bar);
            EXPECT_EQ(bar->indexOfChild(child), i);
            names.append(child->text(QAccessible::Name));
        }
        return names;
    };
    EXPECT_EQ(bar->childCount(), 0);

    label.setText("Connected");
    label.setText("Connected"); // no change, nothing to hear
    label.setText("");          // cleared, nothing to hear
    label.setText("No device connected");
    label.announce("Checking for the latest firmware...");
    EXPECT_EQ(label.text(), "No device connected");
    EXPECT_EQ(heard(), (QStringList{"Connected", "No device connected",
                                    "Checking for the latest firmware..."}));

    for (int i = 0; i < 6; ++i)
        label.setText(QString("step %1").arg(i));
    EXPECT_EQ(heard(), (QStringList{"step 2", "step 3", "step 4", "step 5"}));
}

// A flash reports every page it writes; each change told would flood a
// screen reader's queue, which then drops the status texts' announcements.
// The bar tells assistive technology of a change when its integer value
// changes (as it signals valueChanged).
TEST(ProgressAccessibility, AFlashOfManyPagesIsToldInAFewSteps) {
    VXProgressIndicator indicator;
    QSignalSpy told(&indicator, &QProgressBar::valueChanged);
    indicator.setMaxValue(512);
    for (int page = 0; page <= 512; ++page)
        indicator.setDoubleValue(page);
    EXPECT_EQ(told.count(), 100 / VXProgressIndicator::kStep);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&indicator);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->valueInterface()->currentValue().toDouble(), 100.0);
}

TEST(WindowAccessibility, BorderlessWindowIsAWindowNamedByItsTitle) {
    VXWindow window;
    window.setWindowTitle("Vornix Firmware Updater");
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&window);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::Window);
    EXPECT_EQ(iface->text(QAccessible::Name), "Vornix Firmware Updater");
}
