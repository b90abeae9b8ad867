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
//
// The file holds whole lines only: a line the disk did not take whole is cut
// off again, or the next run's line would be glued to its half and a reader
// of JSON lines would lose both.

#include "formats/FileDescriptor.h"
#include "station/StationRun.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

class StationReport {
public:
    // The line of a run, with its newline.
    static QByteArray line(const StationRun& run);

    StationReport() = default;
    StationReport(const StationReport&) = delete;
    StationReport& operator=(const StationReport&) = delete;

    // Opens `path` to append to it, creating it (mode 0644 less the umask)
    // when missing. False, with error(), when it cannot be, or is not a
    // regular file: a link at `path` is not followed, and a FIFO or a device
    // is refused without waiting on it.
    bool open(const QString& path);
    bool isOpen() const { return fd_.isValid(); }
    // Appends the run's line in one write and flushes it to the disk. False,
    // with error(), when it was not written whole; what went in of it is
    // cut off again.
    bool append(const StationRun& run);
    QString error() const { return error_; }

private:
    QString cutOff(ssize_t written);

    FileDescriptor fd_;
    QString path_;
    QString error_;
};
