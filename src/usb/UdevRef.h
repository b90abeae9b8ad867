#pragma once

// Owners for libudev references. Each object libudev hands out carries one
// reference that its *_unref function gives back; a UdevRef gives it back
// when it goes out of scope, so no early return leaks one or drops it twice.
// Only forward declarations are needed here, so headers that hold a UdevRef
// do not pull in libudev.h.

#include <memory>

struct udev;
struct udev_device;
struct udev_enumerate;
struct udev_monitor;

namespace vornix::usb {

struct UdevUnref {
    void operator()(udev* context) const;
    void operator()(udev_device* device) const;
    void operator()(udev_enumerate* enumerate) const;
    void operator()(udev_monitor* monitor) const;
};

template <class T>
using UdevRef = std::unique_ptr<T, UdevUnref>;

} // namespace vornix::usb
