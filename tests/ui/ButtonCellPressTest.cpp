// Pressing a SELECT title: where the press starts, where the pointer goes
// while the button is held, and where it is released decide whether the
// cell's action reaches the window's controller.

#include "TableFixture.h"

#include <QApplication>
#include <QMouseEvent>

namespace {
const QStringList kReleaseColumns{"version", "rdate", "btn"};
}

using CellPress = TableFixture;

// Each case presses at one spot, drags through zero or more spots and releases, then counts what
// reached the controller; expectedCalls is only ever 0 or 1, and every call must come from row 2.
TEST_F(CellPress, ActionFollowsWherePointerWasLastSeenDuringThePress) {
    enum Spot { Title, BesideTitle, OtherRowTitle, OutsideTable };
    struct Case {
        const char* what;
        Spot press;
        QList<Spot> drags;
        Spot release;
        int expectedCalls;
    };
    const Case cases[] = {
        {"press and release on the title", Title, {}, Title, 1},
        {"press on the title, drag out, release outside", Title, {BesideTitle}, BesideTitle, 0},
        {"press on the title, drag out of the table", Title, {OutsideTable}, OutsideTable, 0},
        {"press beside the title, drag onto it, release", BesideTitle, {Title}, Title, 1},
        {"out and back in before the release", Title, {BesideTitle, Title}, Title, 1},
        // The release position is not tested again: the last drag decides.
        {"release lands elsewhere after a drag onto the title",
         BesideTitle,
         {Title},
         BesideTitle,
         1},
        {"press beside the title and release there", BesideTitle, {}, BesideTitle, 0},
        {"drag across another row's title does not count",
         BesideTitle,
         {OtherRowTitle},
         OtherRowTitle,
         0},
    };
    // Row 0 is the caption row, so five rows give release rows 1 to 4, and rows 2 and 3 both have
    // a SELECT title.
    build(kReleaseColumns, 5);
    const auto where = [this](Spot spot) {
        switch (spot) {
        case Title:
            return inTitle(2);
        case BesideTitle:
            return besideTitle(2);
        case OtherRowTitle:
            return inTitle(3);
        case OutsideTable:
            // Right of the viewport and above it, so outside the table on both axes: a viewport
            // 300 wide gives (340, -30).
            return QPoint(table->viewport()->width() + 40, -30);
        }
        return QPoint();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The recorder keeps calls across the loop; without clearing, each case would also count
        // the calls of the cases before it.
        recorder.calls.clear();
        press(where(c.press));
        for (Spot spot : c.drags)
            drag(where(spot));
        release(where(c.release));
        // ASSERT rather than EXPECT, so a wrong count ends the case before calls[0] is read.
        ASSERT_EQ(recorder.calls.size(), c.expectedCalls);
        if (c.expectedCalls == 1) {
            EXPECT_EQ(recorder.calls[0].sender, table);
            EXPECT_EQ(recorder.calls[0].clickedRow, 2);
        }
    }
}

TEST_F(CellPress, HoveredTitleIsPressedThroughItsCopy) {
    // The pointer first hovers the title (the table then draws and tracks a
    // copy of the cell), so the copy must carry the action.
    build(kReleaseColumns, 4);
    hoverTo(inTitle(1));
    // Without a tracked copy, the press below would take the ordinary path and say nothing about
    // the copy's action.
    ASSERT_TRUE(table->iMouseCell());
    press(inTitle(1));
    release(inTitle(1));
    ASSERT_EQ(recorder.calls.size(), 1);
    EXPECT_EQ(recorder.calls[0].clickedRow, 1);
}

