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
// only part of it. With `configFile`, the daemon reads that configuration
// instead of the session bus's (a bus that starts services from a directory
// of the test's own: sessionConfigWithServices()).
inline QString startPrivateBus(QProcess& daemon, int limitMs = 10000,
                               const QString& configFile = {}) {
    daemon.start(QStringLiteral("dbus-daemon"),
                 {configFile.isEmpty() ? QStringLiteral("--session")
                                       : QStringLiteral("--config-file=") + configFile,
                  QStringLiteral("--nofork"), QStringLiteral("--print-address")});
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

// A session bus's configuration whose services are started on demand from
// the .service files in `serviceDirectory` only.
inline QByteArray sessionConfigWithServices(const QString& serviceDirectory) {
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:tmpdir=/tmp</listen>\n"
           "  <servicedir>" +
           serviceDirectory.toUtf8() +
           "</servicedir>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

inline void stopPrivateBus(QProcess& daemon) {
    daemon.kill();
    daemon.waitForFinished();
}

} // namespace vornix::testing
