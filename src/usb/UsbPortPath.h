#pragma once

// The port a USB device is plugged into, as the kernel names the device in
// sysfs: "<bus>-<port>[.<port>...]" ("3-1", "1-1.2" below a hub). Unlike the
// device address, it stays the same when the device enumerates again on the
// same socket (it leaves its bootloader, resets, or is replugged there), so
// it names the device across those changes. Found through libudev, from the
// bus number and device address of the usb_device, or from a hidraw node of
// one of its interfaces.

#include <QString>

namespace vornix::usb {

class UsbPortPath {
public:
    struct Lookup {
        QString port;    // e.g. "1-1.2"; empty when not found
        QString problem; // why not, when port is empty: detail for a refusal (English)
    };

    static Lookup forBusAddress(int busNumber, int devAddress);
    // `node` as hidapi names it, e.g. "/dev/hidraw3".
    static Lookup forHidraw(const QString& node);

    // Digits, "-" and "." as the kernel forms port names: "1-1.2" passes;
    // a root hub's "usb1", an interface's "1-1:1.0", "" and anything with a
    // "/" do not. The name ends up in a file name, so nothing else is taken.
    static bool isPortPath(const QString& name);
};

} // namespace vornix::usb