TEST_F(CellPress, PressThatIsAlreadyAReleaseSendsNothing) {
    build(kReleaseColumns, 3);
    VXButtonCell cell;
    cell.setTitle("SELECT");
    // The cell is built on its own, not taken from the table, but it still carries the table's
    // select action, so nothing sent below cannot be put down to a missing action.
    cell.setIInfoButtonAction(&VXTableView::selectPressed);
    const QRect frame = table->frameOfCellAtColumn(2, 1);
    const QMouseEvent releaseEvent(QEvent::MouseButtonRelease, QPointF(frame.center()),
                                   QPointF(table->viewport()->mapToGlobal(frame.center())),
                                   Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    // A release as the first event still makes trackMouse answer true and record the table as its
    // control view, but sends nothing and leaves no press held.
    EXPECT_TRUE(cell.trackMouse(releaseEvent, frame, table, true));
    EXPECT_TRUE(recorder.calls.isEmpty());
    EXPECT_FALSE(cell.iMouseDownInInfoButton());
    EXPECT_EQ(cell.controlView(), table);
}

TEST_F(CellPress, CellWithoutActionSendsNothingButEndsThePress) {
    source.action = nullptr;
    build(kReleaseColumns, 3);
    const QRect frame = table->frameOfCellAtColumn(2, 1);
    const QPoint inside = titleRect(1).center();
    // This cell is never given an action, like the table's cells once source.action is null.
    VXButtonCell cell;
    cell.setTitle("SELECT");
    const QMouseEvent pressEvent(QEvent::MouseButtonPress, QPointF(inside),
                                 QPointF(table->viewport()->mapToGlobal(inside)), Qt::LeftButton,
                                 Qt::LeftButton, Qt::NoModifier);
    cell.trackMouse(pressEvent, frame, table, true);
    // A press inside the title marks the press as held even with no action to send, and
    // stopTracking is what clears it.
    EXPECT_TRUE(cell.iMouseDownInInfoButton());
    cell.stopTracking();
    EXPECT_FALSE(cell.iMouseDownInInfoButton());

    // The same press and release through the table shows that a cell without an action ends the
    // press without reaching the controller.
    press(inside);
    release(inside);
    EXPECT_TRUE(recorder.calls.isEmpty());
}

TEST_F(CellPress, HeaderRowAndTextCellsDoNotTrackPresses) {
    build(kReleaseColumns, 3);
    // Arguments are column then row: column 2 of the caption row, then column 0 of release row 1.
    const QRect header = table->frameOfCellAtColumn(2, 0);
    press(header.center());
    release(header.center());
    const QRect text = table->frameOfCellAtColumn(0, 1);
    press(text.center());
    release(text.center());
    EXPECT_TRUE(recorder.calls.isEmpty());
    // The text cell's press still sets the clicked row to 1, so the table sees the press even
    // though the controller hears nothing.
    EXPECT_EQ(table->clickedRow(), 1);
}

TEST_F(CellPress, KeyboardActivatesTheCurrentRowsButton) {
    build(kReleaseColumns, 4);
    table->setFocus();
    // The current index is in the text column, yet Return sends row 3's action, so keyboard
    // activation goes by row, not by column.
    table->setCurrentIndex(table->model()->index(3, 0));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(table, &enter);
    ASSERT_EQ(recorder.calls.size(), 1);
    EXPECT_EQ(recorder.calls[0].clickedRow, 3);
}

// The rect is 30 by 40 from (10, 20): its left and top edges are inside, but x = 40 and y = 60,
// its right and bottom edges, are outside.
TEST(CellTitleArea, MouseInRectIsHalfOpen) {
    const QRectF rect(10, 20, 30, 40);
    EXPECT_TRUE(VXButtonCell::mouseInRect({10, 20}, rect));
    EXPECT_TRUE(VXButtonCell::mouseInRect({39.9, 59.9}, rect));
    EXPECT_FALSE(VXButtonCell::mouseInRect({40, 30}, rect));
    EXPECT_FALSE(VXButtonCell::mouseInRect({20, 60}, rect));
    EXPECT_FALSE(VXButtonCell::mouseInRect({9.9, 30}, rect));
}

TEST(CellTitleArea, InfoButtonAreaIsTheTitleRectAndFollowsAlignment) {
    VXButtonCell cell;
    cell.setTitle("SELECT");
    // The frame's centre x is 100 + 200 / 2 = 200. The centred title must share it, and after left
    // alignment it must start at x = 100.
    const QRect frame(100, 50, 200, 36);
    const QRect centred = cell.infoButtonRectForBounds(frame);
    EXPECT_EQ(centred, cell.titleRectForBounds(frame));
    EXPECT_TRUE(frame.contains(centred));
    EXPECT_LT(centred.width(), frame.width());
    EXPECT_EQ(centred.center().x(), frame.center().x());
    cell.setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    EXPECT_EQ(cell.infoButtonRectForBounds(frame).left(), frame.left());
}
