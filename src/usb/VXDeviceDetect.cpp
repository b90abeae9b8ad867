#include "usb/VXDeviceDetect.h"

#include "core/Logging.h"
#include "core/SystemLog.h"
#include "formats/HexText.h"
#include "usb/DeviceTable.h"
#include "usb/UdevValues.h"
#include "usb/UsbDeviceMatch.h"

#include <QSocketNotifier>

#include <libudev.h>

#include <cstring>

using vornix::usb::UdevRef;

namespace {

using vornix::usb::isUsbDevice;

constexpr char kSubsystem[] = "usb";
constexpr char kDeviceType[] = "usb_device";

std::optional<std::uint32_t> hexId(const char* text) {
    return text ? vornix::usb::parseSysfsHexId(text) : std::nullopt;
}

std::optional<int> decimal(const char* text) {
    return text ? vornix::usb::parseDecimalValue(text) : std::nullopt;
}

// Every value is read from the device's own node (see UsbDeviceMatch).
const char* sysfsAttribute(udev_device* device, const char* name) {
    return udev_device_get_sysattr_value(device, name);
}

const char* ueventProperty(udev_device* device, const char* name) {
    return udev_device_get_property_value(device, name);
}

// The vendor/product pair that decides which watches a device is delivered
// to. PRODUCT ("vid/pid/bcd" in hex, no leading zeros) is part of every USB
// device uevent and, unlike the sysfs attributes, it is still there when the
// device has gone, so removals are routed by it as well. A device without it
// falls back to its own idVendor/idProduct.
std::optional<QPair<int, int>> deliveryPair(udev_device* device) {
    if (const char* product = udev_device_get_property_value(device, "PRODUCT"))
        if (const auto pair = vornix::usb::parseProductProperty(product))
            return QPair<int, int>(static_cast<int>(pair->first), static_cast<int>(pair->second));
    const auto vid = hexId(udev_device_get_sysattr_value(device, "idVendor"));
    const auto pid = hexId(udev_device_get_sysattr_value(device, "idProduct"));
    if (vid && pid)
        return QPair<int, int>(static_cast<int>(*vid), static_cast<int>(*pid));
    return std::nullopt;
}

// The node's name in the updater's terms: the USB product string the device
// reports, compared exactly with the table entry's USB name.
std::optional<QString> deviceName(udev_device* device) {
    return vornix::usb::usbProductName(device);
}

// The bus number in the top 8 bits, 0 without a bus number.
std::uint32_t locationId(const char* busnum) {
    const auto bus = decimal(busnum);
    return bus ? vornix::usb::locationIdFromBusNumber(*bus) : 0u;
}

QString numberText(std::optional<int> value) {
    return value ? QString::number(*value) : QStringLiteral("(null)");
}

} // namespace

VXDeviceDetect::VXDeviceDetect(QObject* parent) : QObject(parent) {}

VXDeviceDetect::~VXDeviceDetect() = default;

void VXDeviceDetect::localLog(const QString& text) {
    vornix::logging::debugLog(vornixUsb(), text);
}

void VXDeviceDetect::addDevices() {
    compatibleDevices_ = DeviceTable::read();
    for (const DeviceRecord& entry : std::as_const(compatibleDevices_))
        watchDeviceWithVendorID(entry.vendorId, entry.productId);
}

bool VXDeviceDetect::ensureUdev() {
    if (!udev_)
        udev_.reset(udev_new());
    return udev_ != nullptr;
}

void VXDeviceDetect::watchDeviceWithVendorID(int vendorId, int productId) {
    if (!ensureUdev()) {
        VX_LOG_ERROR(vornixUsb, "Could not create matching dictionary");
        return;
    }
    // The monitor listens before the first enumeration, so a device plugged
    // in between the two is not lost (it is reported twice at worst, and the
    // second report finds the record set).
    if (!monitor_) {
        UdevRef<udev_monitor> monitor(udev_monitor_new_from_netlink(udev_.get(), "udev"));
        if (monitor &&
            udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), kSubsystem,
                                                            kDeviceType) >= 0 &&
            udev_monitor_enable_receiving(monitor.get()) >= 0) {
            monitor_ = std::move(monitor);
            notifier_ = std::make_unique<QSocketNotifier>(udev_monitor_get_fd(monitor_.get()),
                                                          QSocketNotifier::Read);
            connect(notifier_.get(), &QSocketNotifier::activated, this,
                    &VXDeviceDetect::onMonitorReadable);
        }
    }
    if (!monitor_)
        VX_LOG_ERROR(vornixUsb, "error adding publish notification");

    watches_.push_back(Watch{vendorId, productId});

    const std::vector<UdevRef<udev_device>> plugged =
        enumerateDevices(QPair<int, int>(vendorId, productId));
    std::vector<udev_device*> devices;
    devices.reserve(plugged.size());
    for (const UdevRef<udev_device>& device : plugged)
        devices.push_back(device.get());
    matchingDevicesAdded(devices);

    if (!monitor_)
        VX_LOG_ERROR(vornixUsb, "Error when adding the kIOTerminatedNotification notification");
    // A fresh watch has seen no removal yet, so there is nothing to drain.
}

std::vector<UdevRef<udev_device>>
VXDeviceDetect::enumerateDevices(std::optional<QPair<int, int>> pair) {
    std::vector<UdevRef<udev_device>> devices;
    if (!ensureUdev())
        return devices;
    const UdevRef<udev_enumerate> enumerate(udev_enumerate_new(udev_.get()));
    if (!enumerate)
        return devices;
    udev_enumerate_add_match_subsystem(enumerate.get(), kSubsystem);
    udev_enumerate_scan_devices(enumerate.get());
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        UdevRef<udev_device> device(
            udev_device_new_from_syspath(udev_.get(), udev_list_entry_get_name(entry)));
        if (device && isUsbDevice(device.get()) && (!pair || deliveryPair(device.get()) == pair))
            devices.push_back(std::move(device));
    }
    return devices;
}

