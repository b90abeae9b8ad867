#pragma once

// The user's session bus where one is running. Without an address in the
// environment or the bus socket in the runtime directory there is none: the
// result is then a connection that is not connected, rather than a bus
// started on the spot (libdbus would autolaunch one) for nobody to listen on.

#include <QDBusConnection>
#include <QFileInfo>
#include <QString>

inline QDBusConnection reachableSessionBus() {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (runtime.isEmpty() || !QFileInfo::exists(runtime + QStringLiteral("/bus")))
            return QDBusConnection(QStringLiteral("vornix-no-session-bus"));
    }
    return QDBusConnection::sessionBus();
}
