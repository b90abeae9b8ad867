/*
 * Each function reads the values of the given udev node itself, never of a parent.
 * matchingTableEntry combines the product string with the hex ids to pick an entry, and
 * pluggedRecord then completes that entry with the bus number and address.
 */
#include "usb/UsbDeviceMatch.h"

#include "usb/UdevDevices.h"
#include "usb/UdevValues.h"

#include <libudev.h>

#include <cstring>

namespace vornix::usb {

bool isUsbDevice(udev_device* device) {
    const char* subsystem = udev_device_get_subsystem(device);
    const char* type = udev_device_get_devtype(device);
    // udev can give no subsystem or type, so both are checked before strcmp.
    return subsystem && type && std::strcmp(subsystem, "usb") == 0 &&
           std::strcmp(type, "usb_device") == 0;
}

std::optional<QString> usbProductName(udev_device* device) {
    const char* product = udev_device_get_sysattr_value(device, "product");
    if (!product)
        return std::nullopt;
    return QString::fromUtf8(product);
}

int matchingTableEntry(const QList<DeviceRecord>& table, udev_device* device) {
    const auto vendor = hexAttribute(device, "idVendor");
    const auto product = hexAttribute(device, "idProduct");
    // A device without a product string gets the empty name, so it can only match an entry whose
    // USB name is empty.
    const QString name = usbProductName(device).value_or(QString());
    for (qsizetype i = 0; i < table.size(); ++i) {
        const DeviceRecord& entry = table.at(i);
        if (!entry.hasUsbName || entry.usbName != name)
            continue;
        if (!vendor || *vendor != entry.vendorId)
            continue;
        if (!product || *product != entry.productId)
            continue;
        // The first matching entry wins, and later duplicates are never reached.
        return static_cast<int>(i);
    }
    return -1;
}

DeviceRecord pluggedRecord(const DeviceRecord& entry, udev_device* device) {
    DeviceRecord record = entry;
    const auto bus = decimalAttribute(device, "busnum");
    // Through the location identifier, as the bus number has always been
    // read back: it keeps the low 8 bits of the number.
    record.busNumber = bus ? static_cast<int>(locationIdFromBusNumber(*bus) >> 24) : 0;
    record.devAddress = decimalAttribute(device, "devnum").value_or(0);
    return record;
}

} // namespace vornix::usb
