// The release table's per-cell pointer regions and its hovered-cell copy.

#include "TableFixture.h"

#include "ui/VXPalette.h"

#include <QApplication>
#include <QScrollBar>
#include <QSet>

namespace {
// The button column is index 2 of three, which is the layout resetCellsBlack acts on.
const QStringList kReleaseColumns{"version", "rdate", "btn"};

// Builds the enter event a cell's region would deliver. Only the "Row" and "Col" entries of
// userInfo identify the cell.
VXTrackingEvent eventFor(int row, int column) {
    return {QEvent::Enter, {{"Row", row}, {"Col", column}}, {}};
}

// Returns an invalid QColor for a null or non-button cell, so a comparison with a palette colour
// fails instead of crashing.
QColor titleColor(const std::shared_ptr<VXCell>& cell) {
    auto* button = dynamic_cast<VXButtonCell*>(cell.get());
    return button ? button->titleColor() : QColor();
}

// All three hover fields must be cleared together. A null cell left with a stale row or column
// still counts as hovering.
bool noHover(const VXTableView& table) {
    return !table.iMouseCell() && table.iMouseRow() == -1 && table.iMouseCol() == -1;
}
} // namespace

using TableHover = TableFixture;

TEST_F(TableHover, RegionsCoverTheVisibleSelectTitlesOnly) {
    build(kReleaseColumns, 30, {420, 200});
    // With 30 rows in a 200-pixel viewport only a prefix is visible. The test needs row 0 on
    // screen and at least one row below the viewport.
    const auto [first, last] = table->rowsInRect(table->viewport()->rect());
    ASSERT_EQ(first, 0);
    ASSERT_LT(last, 29);

    QList<int> expected;
    // The expected regions start at row 1, because the caption row has no button, and run in order
    // to the last visible row.
    for (int row = 1; row <= last; ++row)
        expected.append(row);
    EXPECT_EQ(regionRows(), expected);
    for (const VXTrackingArea& area : table->trackingAreas()) {
        const int row = area.userInfo.value("Row").toInt();
        EXPECT_EQ(area.userInfo.value("Col").toInt(), 2);
        EXPECT_EQ(area.owner, table);
        // Each region is the title rectangle computed by the fixture's probe cell, not the whole
        // cell frame.
        EXPECT_EQ(area.rect, QRectF(titleRect(row)));
        EXPECT_EQ(area.options, 0x481u); // entered/exited, always, during drag
    }
}

TEST_F(TableHover, RebuildOnScrollAndResizeNeverPilesUp) {
    build(kReleaseColumns, 40, {420, 200});
    // A region of someone else survives every rebuild.
    VXTrackingArea foreign;
    foreign.rect = QRectF(0, 0, 10, 10);
    foreign.owner = table;
    foreign.userInfo = {{"Purpose", "other"}};
    table->addTrackingArea(foreign);

    // Repeated rebuilds must replace the table's own regions, not add to them.
    const qsizetype visibleCount = regionRows().size();
    for (int i = 0; i < 5; ++i)
        table->updateTrackingAreas();
    EXPECT_EQ(regionRows().size(), visibleCount);

    table->verticalScrollBar()->setValue(table->verticalScrollBar()->maximum());
    const QList<int> afterScroll = regionRows();
    ASSERT_FALSE(afterScroll.isEmpty());
    EXPECT_EQ(afterScroll.last(), 39);
    // After scrolling to the bottom, a partly visible row can add one region beyond the count at
    // the top.
    EXPECT_LE(afterScroll.size(), visibleCount + 1);
    // A set smaller than the list would reveal a duplicated row.
    EXPECT_EQ(QSet<int>(afterScroll.begin(), afterScroll.end()).size(), afterScroll.size());
    const auto [first, last] = table->rowsInRect(table->viewport()->rect());
    // qMax with 1 covers the case where row 0 is still visible, since row 0 never gets a region.
    EXPECT_EQ(afterScroll.first(), qMax(first, 1));

    table->verticalScrollBar()->setValue(0);
    window->resize(420, 400);
    // The resize reaches the table through the event loop before the regions are read again.
    QCoreApplication::processEvents();
    const QList<int> afterResize = regionRows();
    EXPECT_GT(afterResize.size(), visibleCount);
    EXPECT_EQ(QSet<int>(afterResize.begin(), afterResize.end()).size(), afterResize.size());

    // The foreign area, marked by its "Purpose" key, must be present exactly once after all the
    // rebuilds.
    qsizetype foreignCount = 0;
    for (const VXTrackingArea& area : table->trackingAreas())
        foreignCount += area.userInfo.contains("Purpose") ? 1 : 0;
    EXPECT_EQ(foreignCount, 1);
}