void VXDeviceDetect::onMonitorReadable() {
    while (const UdevRef<udev_device> received{udev_monitor_receive_device(monitor_.get())}) {
        udev_device* device = received.get();
        const char* action = udev_device_get_action(device);
        const auto pair = deliveryPair(device);
        if (action && pair && isUsbDevice(device)) {
            const bool added = std::strcmp(action, "add") == 0;
            const bool removed = std::strcmp(action, "remove") == 0;
            // Delivered once per watch of the pair, in table order, as every
            // watch of a pair sees the device on its own.
            const std::size_t count = watches_.size();
            for (std::size_t i = 0; i < count && (added || removed); ++i) {
                if (watches_[i].vendorId != pair->first || watches_[i].productId != pair->second)
                    continue;
                udev_device* one[] = {device};
                if (added)
                    matchingDevicesAdded(one);
                else
                    matchingDevicesRemoved(one);
            }
        }
    }
}

int VXDeviceDetect::matchingEntry(udev_device* device, bool requireNoRecord) {
    if (requireNoRecord && pluggedDevice_)
        return -1;
    return vornix::usb::matchingTableEntry(compatibleDevices_, device);
}

void VXDeviceDetect::matchingDevicesAdded(std::span<udev_device* const> devices) {
    for (udev_device* device : devices) {
        localLog(QStringLiteral("New Vornix device detected"));
        const std::optional<QString> name = deviceName(device);
        if (!name)
            localLog(QStringLiteral("Could not get deviceName"));
        const int index = matchingEntry(device, true);
        if (index < 0)
            continue;
        const auto vendor = hexId(sysfsAttribute(device, "idVendor"));
        const auto product = hexId(sysfsAttribute(device, "idProduct"));
        localLog(QStringLiteral("vendorID : %1").arg(*vendor));
        localLog(QStringLiteral("productID : %1").arg(*product));
        localLog(QStringLiteral("deviceName : %1").arg(name.value_or(QString())));
        const char* syspath = udev_device_get_syspath(device);
        currentSyspath_ = syspath ? QByteArray(syspath) : QByteArray();
        setPluggedDevice(makeRecord(compatibleDevices_.at(index), device));
    }
}

DeviceRecord VXDeviceDetect::makeRecord(const DeviceRecord& entry, udev_device* device) {
    const DeviceRecord record = vornix::usb::pluggedRecord(entry, device);

    // The location identifier is the bus number shifted into the top 8 bits
    // (Linux has no such number; busnum << 24 carries all the record needs),
    // and the bus number is read back from it. The diagnostics show two
    // readings of each number, the uevent properties (BUSNUM, DEVNUM) and the
    // sysfs attributes (busnum, devnum), which tells a udev database out of
    // step with sysfs apart from a device that lacks the value. The stored
    // values come from the attributes; a missing address is 0, which the
    // programmer route takes as none.
    localLog(QStringLiteral("10.11.0 or later system"));
    localLog(
        QStringLiteral("LocationID N2-1 : %1").arg(locationId(ueventProperty(device, "BUSNUM"))));
    const std::uint32_t location = locationId(sysfsAttribute(device, "busnum"));
    localLog(QStringLiteral("LocationID N2-2 : %1").arg(location));

    const std::optional<int> addressFromProperty = decimal(ueventProperty(device, "DEVNUM"));
    const std::optional<int> address = decimal(sysfsAttribute(device, "devnum"));
    localLog(QStringLiteral("DA1 : %1").arg(numberText(addressFromProperty)));
    localLog(QStringLiteral("DA2 : %1").arg(numberText(address)));

    localLog(
        QStringLiteral("BUS : %1 ADDRESS : %2").arg(record.busNumber).arg(numberText(address)));
    return record;
}

void VXDeviceDetect::matchingDevicesRemoved(std::span<udev_device* const> devices) {
    for (udev_device* device : devices) {
        localLog(QStringLiteral("A Vornix device was removed"));
        // Another compatible device going away leaves the connected one, which
        // may be in the middle of a flash, connected.
        const char* syspath = udev_device_get_syspath(device);
        if (!pluggedDevice_ || !syspath || currentSyspath_ != syspath)
            continue;
        currentSyspath_.clear();
        setPluggedDevice(std::nullopt);
    }
}

std::uint32_t VXDeviceDetect::intFromHexString(const QString& text) {
    return vornix::usb::intFromHexString(text.toStdString());
}

QString VXDeviceDetect::removeNewLine(const QString& text) {
    QString out = text;
    out.remove(QLatin1Char('\n'));
    return out;
}

QList<DeviceRecord> VXDeviceDetect::pluggedCompatibleDevices() {
    if (compatibleDevices_.isEmpty())
        compatibleDevices_ = DeviceTable::read();
    QList<DeviceRecord> records;
    for (const UdevRef<udev_device>& device : enumerateDevices(std::nullopt)) {
        const int index = matchingEntry(device.get(), false);
        if (index >= 0)
            records.append(makeRecord(compatibleDevices_.at(index), device.get()));
    }
    return records;
}

void VXDeviceDetect::setPluggedDevice(const std::optional<DeviceRecord>& device) {
    pluggedDevice_ = device;
    // A copy: an observer that sets the record again does not change what
    // the later observers of this call receive.
    const std::optional<DeviceRecord> published = pluggedDevice_;
    emit pluggedDeviceChanged(published);
}
