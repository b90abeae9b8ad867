/*
 * One deleter overload per libudev type, so UdevRef<T> calls the matching *_unref by overload
 * resolution.
 */
#include "usb/UdevRef.h"

#include <libudev.h>

namespace vornix::usb {

void UdevUnref::operator()(udev* context) const {
    udev_unref(context);
}

void UdevUnref::operator()(udev_device* device) const {
    udev_device_unref(device);
}

void UdevUnref::operator()(udev_enumerate* enumerate) const {
    udev_enumerate_unref(enumerate);
}

void UdevUnref::operator()(udev_monitor* monitor) const {
    udev_monitor_unref(monitor);
}

} // namespace vornix::usb
