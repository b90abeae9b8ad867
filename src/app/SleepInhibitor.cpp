#include "app/SleepInhibitor.h"

#include "core/Logging.h"
#include "core/PropertyObserver.h"
#include "core/UiThreadHandOver.h"
#include "flash/dfu/VXFirmwareFlash.h"
#include "flash/hid/VXHIDUpdater.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {
const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kInterface = QStringLiteral("org.freedesktop.login1.Manager");
} // namespace

SleepInhibitor::SleepInhibitor(QObject* parent)
    : QObject(parent), handOver_(new UiThreadHandOver(this)) {
    followFlashes();
}

SleepInhibitor::SleepInhibitor(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), bus_(bus), handOver_(new UiThreadHandOver(this)) {
    followFlashes();
}

void SleepInhibitor::followFlashes() {
    // A flash worker may publish its status on its own thread: the end of a
    // flash is handed to this object's thread before anything changes here.
    observer_ = new PropertyObserver(
        [channel = handOver_->channel(), this](const QString&, QObject* worker,
                                               const QVariant& value) {
            const QString status = value.toString();
            const bool ended = status == VXFirmwareFlash::Status::FlashOK ||
                               status == VXFirmwareFlash::Status::FlashNOK ||
                               status == VXHIDUpdater::Status::FlashOK ||
                               status == VXHIDUpdater::Status::FlashNOK;
            if (!ended)
                return;
            const void* key = worker;
            channel->post([this, key] { flashEnded(key); });
        },
        this);
}

SleepInhibitor::~SleepInhibitor() {
    handOver_->close();
    // Closing the descriptor ends the lock.
}

void SleepInhibitor::holdDuring(QObject* flashWorker) {
    if (!flashWorker)
        return;
    const void* key = flashWorker;
    if (active_.contains(key))
        return;
    active_.insert(key);
    observer_->observe(flashWorker, "status");
    // A worker may be destroyed on another thread: only its address is used.
    connect(
        flashWorker, &QObject::destroyed, this, [this, key] { flashEnded(key); },
        Qt::QueuedConnection);
    acquire();
}

void SleepInhibitor::flashEnded(const void* key) {
    if (!active_.remove(key))
        return;
    if (active_.isEmpty())
        release();
}

void SleepInhibitor::acquire() {
    if (descriptor_.isValid() || requestPending_)
        return;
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