TEST_F(TableHover, PointerOverTitleTurnsItBlueUntilItLeaves) {
    build(kReleaseColumns, 4);
    hoverTo(inTitle(2));
    ASSERT_TRUE(table->iMouseCell());
    EXPECT_EQ(table->iMouseRow(), 2);
    EXPECT_EQ(table->iMouseCol(), 2);
    EXPECT_EQ(titleColor(table->iMouseCell()), VXPalette::highlightBlue());
    // Drawing and tracking use the copy.
    EXPECT_EQ(table->preparedCellAtColumn(2, 2), table->iMouseCell());
    // Row 3's prepared cell is not the copy, so only the hovered cell is replaced.
    EXPECT_NE(table->preparedCellAtColumn(2, 3), table->iMouseCell());

    // The copy is kept so its title can be checked for black after the pointer leaves the title.
    const std::shared_ptr<VXCell> copy = table->iMouseCell();
    hoverTo(besideTitle(2));
    EXPECT_TRUE(noHover(*table));
    EXPECT_EQ(titleColor(copy), VXPalette::black());

    // Leaving the table altogether also ends the hover.
    hoverTo(inTitle(1));
    ASSERT_TRUE(table->iMouseCell());
    // A plain Leave on the viewport, with no exit from a region, must also clear the hover.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(table->viewport(), &leave);
    EXPECT_TRUE(noHover(*table));
}

TEST_F(TableHover, ReenteringTheHoveredCellKeepsItsCopy) {
    build(kReleaseColumns, 4);
    table->mouseEntered(eventFor(1, 2));
    const std::shared_ptr<VXCell> copy = table->iMouseCell();
    ASSERT_TRUE(copy);
    // A second enter for the same row and column keeps the held copy instead of making a new one.
    table->mouseEntered(eventFor(1, 2));
    EXPECT_EQ(table->iMouseCell(), copy);
}

TEST_F(TableHover, EnteringBBeforeLeavingAClearsTheHover) {
    build(kReleaseColumns, 4);
    table->mouseEntered(eventFor(1, 2));
    // Entering row 2 while row 1 is hovered moves the hover to row 2. The late exit for row 1
    // still clears the whole hover.
    table->mouseEntered(eventFor(2, 2));
    EXPECT_EQ(table->iMouseRow(), 2);
    table->mouseExited(eventFor(1, 2));
    EXPECT_TRUE(noHover(*table));
}

TEST_F(TableHover, EventsWithoutRowOrColChangeNothing) {
    build(kReleaseColumns, 4);
    table->mouseEntered(eventFor(1, 2));
    const std::shared_ptr<VXCell> copy = table->iMouseCell();
    for (const QVariantMap& info :
         {QVariantMap{{"Row", 2}}, QVariantMap{{"Col", 2}}, QVariantMap{}}) {
        table->mouseEntered({QEvent::Enter, info, {}});
        table->mouseExited({QEvent::Leave, info, {}});
        EXPECT_EQ(table->iMouseCell(), copy);
        EXPECT_EQ(table->iMouseRow(), 1);
    }
}

TEST_F(TableHover, RegionBuiltUnderThePointerStartsInside) {
    build(kReleaseColumns, 4);
    // Putting the test's pointer on row 2's title before the rebuild makes that region start
    // inside.
    table->pointer = inTitle(2);
    table->updateTrackingAreas();
    const VXTrackingArea* area = nullptr;
    for (const VXTrackingArea& a : table->trackingAreas())
        if (a.userInfo.value("Row").toInt() == 2)
            area = &a;
    ASSERT_TRUE(area);
    // The options differ from those of regions built away from the pointer in the first test.
    EXPECT_EQ(area->options, 0x581u);
    EXPECT_TRUE(area->inside);

    // No enter follows (the title stays black after a reload) ...
    hoverTo(inTitle(2) + QPoint(1, 0));
    EXPECT_TRUE(noHover(*table));
    // ... but the leave is reported, and a new entry turns it blue.
    table->mouseEntered(eventFor(2, 2)); // as if it had been hovered before
    hoverTo(besideTitle(2));
    EXPECT_TRUE(noHover(*table));
    hoverTo(inTitle(2));
    EXPECT_EQ(titleColor(table->iMouseCell()), VXPalette::highlightBlue());
}

