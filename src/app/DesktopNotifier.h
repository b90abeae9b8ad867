#pragma once

// Tells the desktop how a flash ended when the user is looking elsewhere: a
// notification through org.freedesktop.Notifications on the session bus,
// under the updater's name and icon. A later notification replaces the one
// before it.
//
// Sending never waits for the notification service. Where none runs (no
// session bus, nobody owns the name) nothing else happens: the debug log says
// so and the window goes on as it is.

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <optional>

class QDBusPendingCallWatcher;

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    // Uses the session bus, connected at the first notification, where one
    // runs (SessionBus.h).
    explicit DesktopNotifier(QObject* parent = nullptr);
    // Uses the notification service reachable on `bus` (tests use a private
    // bus).
    explicit DesktopNotifier(const QDBusConnection& bus, QObject* parent = nullptr);

    void setBus(const QDBusConnection& bus) { bus_ = bus; }

    // Sends a notification and returns at once.
    void notify(const QString& summary, const QString& body);

signals:
    // The service answered a notification: with its id, or not at all
    // (delivered false).
    void answered(bool delivered);

private:
    void onReply(QDBusPendingCallWatcher* watcher);

    std::optional<QDBusConnection> bus_;
    uint lastId_ = 0;
};
