// The release table under the keyboard, as a screen reader follows it: the
// keyboard goes from release to release, never to the caption row; the
// table's accessible focus is the release's button, named with the
// release's texts (version and date) and focused; Return or Space presses
// it. (The focus reports themselves travel only through a live platform
// bridge: the Orca scenario of tests/a11y hears them.)

#include "TableFixture.h"

#include <QAccessible>
#include <QApplication>
#include <QTest>

namespace {
const QStringList kReleaseColumns{"version", "rdate", "btn"};
} // namespace

class TableKeyboard : public TableFixture {
protected:
    // Builds the table and gives it the keyboard focus as Tab would.
    void enter(int rows) {
        build(kReleaseColumns, rows);
        QApplication::setActiveWindow(window.get());
        table->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(table->hasFocus());
    }
    // The keyboard is on this row's button, and assistive technology is told so.
    void expectOn(int row) {
        EXPECT_EQ(table->currentIndex().row(), row);
        EXPECT_EQ(table->currentIndex().column(), 2);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(table);
        ASSERT_NE(iface, nullptr);
        QAccessibleInterface* focus = iface->focusChild();
        ASSERT_NE(focus, nullptr);
        EXPECT_EQ(focus, iface->tableInterface()->cellAt(row, 2));
        EXPECT_EQ(focus->role(), QAccessible::Button);
        EXPECT_EQ(focus->text(QAccessible::Name),
                  QStringLiteral("SELECT version:%1, rdate:%1").arg(row));
        EXPECT_TRUE(focus->state().focused);
    }
};

TEST_F(TableKeyboard, ArrowKeysGoFromReleaseToRelease) {
    enter(4); // the caption row and three releases
    // Entering lands on the first release, never on the caption row.
    expectOn(1);

    struct Step {
        Qt::Key key;
        int row; // where the keyboard is afterwards
    };
    const Step steps[] = {
        {Qt::Key_Down, 2}, {Qt::Key_Down, 3},  {Qt::Key_Down, 3}, // stays on the last
        {Qt::Key_Up, 2},   {Qt::Key_Up, 1},    {Qt::Key_Up, 1},   // the caption row is passed over
        {Qt::Key_Left, 1}, {Qt::Key_Right, 1}, {Qt::Key_PageDown, 3}, {Qt::Key_PageUp, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message()
                     << "key " << QKeySequence(step.key).toString().toStdString());
        QTest::keyClick(table, step.key);
        expectOn(step.row);
    }
    // The other cells of a release row are named by their own text.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(table);
    EXPECT_EQ(iface->tableInterface()->cellAt(1, 1)->text(QAccessible::Name), "rdate:1");
    EXPECT_FALSE(iface->tableInterface()->cellAt(1, 1)->state().focused);
}

TEST_F(TableKeyboard, ReturnAndSpacePressTheReleaseTheKeyboardIsOn) {
    enter(4);
    QTest::keyClick(table, Qt::Key_Down);
    QTest::keyClick(table, Qt::Key_Return);
    QTest::keyClick(table, Qt::Key_Down);
    QTest::keyClick(table, Qt::Key_Space);
    ASSERT_EQ(recorder.calls.size(), 2);
    EXPECT_EQ(recorder.calls[0].clickedRow, 2);
    EXPECT_EQ(recorder.calls[1].clickedRow, 3);
}

TEST_F(TableKeyboard, ATableWithoutReleasesHasNoFocusedCell) {
    enter(1); // the caption row only
    QTest::keyClick(table, Qt::Key_Down);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(table);
    QAccessibleInterface* focus = iface->focusChild();
    EXPECT_TRUE(!focus || !focus->state().focused);
    QTest::keyClick(table, Qt::Key_Space);
    EXPECT_TRUE(recorder.calls.isEmpty());
}
