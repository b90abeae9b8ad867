#include "usb/UsbDeviceLookup.h"

#include "usb/UdevRef.h"
#include "usb/UdevValues.h"

#include <libudev.h>

#include <cstring>
#include <optional>

namespace vornix::usb {

namespace {

std::optional<int> decimalAttribute(udev_device* device, const char* name) {
    const char* text = udev_device_get_sysattr_value(device, name);
    return text ? parseDecimalValue(text) : std::nullopt;
}

std::optional<std::uint32_t> hexAttribute(udev_device* device, const char* name) {
    const char* text = udev_device_get_sysattr_value(device, name);
    return text ? parseSysfsHexId(text) : std::nullopt;
}

bool isUsbDevice(udev_device* device) {
    const char* type = udev_device_get_devtype(device);
    return type && std::strcmp(type, "usb_device") == 0;
}

// Calls `visit` with each device of `subsystem` until it returns true.
template <class Visit> void forEachDevice(udev* context, const char* subsystem, Visit visit) {
    const UdevRef<udev_enumerate> enumerate(udev_enumerate_new(context));
    if (!enumerate)
        return;
    udev_enumerate_add_match_subsystem(enumerate.get(), subsystem);
    udev_enumerate_scan_devices(enumerate.get());
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        const UdevRef<udev_device> device(
            udev_device_new_from_syspath(context, udev_list_entry_get_name(entry)));
        if (device && visit(device.get()))
            return;
    }
}

} // namespace

QList<UsbDeviceLookup::BusAddress> UsbDeviceLookup::withIds(std::uint16_t vendorId,
                                                            std::uint16_t productId) {
    QList<BusAddress> found;
    const UdevRef<udev> context(udev_new());
    if (!context)
        return found;
    forEachDevice(context.get(), "usb", [&](udev_device* device) {
        if (!isUsbDevice(device) || hexAttribute(device, "idVendor") != vendorId ||
            hexAttribute(device, "idProduct") != productId)
            return false;
        const std::optional<int> bus = decimalAttribute(device, "busnum");
        const std::optional<int> address = decimalAttribute(device, "devnum");
        if (bus && address)
            found.append({*bus, *address});
        return false;
    });
    return found;
}

UsbDeviceLookup::HidrawLookup UsbDeviceLookup::hidrawNodeOf(int busNumber, int devAddress) {
    HidrawLookup found{
        QString(), QStringLiteral("the USB device at bus %1, address %2 has no hidraw node")
                       .arg(busNumber)
                       .arg(devAddress)};
    const UdevRef<udev> context(udev_new());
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
        found = {QString::fromLocal8Bit(node), QString()};
        return true;
    });
    return found;
}

} // namespace vornix::usb
