#pragma once

// Watches the USB bus for the products of the compatible-device table
// (DeviceTable) and publishes the record of the one compatible device in use
// in `pluggedDevice`, or nothing when none is.
//
// The record is the product's table entry completed with the device's bus
// number and address. The first matching device wins; any other compatible
// device that arrives while a record is set is ignored for good, and only the
// removal of the device the record describes clears it.
//
// Devices come from libudev: an enumeration per table entry during
// addDevices(), then arrival and removal events from a udev monitor whose
// socket sits on a QSocketNotifier, so events arrive on the thread that owns
// this object (the UI thread) and an idle bus costs nothing.

#include <QObject>
#include <QList>
#include <QPair>
#include <QString>

#include "usb/DeviceRecord.h"
#include "usb/UdevRef.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class QSocketNotifier;

class VXDeviceDetect : public QObject {
    Q_OBJECT

public:
    explicit VXDeviceDetect(QObject* parent = nullptr);
    ~VXDeviceDetect() override;

    // One line of the run's debug log ("[DEBUG] text").
    void localLog(const QString& text);

    // Reads the device table, registers one watch per entry in table order
    // and publishes a compatible device that is already plugged in. Call once.
    void addDevices();

    // Watches one vendor/product pair: reports the devices of that pair that
    // are plugged in now, and from then on their arrivals and removals.
    void watchDeviceWithVendorID(int vendorId, int productId);

    // Arrival of devices of a watched pair: the first table entry that
    // matches a device becomes the record, unless a record is already set.
    void matchingDevicesAdded(std::span<udev_device* const> devices);
    // Removal of devices of a watched pair: clears the record once per device.
    void matchingDevicesRemoved(std::span<udev_device* const> devices);

    // The device table's hexadecimal ids ("04D8", "0x04d8", "#04D8").
    static std::uint32_t intFromHexString(const QString& text);
    // The text without any "\n"; carriage returns stay.
    static QString removeNewLine(const QString& text);

    // Records of every compatible device plugged in now, one per device, made
    // exactly as the published record would be. Leaves the published record
    // alone; for listings (the firmware tool's "devices").
    QList<DeviceRecord> pluggedCompatibleDevices();

    std::optional<DeviceRecord> pluggedDevice() const { return pluggedDevice_; }
    // Publishes pluggedDeviceChanged on every call, also when nothing
    // replaces nothing.
    void setPluggedDevice(const std::optional<DeviceRecord>& device);

    // The table entries, in table order, once addDevices has run.
    QList<DeviceRecord> compatibleDevices() const { return compatibleDevices_; }

signals:
    void pluggedDeviceChanged(const std::optional<DeviceRecord>& device);

private:
    struct Watch {
        int vendorId;
        int productId;
    };

    bool ensureUdev();
    void onMonitorReadable();
    // Devices of subsystem "usb", type "usb_device" with the pair, plugged now.
    std::vector<vornix::usb::UdevRef<udev_device>> enumerateDevices(std::optional<QPair<int, int>> pair);
    DeviceRecord makeRecord(const DeviceRecord& entry, udev_device* device);
    // The first entry that `device` matches, or -1. `requireNoRecord` applies
    // the one-device-at-a-time rule of the published record.
    int matchingEntry(udev_device* device, bool requireNoRecord);

    // Declared in the order they are made: the notifier, which watches the
    // monitor's socket, goes first, the udev context last.
    vornix::usb::UdevRef<udev> udev_;
    vornix::usb::UdevRef<udev_monitor> monitor_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::vector<Watch> watches_;
    QList<DeviceRecord> compatibleDevices_;
    std::optional<DeviceRecord> pluggedDevice_;
    // The sysfs path of the device the record describes: only its removal
    // clears the record, not that of another compatible device.
    QByteArray currentSyspath_;
};
