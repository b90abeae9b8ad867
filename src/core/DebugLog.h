#pragma once

// The run's in-memory debug log. Lines are "[DEBUG] message\n", kept in
// arrival order and never trimmed; it reaches a file only when a programmer
// tool run fails. Workers log through vornix::logging::debugLog() (Logging.h),
// whose message handler appends here; the application delegate exposes the
// same text as its globalLogString.
//
// Lines may come from any thread; they are appended under a lock so that
// none is lost or torn.

#include <QMutex>
#include <QString>

class DebugLog {
public:
    // Called by the message handler only.
    static void append(const QString& message);
    static QString globalLogString();
    // For tests: start a fresh log.
    static void clear();

private:
    static QMutex mutex_;
    static QString text_;
};
