/*
 * Both lookups open their own udev context, walk the devices of one subsystem through
 * forEachDevice, and fill in their result from inside the callback, reading values only from the
 * device nodes udev hands over.
 */
#include "usb/UsbDeviceLookup.h"

#include "usb/UdevDevices.h"
#include "usb/UdevRef.h"
#include "usb/UsbDeviceMatch.h"

#include <libudev.h>

#include <optional>

namespace vornix::usb {

QList<UsbDeviceLookup::BusAddress> UsbDeviceLookup::withIds(std::uint16_t vendorId,
                                                            std::uint16_t productId) {
    QList<BusAddress> found;
    // When no udev context can be made, the empty list is returned, the same as when no device has
    // the pair.
    const UdevRef<udev> context(udev_new());
    if (!context)
        return found;
    forEachDevice(context.get(), "usb", [&](udev_device* device) {
        // Interfaces share the subsystem "usb", so isUsbDevice keeps only the usb_device nodes.
        if (!isUsbDevice(device) || hexAttribute(device, "idVendor") != vendorId ||
            hexAttribute(device, "idProduct") != productId)
            return false;
        const std::optional<int> bus = decimalAttribute(device, "busnum");
        const std::optional<int> address = decimalAttribute(device, "devnum");
        // A device lacking busnum or devnum is left out rather than listed with a 0.
        if (bus && address)
            found.append({*bus, *address});
        return false;
    });
    return found;
}

UsbDeviceLookup::HidrawLookup UsbDeviceLookup::hidrawNodeOf(int busNumber, int devAddress) {
    // Starts as the failure answer, so every early return carries the problem, e.g. "the USB
    // device at bus 3, address 12 has no hidraw node".
    HidrawLookup found{
        QString(), QStringLiteral("the USB device at bus %1, address %2 has no hidraw node")
                       .arg(busNumber)
                       .arg(devAddress)};
    const UdevRef<udev> context(udev_new());
    // A bus number or address of 0 or below is refused before any scan.
    if (!context || busNumber <= 0 || devAddress <= 0)
        return found;
    // The first hidraw device below the usb_device, in the order udev lists
    // them; the bootloaders have a single HID interface.
    forEachDevice(context.get(), "hidraw", [&](udev_device* hidraw) {
        // Owned by `hidraw`: a parent is no reference of its own.
        udev_device* usb = udev_device_get_parent_with_subsystem_devtype(hidraw, "usb", "usb_device");
        const char* node = udev_device_get_devnode(hidraw);
        if (!usb || !node || decimalAttribute(usb, "busnum") != busNumber ||
            decimalAttribute(usb, "devnum") != devAddress)
            return false;
        // Replaces both fields, so a found node comes with an empty problem.
        found = {QString::fromLocal8Bit(node), QString()};
        return true;
    });
    return found;
}

} // namespace vornix::usb
