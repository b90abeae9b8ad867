#pragma once

// The route of a device with the HID bootloader: VXHIDUpdater writes the
// image on a worker thread of its own, which reports here. The flash is over
// as soon as the image is verified (or the write failed); after a failure the
// worker closes the device only once `ended` has returned.

#include "flash/route/FlashRoute.h"

#include <QList>
#include <QMetaObject>

class VXHIDUpdater;

class HidBootloaderRoute : public FlashRoute,
                           public std::enable_shared_from_this<HidBootloaderRoute> {
public:
    // The updater reports a percentage.
    static constexpr double kFullScale = 100.0;

    // The updater for the device's vendor and product ids: the first device
    // with them (the window's).
    static std::shared_ptr<HidBootloaderRoute> forDevice(const DeviceRecord& device,
                                                         const QUrl& payload);
    // The updater for exactly the device at `devicePath` (its hidraw node as
    // hidapi names it), for flashing several devices side by side.
    static std::shared_ptr<HidBootloaderRoute> forDevicePath(const DeviceRecord& device,
                                                             const QString& devicePath,
                                                             const QUrl& payload);
    // Follows `updater`.
    static std::shared_ptr<HidBootloaderRoute> following(std::shared_ptr<VXHIDUpdater> updater);
    // A run still going keeps its updater alive on its own thread and reports
    // to no one.
    ~HidBootloaderRoute() override;

    const std::shared_ptr<VXHIDUpdater>& updater() const { return updater_; }

    Kind kind() const override { return Kind::HidBootloader; }
    double fullScale() const override { return kFullScale; }
    bool reportsFromWorkerThread() const override { return true; }
    // A route for a path waits for and reports the runs on that device; one
    // by ids, for any run in the process.
    bool waitForEarlierRun(int milliseconds) const override;
    bool holdsDevice() const override;
    void start() override;

private:
    explicit HidBootloaderRoute(std::shared_ptr<VXHIDUpdater> updater);
    void statusChanged();

    std::shared_ptr<VXHIDUpdater> updater_;
    QList<QMetaObject::Connection> connections_;
};
