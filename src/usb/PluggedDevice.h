#pragma once

// One compatible device on the bus as CompatibleDeviceWatcher publishes it:
// its table entry completed with its bus number and address, and where to
// reach it. A device is told apart from another of the same product by its
// sysfs path, which stays the same while it is plugged in.

#include "usb/DeviceRecord.h"

#include <QMetaType>
#include <QString>

struct PluggedDevice {
    DeviceRecord record;
    QString sysPath;      // of the usb_device, e.g. "/sys/devices/.../1-1.2"
    QString portPath;     // the kernel's name of the device, e.g. "1-1.2"
    QString hidrawNode;   // "/dev/hidrawN" of a HID-protocol device, else empty
    QString serialNumber; // the USB serial string; empty when the device has none

    bool operator==(const PluggedDevice&) const = default;
};

Q_DECLARE_METATYPE(PluggedDevice)
