// The release table's rows and cells as the controller supplies them, and a
// SELECT press reaching the controller.

#include "ControllerFixture.h"

#include "ui/VXButtonCell.h"
#include "ui/VXTableView.h"
#include "ui/VXTextCell.h"
#include "ui/VXWindow.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

namespace {
// Three catalogue rows, newest first; the tests expect each row's second and third entries in the
// version and rdate columns, in this order.
QVariantList threeReleases() {
    return {QStringList{"K2", "2.4.1", "14/3/2026"}, QStringList{"K2", "2.3.0", "2/11/2025"},
            QStringList{"K2", "1.9.2", "8/1/2025"}};
}
} // namespace

class ReleaseTableSource : public ControllerFixture {
protected:
    VXTableView* table() const { return controller->fwTableView(); }
    // Looks the column up by identifier, so the tests still hold when a test adds a column and
    // shifts the positions.
    QVariant value(const QString& column, int row) {
        return controller->objectValueForTableColumn(
            table(), int(table()->columnIdentifiers().indexOf(column)), row);
    }
    // The list is set before reloadData, since the reload asks the controller for its rows; then
    // the table is shown as after a check.
    void load(const QVariantList& list) {
        controller->setFwList(list);
        table()->reloadData();
        table()->resetCellsBlack();
        controller->showTableView();
    }
};

TEST_F(ReleaseTableSource, EmptyListShowsTheHeaderRowOnly) {
    load({});
    // Row 0 is a title row supplied by the controller, so an empty catalogue still gives one row.
    EXPECT_EQ(controller->numberOfRowsInTableView(table()), 1);
    EXPECT_EQ(table()->model()->rowCount(), 1);
    EXPECT_EQ(value("version", 0), "FIRMWARE VERSION");
    EXPECT_EQ(value("rdate", 0), "RELEASE DATE");
    EXPECT_FALSE(value("btn", 0).isValid());
    // The title row gets no SELECT button, even in the button column.
    EXPECT_FALSE(dynamic_cast<VXButtonCell*>(table()->preparedCellAtColumn(2, 0).get()));
}

TEST_F(ReleaseTableSource, RowsFollowTheCatalogueAfterTheHeader) {
    load(threeReleases());
    ASSERT_EQ(controller->numberOfRowsInTableView(table()), 4);
    const QStringList versions{"2.4.1", "2.3.0", "1.9.2"};
    const QStringList dates{"14/3/2026", "2/11/2025", "8/1/2025"};
    // Row r shows release r - 1 because of the title row: row 1 holds "2.4.1" and "14/3/2026".
    for (int row = 1; row <= 3; ++row) {
        EXPECT_EQ(value("version", row), versions[row - 1]);
        EXPECT_EQ(value("rdate", row), dates[row - 1]);
        EXPECT_FALSE(value("btn", row).isValid());
    }
}

TEST_F(ReleaseTableSource, SelectCellInEveryReleaseRowOfTheButtonColumnOnly) {
    load(threeReleases());
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 3; ++column) {
            const std::shared_ptr<VXCell> cell =
                controller->dataCellForTableColumn(table(), column, row);
            auto* button = dynamic_cast<VXButtonCell*>(cell.get());
            // Of the 4 × 3 cells, only (1,2), (2,2) and (3,2) hold a button.
            const bool expectButton = row != 0 && column == 2;
            ASSERT_EQ(button != nullptr, expectButton) << row << "," << column;
            if (button) {
                EXPECT_EQ(button->title(), "SELECT");
                // The button's action is the table's selectPressed, the path by which the last
                // test's click reaches the controller.
                EXPECT_EQ(button->iInfoButtonAction(), &VXTableView::selectPressed);
                EXPECT_EQ(button->buttonType(), 0);
                EXPECT_EQ(button->bezelStyle(), 6);
                // A new cell on every request.
                EXPECT_NE(controller->dataCellForTableColumn(table(), column, row), cell);
            } else {
                // Every other cell is the column's own data cell, the same object on each request.
                EXPECT_EQ(cell, table()->columnDataCell(column));
            }
        }
    }
    // No full-width rows.
    EXPECT_FALSE(controller->dataCellForTableColumn(table(), -1, 1));
}

TEST_F(ReleaseTableSource, UnknownColumnShowsNothingAndUsesItsOwnCell) {
    // Set before load so that the reload sees "notes" at position 1; the controller returns no
    // value for it.
    table()->setColumnIdentifiers({"version", "notes", "btn"});
    load(threeReleases());
    for (int row = 0; row < 4; ++row) {
        EXPECT_FALSE(value("notes", row).isValid());
        EXPECT_EQ(controller->dataCellForTableColumn(table(), 1, row), table()->columnDataCell(1));
    }
}

TEST_F(ReleaseTableSource, SelectPressReachesTheControllerWithTheClickedRow) {
    load(threeReleases());
    QWidget* window = controller->window();
    window->resize(640, 480);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QSignalSpy selected(controller.get(), &MainWindowController::releaseSelected);

    VXButtonCell probe;
    probe.setTitle("SELECT");
    // A separate cell with the same title computes where the button lies in the frame of column 2,
    // row 3, so the click lands on its title.
    const QPoint title = probe.infoButtonRectForBounds(table()->frameOfCellAtColumn(2, 3)).center();
    QWidget* viewport = table()->viewport();
    // A press and then a release, sent straight to the viewport in viewport coordinates; a release
    // carries no buttons held.
    for (const auto& [type, buttons] :
         {std::pair{QEvent::MouseButtonPress, Qt::MouseButtons(Qt::LeftButton)},
          std::pair{QEvent::MouseButtonRelease, Qt::MouseButtons(Qt::NoButton)}}) {
        QMouseEvent event(type, QPointF(title), QPointF(viewport->mapToGlobal(title)),
                          Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    }
    ASSERT_EQ(selected.count(), 1);
    // Table row 3 is the third release, because row 0 holds the titles.
    EXPECT_EQ(selected[0][0].toInt(), 3); // the third release
    // The table is hidden at once; no panel until the download's outcome.
    EXPECT_TRUE(visiblePanels().isEmpty());
}
