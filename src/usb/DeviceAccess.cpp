#include "usb/DeviceAccess.h"

#include "usb/UdevDevices.h"
#include "usb/UdevRef.h"

#include <QCoreApplication>
#include <QFile>

#include <libudev.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace vornix::usb {

namespace {

// Values are read from the usb_device node itself: its parent hub has ids and
// an address of its own that would make another device match.
bool matches(udev_device* usbDevice, const DeviceAccess::Query& query) {
    const auto field = [](auto value, unsigned wanted) {
        return wanted == 0 || (value && static_cast<unsigned>(*value) == wanted);
    };
    return field(hexAttribute(usbDevice, "idVendor"), query.vendorId) &&
           field(hexAttribute(usbDevice, "idProduct"), query.productId) &&
           field(decimalAttribute(usbDevice, "busnum"), static_cast<unsigned>(query.busNumber)) &&
           field(decimalAttribute(usbDevice, "devnum"), static_cast<unsigned>(query.devAddress));
}

// The usb_device a node belongs to: the device itself for a usbfs node, the
// nearest usb_device ancestor for a hidraw node.
udev_device* owningUsbDevice(udev_device* device, DeviceAccess::NodeKind kind) {
    if (kind == DeviceAccess::NodeKind::UsbDevice) {
        const char* type = udev_device_get_devtype(device);
        return type && qstrcmp(type, "usb_device") == 0 ? device : nullptr;
    }
    return udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
}

// access(2) works with the real ids, which are the process's own ids here
// (the updater is never installed set-id). Errors other than a refusal (the
// node vanished, a read-only file system) are not a permission problem.
bool refused(const QByteArray& node) {
    if (::access(node.constData(), R_OK | W_OK) == 0)
        return false;
    return errno == EACCES || errno == EPERM;
}

} // namespace

DeviceAccess::Result DeviceAccess::check(const Query& query) {
    Result result;
    if (query.vendorId == 0 && query.productId == 0 && query.busNumber == 0 &&
        query.devAddress == 0)
        return result;
    const UdevRef<udev> context(udev_new());
    if (!context)
        return result;
    QString firstRefused;
    const char* subsystem = query.kind == NodeKind::UsbDevice ? "usb" : "hidraw";
    forEachDevice(context.get(), subsystem, [&](udev_device* device) {
        // Owned by `device` (a parent is not a reference of its own).
        udev_device* usbDevice = owningUsbDevice(device, query.kind);
        const char* node = udev_device_get_devnode(device);
        if (!usbDevice || !node || !matches(usbDevice, query))
            return false;
        const QByteArray path(node);
        if (!refused(path)) {
            result = Result{State::Accessible, QFile::decodeName(path)};
            return true;
        }
        if (firstRefused.isEmpty())
            firstRefused = QFile::decodeName(path);
        return false;
    });

    if (result.state == State::Absent && !firstRefused.isEmpty())
        result = Result{State::PermissionDenied, firstRefused};
    return result;
}

namespace {
const char* const kPermissionText = QT_TRANSLATE_NOOP(
    "DeviceAccess",
    "The device was found, but this user is not allowed to open it. The updater's udev "
    "rules (70-vornix-updater.rules, installed by the package into /usr/lib/udev/rules.d) "
    "give access to the user logged in at this computer. Check that the file is there, run "
    "\"sudo udevadm control --reload\", then unplug the device and plug it in again.");
} // namespace

QString DeviceAccess::permissionMessage() {
    return QCoreApplication::translate("DeviceAccess", kPermissionText);
}

QString DeviceAccess::permissionLogLine() {
    return QString::fromLatin1(kPermissionText);
}

} // namespace vornix::usb
