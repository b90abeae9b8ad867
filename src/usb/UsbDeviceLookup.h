#pragma once

// Finds USB devices in sysfs through libudev, for the flashes that must name
// the one device they lock and write: the usb_devices with a vendor/product
// pair, and the hidraw node of the usb_device at a bus number and address
// (the node hidapi opens, so that the HID route writes the device whose lock
// was taken and not merely the first one with its ids).

#include <QList>
#include <QString>

#include <cstdint>

namespace vornix::usb {

class UsbDeviceLookup {
public:
    struct BusAddress {
        int busNumber = 0;
        int devAddress = 0;
        bool operator==(const BusAddress&) const = default;
    };

    struct HidrawLookup {
        QString node;    // e.g. "/dev/hidraw3"; empty when not found
        QString problem; // why not, when node is empty: detail for a refusal (English)
    };

    // Every usb_device with the pair, in the order udev lists them; the
    // device's own attributes count, never a parent hub's.
    static QList<BusAddress> withIds(std::uint16_t vendorId, std::uint16_t productId);

    // The hidraw node of a HID interface of the usb_device at the bus number
    // and address (the first udev lists).
    static HidrawLookup hidrawNodeOf(int busNumber, int devAddress);
};

} // namespace vornix::usb
