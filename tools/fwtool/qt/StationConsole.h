#pragma once

// What `vornix-fwtool station` shows while it works. On a terminal: a table
// with a line per run (number, port, product, bus and address, phase,
// progress, result) redrawn in place at most ten times a second, with the
// program's messages printed above it. Otherwise: plain lines, one per event
// (taken up, writing, every quarter of the image, written, result), for logs
// and scripts.

#include "station/FlashStation.h"

#include <QMutex>
#include <QSet>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <cstdio>

namespace vornix::fwtool {

class StationConsole : public QObject {
    Q_OBJECT

public:
    StationConsole(const FlashStation& station, bool liveTable, std::FILE* out);
    ~StationConsole() override;

    bool isLiveTable() const { return liveTable_; }
    // A line from anywhere in the program, from any thread: printed above the
    // table at its next drawing, or at once on stderr without a table.
    void message(const QString& line);
    // A line of the station itself (start, stopping, summary).
    void note(const QString& line);
    // Draws the table one last time and leaves the cursor below it.
    void finish();
    // "2 succeeded, 1 failed, 0 skipped": the runs' results so far.
    QString tally() const;

private:
    void runChanged(int index);
    void deviceNotTaken(const PluggedDevice& device, const QString& why);
    void draw();
    QString tableLine(const StationRun& run) const;
    QString summaryLine() const;
    int terminalWidth() const;

    const FlashStation& station_;
    const bool liveTable_;
    std::FILE* out_;
    QTimer redraw_;
    bool dirty_ = false;
    int drawnLines_ = 0;
    QStringList notes_; // of the station, printed above the table
    QSet<int> endsNoted_; // runs whose failure is among the notes
    QMutex messagesMutex_;
    QStringList messages_; // from any thread, printed above the table
    // Plain lines: the last phase and quarter printed of each run.
    std::vector<std::pair<StationRun::Phase, int>> printed_;
};

} // namespace vornix::fwtool