TEST_F(TableHover, HoveredCellKeepsItsCopyAcrossARebuild) {
    build(kReleaseColumns, 4);
    hoverTo(inTitle(1));
    const std::shared_ptr<VXCell> copy = table->iMouseCell();
    ASSERT_TRUE(copy);
    // A rebuild with the pointer still over row 1's title must neither replace the held copy nor
    // reset its colour.
    table->pointer = inTitle(1);
    table->updateTrackingAreas();
    hoverTo(inTitle(1) + QPoint(1, 1));
    EXPECT_EQ(table->iMouseCell(), copy);
    EXPECT_EQ(titleColor(copy), VXPalette::highlightBlue());
}

TEST_F(TableHover, ResetCellsBlackOnlyActsOnThreeColumnTablesWithRows) {
    struct Case {
        QStringList columns;
        int rows;
        bool resets;
    };
    // Only the three-column table resets; two or four columns leave the hover untouched even with
    // rows.
    const Case cases[] = {
        {{"version", "btn"}, 4, false},
        {{"version", "rdate", "btn"}, 4, true},
        {{"version", "rdate", "extra", "btn"}, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.columns.join(",")));
        // TearDown then SetUp gives each case a fresh window, because build adds a new layout and
        // table to the window it finds.
        TearDown();
        SetUp();
        build(c.columns, c.rows);
        const int column = buttonColumn();
        table->mouseEntered(eventFor(2, column));
        const std::shared_ptr<VXCell> copy = table->iMouseCell();
        ASSERT_TRUE(copy);
        ASSERT_EQ(titleColor(copy), VXPalette::highlightBlue());
        table->resetCellsBlack();
        if (c.resets) {
            EXPECT_TRUE(noHover(*table));
            // Cells drawn from now on are fresh: black titles.
            EXPECT_EQ(table->preparedCellAtColumn(column, 2)->controlView(), table);
            EXPECT_NE(table->preparedCellAtColumn(column, 2), copy);
        } else {
            EXPECT_EQ(table->iMouseCell(), copy);
            EXPECT_EQ(table->iMouseRow(), 2);
            EXPECT_EQ(titleColor(copy), VXPalette::highlightBlue());
        }
    }
}

TEST_F(TableHover, ResetCellsBlackWithoutRowsKeepsTheHoverState) {
    // With zero rows, resetCellsBlack leaves hover state that was set by hand.
    build(kReleaseColumns, 0);
    EXPECT_EQ(table->numberOfRows(), 0);
    auto cell = std::make_shared<VXButtonCell>();
    table->setIMouseCell(cell);
    table->setIMouseRow(1);
    table->setIMouseCol(2);
    table->resetCellsBlack();
    EXPECT_EQ(table->iMouseCell(), cell);
    EXPECT_EQ(table->iMouseRow(), 1);
}

TEST_F(TableHover, CopyCarriesEverySetting) {
    // A stand-alone cell is used, not one from a table. Its copy must keep the title, action, blue
    // state, font size and centred alignment.
    VXButtonCell cell;
    cell.setTitle("SELECT");
    cell.setIInfoButtonAction(&VXTableView::selectPressed);
    cell.setBlue(true);
    QFont font = cell.font();
    font.setPixelSize(15);
    cell.setFont(font);
    const auto copy = std::dynamic_pointer_cast<VXButtonCell>(cell.copy());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->title(), "SELECT");
    EXPECT_EQ(copy->iInfoButtonAction(), &VXTableView::selectPressed);
    EXPECT_EQ(copy->titleColor(), VXPalette::highlightBlue());
    EXPECT_EQ(copy->font().pixelSize(), 15);
    EXPECT_EQ(copy->alignment(), Qt::AlignCenter);
}
