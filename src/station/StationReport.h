#pragma once

// The station's record of its runs: a file of JSON lines, one object a run,
// appended as each run ends, so that what was written before the station (or
// the machine) stopped is never lost and a report of an earlier session is
// kept. A line:
//
//   {"product":"...","port":"1-1","bus":1,"address":3,"serial":"...",
//    "version":"2.0","start":"2026-12-13T15:04:05.123Z","end":"...",
//    "result":"succeeded","reason":""}
//
// "serial" is empty for a device without a USB serial number, "version" for a
// run that wrote nothing; "result" is one of StationRun::resultName().

#include "station/StationRun.h"

#include <QByteArray>
#include <QString>

class StationReport {
public:
    // The line of a run, with its newline.
    static QByteArray line(const StationRun& run);

    StationReport() = default;
    ~StationReport();
    StationReport(const StationReport&) = delete;
    StationReport& operator=(const StationReport&) = delete;

    // Opens `path` to append to it, creating it (mode 0644 less the umask)
    // when missing. False, with error(), when it cannot be.
    bool open(const QString& path);
    bool isOpen() const { return fd_ >= 0; }
    // Appends the run's line in one write and flushes it to the disk. False,
    // with error(), when it was not written whole.
    bool append(const StationRun& run);
    QString error() const { return error_; }

private:
    int fd_ = -1;
    QString path_;
    QString error_;
};
