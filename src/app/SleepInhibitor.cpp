/*
 * Counts running flashes by token and holds one logind sleep inhibitor descriptor while any token
 * is active. hold() adds a token and calls acquire(), whose asynchronous Inhibit call is answered
 * in onInhibitReply(). The deleter of the returned shared_ptr posts flashEnded() through the
 * hand-over channel, and the last token to end calls release(). requestPending_ keeps a second
 * Inhibit call from going out while one is in flight, and a reply that arrives after every flash
 * has ended is dropped.
 */
#include "app/SleepInhibitor.h"

#include "core/Logging.h"
#include "core/UiThreadHandOver.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {
const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kInterface = QStringLiteral("org.freedesktop.login1.Manager");
} // namespace

SleepInhibitor::SleepInhibitor(QObject* parent)
    : QObject(parent), handOver_(new UiThreadHandOver(this)) {}

SleepInhibitor::SleepInhibitor(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), bus_(bus), handOver_(new UiThreadHandOver(this)) {}

SleepInhibitor::~SleepInhibitor() {
    handOver_->close();
    // Closing the descriptor ends the lock.
}

std::shared_ptr<void> SleepInhibitor::hold() {
    const quint64 token = ++lastToken_;
    active_.insert(token);
    acquire();
    // Let go of on any thread: the end is handed to this object's thread, and
    // dropped when the inhibitor has gone meanwhile.
    return std::shared_ptr<void>(nullptr, [channel = handOver_->channel(), this, token](void*) {
        channel->post([this, token] { flashEnded(token); });
    });
}

void SleepInhibitor::flashEnded(quint64 token) {
    if (!active_.remove(token))
        return;
    // Only the last flash releases the lock. With tokens 1 and 2 held, ending 1 keeps the
    // descriptor and ending 2 closes it.
    if (active_.isEmpty())
        release();
}

void SleepInhibitor::acquire() {
    if (descriptor_.isValid() || requestPending_)
        return;
    // The system bus is first connected here rather than in the constructor. A bus given to the
    // constructor is kept as it is.
    if (!bus_)
        bus_ = QDBusConnection::systemBus();
    if (!bus_->isConnected()) {
        vornix::logging::debugLog(
            vornixApp(),
            QStringLiteral(
                "No sleep inhibitor: the system bus is not reachable; flashing without one"));
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QStringLiteral("Vornix Firmware Updater")
         << tr("Writing firmware into a device") << QStringLiteral("block");
    // This is set before the call, so a hold() made while waiting for the reply sends no second
    // Inhibit. onInhibitReply clears it whether the call succeeds or fails.
    requestPending_ = true;
    auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* w) { onInhibitReply(w); });
}

void SleepInhibitor::onInhibitReply(QDBusPendingCallWatcher* watcher) {
    watcher->deleteLater();
    requestPending_ = false;
    QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
    if (reply.isError()) {
        vornix::logging::debugLog(vornixApp(),
                                  QStringLiteral("No sleep inhibitor: %1; flashing without one")
                                      .arg(reply.error().message()));
        return;
    }
    if (active_.isEmpty())
        return; // the flash ended meanwhile; dropping the reply closes the descriptor
    descriptor_ = reply.value();
    if (descriptor_.isValid()) {
        vornix::logging::debugLog(vornixApp(), QStringLiteral("Sleep inhibitor taken"));
        emit heldChanged(true);
    }
}

void SleepInhibitor::release() {
    if (!descriptor_.isValid())
        return;
    descriptor_ = QDBusUnixFileDescriptor();
    vornix::logging::debugLog(vornixApp(), QStringLiteral("Sleep inhibitor released"));
    emit heldChanged(false);
}
