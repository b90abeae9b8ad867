#include "usb/UsbPortPath.h"

#include "usb/UdevDevices.h"
#include "usb/UdevRef.h"
#include "usb/UsbDeviceMatch.h"

#include <QRegularExpression>

#include <libudev.h>

#include <optional>

namespace vornix::usb {

namespace {

// The usb_device's kernel name, when it is a port path.
UsbPortPath::Lookup portOf(udev_device* usbDevice, const QString& what) {
    const QString name = QString::fromUtf8(udev_device_get_sysname(usbDevice));
    if (!UsbPortPath::isPortPath(name))
        return {QString(),
                QStringLiteral("%1 is on no USB port (its kernel name is \"%2\")").arg(what, name)};
    return {name, QString()};
}

} // namespace

bool UsbPortPath::isPortPath(const QString& name) {
    // Anchored at both ends: "$" alone would let a final line break through.
    static const QRegularExpression form(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+-[0-9]+(\\.[0-9]+)*")));
    return form.match(name).hasMatch();
}

UsbPortPath::Lookup UsbPortPath::forBusAddress(int busNumber, int devAddress) {
    const QString what =
        QStringLiteral("the USB device at bus %1, address %2").arg(busNumber).arg(devAddress);
    const Lookup absent{QString(), QStringLiteral("%1 is not plugged in").arg(what)};
    if (busNumber <= 0 || devAddress <= 0)
        return absent;
    const UdevRef<udev> context(udev_new());
    if (!context)
        return absent;
    Lookup found = absent;
    // The values are the usb_device's own, never a parent hub's.
    forEachDevice(context.get(), "usb", [&](udev_device* device) {
        if (!isUsbDevice(device) || decimalAttribute(device, "busnum") != busNumber ||
            decimalAttribute(device, "devnum") != devAddress)
            return false;
        found = portOf(device, what);
        return true;
    });
    return found;
}

UsbPortPath::Lookup UsbPortPath::forHidraw(const QString& node) {
    const Lookup absent{QString(), QStringLiteral("no hidraw device %1 is plugged in").arg(node)};
    const UdevRef<udev> context(udev_new());
    if (!context || node.isEmpty())
        return absent;
    const QByteArray wanted = node.toLocal8Bit();
    Lookup found = absent;
    forEachDevice(context.get(), "hidraw", [&](udev_device* device) {
        const char* devnode = udev_device_get_devnode(device);
        if (!devnode || wanted != devnode)
            return false;
        // Owned by `device`: a parent is no reference of its own.
        udev_device* usbDevice =
            udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
        found = usbDevice ? portOf(usbDevice, node)
                          : Lookup{QString(),
                                   QStringLiteral("%1 does not belong to a USB device").arg(node)};
        return true;
    });
    return found;
}

} // namespace vornix::usb
