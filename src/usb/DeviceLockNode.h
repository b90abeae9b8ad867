#pragma once

// The device node a USB device's lock is taken on: the node its writer opens,
// which the updater's udev rules give the user at the seat. A device with a
// hidraw node is written through it (hidapi), and its rule opens only the
// hidraw nodes, so the lowest-numbered hidraw node below the usb_device is
// the one; any other device is written through its usbfs node
// (/dev/bus/usb/BBB/DDD, the programmer tools). Whether the device is named
// by its bus and address or by one of its hidraw nodes, the same node comes
// out, so that every way in to one device meets on one lock.

#include <QString>

namespace vornix::usb {

class DeviceLockNode {
public:
    struct Lookup {
        QString port;    // e.g. "1-1.2"; empty when the device was not found
        QString node;    // e.g. "/dev/hidraw3"; empty when the device was not found
        QString problem; // why not, when node is empty: detail for a refusal (English)
    };

    // The usb_device with this bus number and device address.
    static Lookup forBusAddress(int busNumber, int devAddress);
    // The usb_device a hidraw node (e.g. "/dev/hidraw3") belongs to.
    static Lookup forHidraw(const QString& node);
};

} // namespace vornix::usb
