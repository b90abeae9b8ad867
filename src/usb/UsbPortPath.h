#pragma once

// The port a USB device is plugged into, as the kernel names the device in
// sysfs: "<bus>-<port>[.<port>...]" ("3-1", "1-1.2" below a hub). Unlike the
// device address, it stays the same when the device enumerates again on the
// same socket, so it is how a person finds the device on the bench: a
// refusal names the device by it.

#include <QString>

struct udev_device;

namespace vornix::usb {

class UsbPortPath {
public:
    struct Lookup {
        QString port;    // e.g. "1-1.2"; empty when not found
        QString problem; // why not, when port is empty: detail for a refusal (English)
    };

    // The port of a usb_device; `what` names the device in the problem.
    static Lookup of(udev_device* usbDevice, const QString& what);

    // Digits, "-" and "." as the kernel forms port names: "1-1.2" passes;
    // a root hub's "usb1", an interface's "1-1:1.0", "" and anything with a
    // "/" do not.
    static bool isPortPath(const QString& name);
};

} // namespace vornix::usb
