#pragma once

// Which compatible-device table entry a udev "usb_device" is, and the record
// it makes: the logic that every watcher of the bus shares, so the window's
// one device and a listing of all of them are matched by the same rules.
//
// Every value is read from the device's own node. Its ancestors are hubs and
// host controllers with ids and addresses of their own: a value found there
// would describe another device (the root hub's address would send the
// programmer to the hub), so a value missing at the device stays missing.

#include "usb/DeviceRecord.h"

#include <QList>
#include <QString>

#include <optional>

struct udev_device;

namespace vornix::usb {

// True for a node of subsystem "usb" and type "usb_device" (not one of its
// interfaces).
bool isUsbDevice(udev_device* device);

// The USB product string the device reports (sysfs "product"), as UTF-8
// text; nothing when the device has none.
std::optional<QString> usbProductName(udev_device* device);

// The index of the first table entry the device is, or -1: the entry's USB
// name equals the device's product string exactly (an entry without a USB
// name matches nothing) and its vendor and product ids equal the device's
// idVendor and idProduct.
int matchingTableEntry(const QList<DeviceRecord>& table, udev_device* device);

// The entry completed with the device's bus number (sysfs "busnum", kept to
// its low 8 bits) and address (sysfs "devnum", 0 when missing).
DeviceRecord pluggedRecord(const DeviceRecord& entry, udev_device* device);

} // namespace vornix::usb
