#pragma once

// Keeps the computer awake while firmware is being written: a suspend in the
// middle of a flash leaves the device with half an image. While at least one
// flash runs, a logind inhibitor lock (org.freedesktop.login1.Manager.Inhibit,
// what "sleep", mode "block") is held; logind keeps the lock for as long as
// the file descriptor it returned stays open, so the lock ends by closing it.
//
// The request is asynchronous, so the event loop never waits for logind. Where
// no logind is reachable (no system bus, a container, another init system)
// the flash goes on without a lock and the debug log says so.
//
// Each flash holds a token from hold() for as long as it writes. A token may
// be let go of on any thread; the inhibitor's own state is only touched on
// the thread it lives on.

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

class QDBusPendingCallWatcher;
class UiThreadHandOver;

class SleepInhibitor : public QObject {
    Q_OBJECT
public:
    // Asks logind on the system bus, connected at the first flash: a
    // session that never flashes never connects to it.
    explicit SleepInhibitor(QObject* parent = nullptr);
    // Asks the logind service reachable on `bus` (tests use a private bus).
    explicit SleepInhibitor(const QDBusConnection& bus, QObject* parent = nullptr);
    ~SleepInhibitor() override;

    // Holds the lock until the token returned is let go of (and no other
    // token is held). Call on the inhibitor's thread.
    std::shared_ptr<void> hold();

    // Flashes being followed now.
    int activeFlashes() const { return int(active_.size()); }
    // True while logind's descriptor is held.
    bool isHeld() const { return descriptor_.isValid(); }

signals:
    // The lock was taken (true) or given back (false).
    void heldChanged(bool held);

private:
    void flashEnded(quint64 token);
    void acquire();
    void release();
    void onInhibitReply(QDBusPendingCallWatcher* watcher);

    std::optional<QDBusConnection> bus_;
    UiThreadHandOver* handOver_;
    QSet<quint64> active_;
    quint64 lastToken_ = 0;
    QDBusUnixFileDescriptor descriptor_;
    bool requestPending_ = false;
};
