#pragma once

// Watches the USB bus for every device of the compatible-device table and
// publishes each one as it arrives and leaves, for flashing several devices
// at once. (VXDeviceDetect, beside it, publishes the one device the window
// uses; both match a device against the table by the same rules,
// UsbDeviceMatch.)
//
// A device is published when it can be reached: a HID-protocol device once
// its hidraw node exists (the hidraw child appears a moment after the
// usb_device), any other device as soon as its usb_device is there. It
// leaves when its usb_device goes, or when the hidraw node a HID device was
// published with goes; a device that comes back is a new arrival. Devices are
// told apart by their sysfs path, so two devices of one product are two
// entries, and the removal of one leaves the other.
//
// Devices come from libudev: an enumeration in start(), then the events of a
// udev monitor whose socket sits on a QSocketNotifier, so every signal is
// emitted on the thread that owns the watcher and an idle bus costs nothing.

#include "usb/DeviceRecord.h"
#include "usb/DeviceTable.h"
#include "usb/PluggedDevice.h"
#include "usb/UdevRef.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class QSocketNotifier;

class CompatibleDeviceWatcher : public QObject {
    Q_OBJECT

public:
    explicit CompatibleDeviceWatcher(const QList<DeviceRecord>& table = DeviceTable::read(),
                                     QObject* parent = nullptr);
    ~CompatibleDeviceWatcher() override;

    // Starts the monitor, then publishes every compatible device plugged in
    // now as an arrival (before returning), then watches. False when udev
    // cannot be reached: nothing is published then. Later calls do nothing
    // and return what the first one did.
    bool start();

    // The published devices, in the order they arrived.
    QList<PluggedDevice> devices() const;

    QList<DeviceRecord> table() const { return table_; }

signals:
    void deviceArrived(const PluggedDevice& device);
    // The device as it was published.
    void deviceLeft(const PluggedDevice& device);

private:
    // A compatible usb_device on the bus, published or waiting for its
    // hidraw node.
    struct Tracked {
        PluggedDevice device;
        QString hidrawSysPath; // of the hidraw child the node came from
        bool published = false;
        quint64 publishedAs = 0; // the arrival's number, for devices()
    };

    void onMonitorReadable();
    void enumerate(const char* subsystem);
    void usbDeviceAdded(udev_device* device);
    void usbDeviceRemoved(const QString& sysPath);
    void hidrawAdded(udev_device* hidraw);
    void hidrawRemoved(const QString& sysPath);
    void publish(const QString& sysPath);
    void withdraw(const Tracked& tracked);
    Tracked* find(const QString& sysPath);

    QList<DeviceRecord> table_;
    // Declared in the order they are made: the notifier, which watches the
    // monitor's socket, goes first, the udev context last.
    vornix::usb::UdevRef<udev> udev_;
    vornix::usb::UdevRef<udev_monitor> monitor_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::vector<Tracked> tracked_; // in the order the usb_devices arrived
    quint64 arrivals_ = 0;
    bool started_ = false;
    bool watching_ = false;
};
