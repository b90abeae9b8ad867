/*
 * Sends org.freedesktop.Notifications Notify calls without waiting and reports each outcome
 * through answered. notify settles on a bus, gives up at once with answered(false) when it is not
 * connected, and otherwise hands the pending reply to onReply through a watcher; onReply keeps the
 * id the service returned, and the next notify passes it back so the earlier notification is
 * replaced.
 */
#include "app/DesktopNotifier.h"

#include "app/SessionBus.h"
#include "core/Logging.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kAppName = QStringLiteral("Vornix Firmware Updater");
const QString kAppIcon = QStringLiteral("com.vornix.Updater");
// How long the bus may take to answer before the notification counts as lost.
constexpr int kReplyTimeoutMs = 10000;
} // namespace

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent) {}

DesktopNotifier::DesktopNotifier(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), bus_(bus) {}

void DesktopNotifier::notify(const QString& summary, const QString& body) {
    // Only the default constructor leaves the bus unset; the bus found here is kept, so later
    // notifications reuse it.
    if (!bus_)
        bus_ = reachableSessionBus();
    if (!bus_->isConnected()) {
        vornix::logging::debugLog(
            vornixApp(), QStringLiteral("No desktop notification: the session bus is not reachable"));
        // Emitted before notify returns, so listeners must be connected beforehand.
        emit answered(false);
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    const QVariantMap hints{
        {QStringLiteral("desktop-entry"), kAppIcon},
        {QStringLiteral("urgency"), QVariant::fromValue(uchar(1))},
    };
    // Notify's argument order is app name, id to replace, icon, summary, body, actions, hints and
    // expiry; an id of 0 asks for a new notification and -1 leaves the expiry to the server.
    call << kAppName << lastId_ << kAppIcon << summary << body << QStringList() << hints
         << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(call, kReplyTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* w) { onReply(w); });
}

void DesktopNotifier::onReply(QDBusPendingCallWatcher* watcher) {
    watcher->deleteLater();
    QDBusPendingReply<uint> reply = *watcher;
    if (reply.isError()) {
        vornix::logging::debugLog(
            vornixApp(),
            QStringLiteral("No desktop notification: %1").arg(reply.error().message()));
        emit answered(false);
        return;
    }
    // Remembered so the next notification replaces this one.
    lastId_ = reply.value();
    emit answered(true);
}
