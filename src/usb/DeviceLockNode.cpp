/*
 * Finds the node a USB device's lock is taken on, starting either from a bus number and address or
 * from a hidraw node path. Both entry points walk udev's device list to reach the usb_device and
 * pass it to lockNodeOf. lockNodeOf asks UsbPortPath for the port, then scans every hidraw device
 * for one whose usb_device parent has the same syspath. It falls back to the usb_device's own
 * devnode when there is none. Each lookup opens its own udev context, and the devices it reaches
 * are used only inside that call.
 */
#include "usb/DeviceLockNode.h"

#include "usb/UdevDevices.h"
#include "usb/UdevRef.h"
#include "usb/UsbDeviceMatch.h"
#include "usb/UsbPortPath.h"

#include "formats/NumberText.h"

#include <QFile>

#include <libudev.h>

#include <cstring>
#include <optional>
#include <string_view>

namespace vornix::usb {

namespace {

// The number of a hidraw device's kernel name ("hidraw12": 12).
std::optional<std::uint64_t> hidrawNumber(udev_device* hidraw) {
    const std::string_view name(udev_device_get_sysname(hidraw));
    constexpr std::string_view prefix = "hidraw";
    if (name.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    // Whatever parseUnsigned refuses after the prefix gives nothing, and such a node is never
    // chosen.
    return text::parseUnsigned(name.substr(prefix.size()), 10);
}

// The node to lock of `usbDevice`; `what` names it in a problem.
DeviceLockNode::Lookup lockNodeOf(udev* context, udev_device* usbDevice, const QString& what) {
    const UsbPortPath::Lookup port = UsbPortPath::of(usbDevice, what);
    // A device whose port cannot be named is reported with empty port and node, carrying
    // UsbPortPath's problem.
    if (port.port.isEmpty())
        return {QString(), QString(), port.problem};
    const char* usbSyspath = udev_device_get_syspath(usbDevice);
    std::optional<std::uint64_t> lowest;
    QString hidrawNode;
    // The visitor always returns false, so every hidraw device is compared and none is missed.
    forEachDevice(context, "hidraw", [&](udev_device* hidraw) {
        // Owned by `hidraw`: a parent is no reference of its own.
        udev_device* owner =
            udev_device_get_parent_with_subsystem_devtype(hidraw, "usb", "usb_device");
        const char* node = udev_device_get_devnode(hidraw);
        const auto number = hidrawNumber(hidraw);
        // A hidraw device is skipped if it has no usb_device parent, devnode or readable number,
        // or if strcmp finds another device's syspath.
        if (!owner || !node || !number || std::strcmp(udev_device_get_syspath(owner), usbSyspath))
            return false;
        // The lowest number wins whatever order udev lists the nodes in, so both lookups meet on
        // the same node. The comparison is by number: with hidraw9 and hidraw10 under one device,
        // 9 is chosen, where a text comparison would pick hidraw10.
        if (!lowest || *number < *lowest) {
            lowest = number;
            hidrawNode = QFile::decodeName(node);
        }
        return false;
    });
    // A hidraw node, when there is one, is preferred over the usbfs node.
    if (!hidrawNode.isEmpty())
        return {port.port, hidrawNode, QString()};
    const char* usbfsNode = udev_device_get_devnode(usbDevice);
    // The port is known but the node is empty, so the problem explains why no lock can be taken.
    if (!usbfsNode)
        return {port.port, QString(), QStringLiteral("%1 has no device node").arg(what)};
    return {port.port, QFile::decodeName(usbfsNode), QString()};
}

} // namespace

DeviceLockNode::Lookup DeviceLockNode::forBusAddress(int busNumber, int devAddress) {
    const QString what =
        QStringLiteral("the USB device at bus %1, address %2").arg(busNumber).arg(devAddress);
    const Lookup absent{QString(), QString(), QStringLiteral("%1 is not plugged in").arg(what)};
    // Numbers of zero or below never match a device and are refused before udev is opened.
    if (busNumber <= 0 || devAddress <= 0)
        return absent;
    const UdevRef<udev> context(udev_new());
    // A failed udev context reads the same as an absent device.
    if (!context)
        return absent;
    Lookup found = absent;
    // The values are the usb_device's own, never a parent hub's.
    forEachDevice(context.get(), "usb", [&](udev_device* device) {
        // A missing or malformed attribute gives nothing, which never equals the wanted number.
        if (!isUsbDevice(device) || decimalAttribute(device, "busnum") != busNumber ||
            decimalAttribute(device, "devnum") != devAddress)
            return false;
        found = lockNodeOf(context.get(), device, what);
        // The first match ends the scan; its lookup replaces the absent result.
        return true;
    });
    return found;
}

DeviceLockNode::Lookup DeviceLockNode::forHidraw(const QString& node) {
    const Lookup absent{QString(), QString(),
                        QStringLiteral("no hidraw device %1 is plugged in").arg(node)};
    const UdevRef<udev> context(udev_new());
    if (!context || node.isEmpty())
        return absent;
    // The path is compared byte for byte with udev's devnode, so only the exact node text matches;
    // a link or another spelling of the path does not.
    const QByteArray wanted = QFile::encodeName(node);
    Lookup found = absent;
    forEachDevice(context.get(), "hidraw", [&](udev_device* device) {
        const char* devnode = udev_device_get_devnode(device);
        if (!devnode || wanted != devnode)
            return false;
        // Owned by `device`: a parent is no reference of its own.
        udev_device* usbDevice =
            udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
        // `node` itself serves as the name in any problem from lockNodeOf.
        found = usbDevice ? lockNodeOf(context.get(), usbDevice, node)
                          : Lookup{QString(), QString(),
                                   QStringLiteral("%1 does not belong to a USB device").arg(node)};
        return true;
    });
    return found;
}

} // namespace vornix::usb
