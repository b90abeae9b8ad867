/*
 * Provides the fixture behind the table tests. TestDataSource fills each column with
 * "identifier:row" text and, in the "btn" column from row 1 on, makes a fresh SELECT button cell
 * wired to its configured action. build lays a TestTableView into the window, connects its
 * selectPressed signal to the recorder, splits the width evenly among the columns and shows the
 * window. The geometry helpers locate the button cells, and the mouse helpers send synthetic
 * events to the table's viewport. build must run after SetUp and before any helper that reads
 * table.
 */
#include "TableFixture.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>

// The "btn" column gets an empty value, so the cell shows only its title. Other columns get text
// such as "rdate:3" for column "rdate", row 3, which the keyboard tests expect in accessible
// names.
QVariant TestDataSource::objectValueForTableColumn(VXTableView* table, int column, int row) {
    const QString id = table->columnIdentifier(column);
    if (id == "btn")
        return {};
    return QStringLiteral("%1:%2").arg(id).arg(row);
}

std::shared_ptr<VXCell> TestDataSource::dataCellForTableColumn(VXTableView* table, int column,
                                                               int row) {
    // Row 0 is the caption row, so it falls back to the base cell even in the button column. Every
    // call for another row makes a new cell and counts it in cellsMade.
    if (row != 0 && table->columnIdentifier(column) == "btn") {
        ++cellsMade;
        auto cell = std::make_shared<VXButtonCell>();
        cell->setTitle("SELECT");
        cell->setIInfoButtonAction(action);
        return cell;
    }
    return VXTableDataSource::dataCellForTableColumn(table, column, row);
}

void TableFixture::SetUp() {
    window = std::make_unique<VXWindow>();
}

void TableFixture::TearDown() {
    window.reset();
}

void TableFixture::build(const QStringList& columns, int rows, QSize tableSize) {
    source.rows = rows;
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    table = new TestTableView(window.get());
    QObject::connect(table, &VXTableView::selectPressed, &recorder, &ActionRecorder::downloadFirmware);
    layout->addWidget(table);
    table->setColumnIdentifiers(columns);
    table->setDataSource(&source);
    // Integer division splits the width: three columns at 420 pixels give 140 each, and four give
    // 105.
    for (int c = 0; c < columns.size(); ++c)
        table->setColumnWidth(c, tableSize.width() / int(columns.size()));
    window->resize(tableSize);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // The regions are rebuilt only once the window is exposed, when the cell frames have their
    // shown geometry.
    table->updateTrackingAreas();
}

QRect TableFixture::titleRect(int row) const {
    // A throwaway cell with the same title computes the title rectangle inside the cell frame
    // without touching the table's own cells.
    VXButtonCell probe;
    probe.setTitle("SELECT");
    return probe.infoButtonRectForBounds(table->frameOfCellAtColumn(buttonColumn(), row));
}

QPoint TableFixture::besideTitle(int row) const {
    const QRect frame = table->frameOfCellAtColumn(buttonColumn(), row);
    // Two pixels in from the cell's left edge at mid-height lies in the cell but to the left of
    // its centred title.
    return {frame.left() + 2, frame.center().y()};
}

QList<int> TableFixture::regionRows() const {
    QList<int> rows;
    // Only areas that carry a "Row" key count, so areas added by others, such as a test's
    // "Purpose" area, are ignored. The order follows trackingAreas().
    for (const VXTrackingArea& area : table->trackingAreas())
        if (area.userInfo.contains("Row"))
            rows.append(area.userInfo.value("Row").toInt());
    return rows;
}

namespace {
void send(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button,
          Qt::MouseButtons buttons) {
    // The local point is in viewport coordinates, and the global point is mapped from it, so
    // handlers that read either one agree.
    QMouseEvent event(type, QPointF(at), QPointF(target->mapToGlobal(at)), button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}
} // namespace

void TableFixture::press(QPoint at) {
    send(table->viewport(), QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
}

void TableFixture::drag(QPoint to) {
    // A move with the left button held, as during a drag. hoverTo sends the same move with no
    // button held.
    send(table->viewport(), QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
}

void TableFixture::release(QPoint at) {
    send(table->viewport(), QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

void TableFixture::hoverTo(QPoint at) {
    send(table->viewport(), QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
}
