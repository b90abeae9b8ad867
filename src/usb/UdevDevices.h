#pragma once

// Reading devices through libudev, as every part of this layer does: a
// device's sysfs attributes as the numbers they hold, and the devices of a
// subsystem one after another. Values come from the given device's own node,
// never from an ancestor's.

#include <cstdint>
#include <functional>
#include <optional>

struct udev;
struct udev_device;

namespace vornix::usb {

// A hexadecimal sysfs attribute such as idVendor ("03eb"); nothing when the
// device has none or it is malformed.
std::optional<std::uint32_t> hexAttribute(udev_device* device, const char* name);

// A decimal sysfs attribute such as busnum ("3"); nothing when the device has
// none or it is malformed.
std::optional<int> decimalAttribute(udev_device* device, const char* name);

// Calls `visit` with each device of `subsystem` that udev lists now, until it
// returns true; whether one did. A device that cannot be read is passed over.
bool forEachDevice(udev* context, const char* subsystem,
                   const std::function<bool(udev_device*)>& visit);

} // namespace vornix::usb
