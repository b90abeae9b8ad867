#pragma once

// A release-like table in a borderless window: a configurable number of rows
// and columns, a "btn" column of SELECT cells whose action (the table's
// selectPressed signal) lands on a recording receiver, and a pointer position
// the test sets instead of the desktop's.

#include "ui/VXButtonCell.h"
#include "ui/VXTableDataSource.h"
#include "ui/VXTableView.h"
#include "ui/VXWindow.h"

#include <QList>
#include <QObject>
#include <QPointF>

#include <gtest/gtest.h>

#include <memory>

class ActionRecorder : public QObject {
    Q_OBJECT
public:
    struct Call {
        QObject* sender;
        int clickedRow;
    };
    QList<Call> calls;

    void downloadFirmware(QObject* sender) {
        const auto* table = qobject_cast<VXTableView*>(sender);
        calls.append({sender, table ? table->clickedRow() : -2});
    }
};

// The pointer position is the test's, not the desktop's.
class TestTableView : public VXTableView {
public:
    using VXTableView::VXTableView;
    QPointF pointer{-100, -100};

protected:
    QPointF pointerLocation() const override { return pointer; }
};

class TestDataSource : public VXTableDataSource {
public:
    int rows = 5;
    VXTableView::InfoButtonAction action = &VXTableView::selectPressed;
    int cellsMade = 0;

    int numberOfRowsInTableView(VXTableView*) override { return rows; }
    QVariant objectValueForTableColumn(VXTableView* table, int column, int row) override;
    std::shared_ptr<VXCell> dataCellForTableColumn(VXTableView* table, int column,
                                                   int row) override;
};

class TableFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Builds the table with these columns and rows and shows the window.
    void build(const QStringList& columns, int rows, QSize tableSize = {420, 200});

    QRect titleRect(int row) const; // the SELECT title of a row (viewport coordinates)
    QPoint inTitle(int row) const { return titleRect(row).center(); }
    // A point in the SELECT cell but outside its title.
    QPoint besideTitle(int row) const;
    int buttonColumn() const { return int(table->columnIdentifiers().indexOf("btn")); }
    QList<int> regionRows() const;

    void press(QPoint at);
    void drag(QPoint to);
    void release(QPoint at);
    void hoverTo(QPoint at);

    std::unique_ptr<VXWindow> window;
    TestTableView* table = nullptr;
    TestDataSource source;
    ActionRecorder recorder;
};
