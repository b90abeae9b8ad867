#pragma once

// A private D-Bus daemon for a test, so that stand-ins for desktop services
// (logind, the notification service, the desktop portal) never meet the
// machine's own.

#include <QDeadlineTimer>
#include <QProcess>
#include <QString>

namespace vornix::testing {

// Starts a private dbus-daemon and returns the address it listens on, or an
// empty string. The daemon prints its address only once it is listening, as
// one line: the whole line is waited for, since the first read may bring
// only part of it.
inline QString startPrivateBus(QProcess& daemon, int limitMs = 10000) {
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--nofork"),
                  QStringLiteral("--print-address")});
    if (!daemon.waitForStarted())
        return {};
    const QDeadlineTimer deadline(limitMs);
    while (!daemon.canReadLine()) {
        if (daemon.state() != QProcess::Running || deadline.hasExpired())
            return {};
        daemon.waitForReadyRead(int(deadline.remainingTime()));
    }
    return QString::fromUtf8(daemon.readLine()).trimmed();
}

inline void stopPrivateBus(QProcess& daemon) {
    daemon.kill();
    daemon.waitForFinished();
}

} // namespace vornix::testing
