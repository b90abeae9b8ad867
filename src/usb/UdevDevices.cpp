/*
 * Thin helpers over libudev. The attribute readers parse the raw sysattr text with the UdevValues
 * parsers, and forEachDevice wraps an enumeration so that each listed device is owned only for the
 * length of its visit.
 */
#include "usb/UdevDevices.h"

#include "usb/UdevRef.h"
#include "usb/UdevValues.h"

#include <libudev.h>

namespace vornix::usb {

std::optional<std::uint32_t> hexAttribute(udev_device* device, const char* name) {
    const char* text = udev_device_get_sysattr_value(device, name);
    return text ? parseSysfsHexId(text) : std::nullopt;
}

std::optional<int> decimalAttribute(udev_device* device, const char* name) {
    const char* text = udev_device_get_sysattr_value(device, name);
    return text ? parseDecimalValue(text) : std::nullopt;
}

bool forEachDevice(udev* context, const char* subsystem,
                   const std::function<bool(udev_device*)>& visit) {
    const UdevRef<udev_enumerate> enumerate(udev_enumerate_new(context));
    if (!enumerate)
        return false;
    udev_enumerate_add_match_subsystem(enumerate.get(), subsystem);
    udev_enumerate_scan_devices(enumerate.get());
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        // The device is unreferenced at the end of each pass, so visit must not keep it, or
        // anything borrowed from it, past its call.
        const UdevRef<udev_device> device(
            udev_device_new_from_syspath(context, udev_list_entry_get_name(entry)));
        // A syspath that gives no device is skipped, and the scan goes on.
        if (device && visit(device.get()))
            return true;
    }
    return false;
}

} // namespace vornix::usb
