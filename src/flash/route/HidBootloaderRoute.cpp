/*
 * Adapts a VXHIDUpdater to a flash route. The factories create an updater for the device ids, and
 * optionally one path. Its progress and status signals are connected directly, so they run on the
 * updater's thread, and statusChanged turns each status into the route's events. Waiting and
 * holding questions look up the updater's path in HidFlashRun's process-wide claim set.
 */
#include "flash/route/HidBootloaderRoute.h"

#include "flash/hid/HidFlashRun.h"
#include "flash/route/VXHIDUpdater.h"

#include <QFile>

std::shared_ptr<HidBootloaderRoute> HidBootloaderRoute::forDevice(const DeviceRecord& device,
                                                                  const QUrl& payload) {
    return following(VXHIDUpdater::create(device.vendorId, device.productId, payload));
}

std::shared_ptr<HidBootloaderRoute>
HidBootloaderRoute::forDevicePath(const DeviceRecord& device, const QString& devicePath,
                                  const QUrl& payload) {
    return following(
        VXHIDUpdater::create(device.vendorId, device.productId, payload, devicePath));
}

std::shared_ptr<HidBootloaderRoute>
HidBootloaderRoute::following(std::shared_ptr<VXHIDUpdater> updater) {
    std::shared_ptr<HidBootloaderRoute> route(new HidBootloaderRoute(std::move(updater)));
    // The updater reports on its worker thread: each report is passed on
    // there and then (a direct connection), while the route lives.
    const std::weak_ptr<HidBootloaderRoute> weak = route;
    VXHIDUpdater* reporter = route->updater_.get();
    // The updater is also the context object, so the connection ends with it as well.
    route->connections_ << QObject::connect(
        reporter, &VXHIDUpdater::write_progressChanged, reporter,
        [weak](double value) {
            if (const std::shared_ptr<HidBootloaderRoute> self = weak.lock())
                if (const auto& progressed = self->events()->progressed)
                    progressed(value);
        },
        Qt::DirectConnection);
    route->connections_ << QObject::connect(
        reporter, &VXHIDUpdater::flashStatusChanged, reporter,
        [weak] {
            if (const std::shared_ptr<HidBootloaderRoute> self = weak.lock())
                self->statusChanged();
        },
        Qt::DirectConnection);
    return route;
}

HidBootloaderRoute::HidBootloaderRoute(std::shared_ptr<VXHIDUpdater> updater)
    : updater_(std::move(updater)) {}

HidBootloaderRoute::~HidBootloaderRoute() {
    // Disconnected here so that no lambda runs while the route is being destroyed.
    for (const QMetaObject::Connection& connection : connections_)
        QObject::disconnect(connection);
}

bool HidBootloaderRoute::waitForEarlierRun(int milliseconds) const {
    const QString path = updater_->devicePath();
    // Without a path, the route cannot tell which device the updater would open, so it waits for
    // every run in the process.
    if (path.isEmpty())
        return vornix::hid::HidFlashRun::waitUntilIdle(milliseconds);
    // QFile::encodeName turns the path into the byte string that the claim set compares against.
    return vornix::hid::HidFlashRun::waitUntilIdle(QFile::encodeName(path).toStdString(),
                                                   milliseconds);
}

bool HidBootloaderRoute::holdsDevice() const {
    const QString path = updater_->devicePath();
    if (path.isEmpty())
        return vornix::hid::HidFlashRun::active();
    return vornix::hid::HidFlashRun::active(QFile::encodeName(path).toStdString());
}

void HidBootloaderRoute::start() {
    updater_->startFlashingAsync();
}

void HidBootloaderRoute::statusChanged() {
    // One snapshot serves the whole report, so a follow() in the middle does not mix old and new
    // events.
    const std::shared_ptr<const Events> to = events();
    using Status = VXHIDUpdater::Status;
    switch (updater_->flashStatus()) {
    // Ready reports nothing.
    case Status::Ready:
        break;
    case Status::Running:
        if (to->running)
            to->running();
        break;
    // FlashOK always ends as Completed; this route never reports WrittenNotStarted.
    case Status::FlashOK:
        if (to->written)
            to->written();
        if (to->ended)
            to->ended(FlashOutcome{FlashOutcome::Kind::Completed, {}, {}});
        break;
    case Status::FlashNOK: {
        FlashOutcome outcome{FlashOutcome::Kind::Failed, {}, {}};
        // Without a last error, reason and detail stay empty, which means there is nothing more to
        // say than that the flash failed.
        if (const std::optional<VXError> error = updater_->lastError()) {
            outcome.reason = error->description;
            outcome.detail = error->context;
        }
        if (to->ended)
            to->ended(outcome);
        break;
    }
    }
}
