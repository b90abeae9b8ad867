#include "usb/DeviceTable.h"

#include "core/AppResources.h"
#include "formats/HexText.h"
#include "usb/UdevValues.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <limits>

namespace {

const QString kTableKey = QStringLiteral("CompatibleDevices");
const QString kVendorId = QStringLiteral("Vendor ID");
const QString kProductId = QStringLiteral("Product ID");
const QString kUsbName = QStringLiteral("USB Name");
const QString kWebName = QStringLiteral("Web Name");
const QString kDeviceName = QStringLiteral("Device Name");
const QString kBundledFirmware = QStringLiteral("Bundled firmware filename");
const QString kProtocol = QStringLiteral("Protocol");
const QString kProgrammerPart = QStringLiteral("INF1");
const QString kLaunchTarget = QStringLiteral("INF2");
const QString kBusNumber = QStringLiteral("BusNumber");
const QString kDevAddress = QStringLiteral("DevAddress");

std::uint32_t hexId(const QVariantMap& entry, const QString& key) {
    return vornix::usb::intFromHexString(entry.value(key).toString().toStdString());
}

DeviceRecord::Protocol protocolFromText(const QString& text) {
    for (const auto protocol : {DeviceRecord::Protocol::Dfu, DeviceRecord::Protocol::Hid})
        if (text == DeviceRecord::protocolName(protocol))
            return protocol;
    return DeviceRecord::Protocol::Unknown;
}

QString decodeParameter(const QVariant& value) {
    return QString::fromLatin1(
        vornix::usb::decodeProgrammerParameter(value.toString().toStdString()));
}

QString idText(quint16 id) {
    return QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0')).toUpper();
}

// The values a table entry and the window's dictionary share; the ids are
// left to the caller, which has checked their range.
DeviceRecord commonValues(const QVariantMap& map) {
    DeviceRecord record;
    record.deviceName = map.value(kDeviceName).toString();
    record.webName = map.value(kWebName).toString();
    record.hasUsbName = map.contains(kUsbName);
    record.usbName = map.value(kUsbName).toString();
    record.protocol = protocolFromText(map.value(kProtocol).toString());
    record.bundledFirmwareFile = map.value(kBundledFirmware).toString();
    return record;
}

} // namespace

QList<DeviceRecord> DeviceTable::read() {
    return fromVariantList(AppResources::infoValue(kTableKey).toList());
}

QList<DeviceRecord> DeviceTable::fromJson(const QByteArray& infoDocument) {
    const QJsonObject info = QJsonDocument::fromJson(infoDocument).object();
    if (!info.contains(kTableKey))
        return {};
    return fromVariantList(info.value(kTableKey).toVariant().toList());
}

QList<DeviceRecord> DeviceTable::fromVariantList(const QVariantList& entries) {
    constexpr std::uint32_t kMaxId = std::numeric_limits<quint16>::max();
    QList<DeviceRecord> table;
    table.reserve(entries.size());
    for (const QVariant& item : entries) {
        const QVariantMap entry = item.toMap();
        const std::uint32_t vendor = hexId(entry, kVendorId);
        const std::uint32_t product = hexId(entry, kProductId);
        if (vendor > kMaxId || product > kMaxId)
            continue;
        DeviceRecord record = commonValues(entry);
        record.vendorId = static_cast<quint16>(vendor);
        record.productId = static_cast<quint16>(product);
        record.programmerPart = decodeParameter(entry.value(kProgrammerPart));
        record.launchTarget = decodeParameter(entry.value(kLaunchTarget));
        table.append(record);
    }
    return table;
}

QVariantMap DeviceTable::toVariantMap(const DeviceRecord& record) {
    QVariantMap map{
        {kVendorId, idText(record.vendorId)},
        {kProductId, idText(record.productId)},
        {kWebName, record.webName},
        {kDeviceName, record.deviceName},
        {kBundledFirmware, record.bundledFirmwareFile},
        {kProtocol, QString(DeviceRecord::protocolName(record.protocol))},
        {kProgrammerPart, record.programmerPart},
        {kLaunchTarget, record.launchTarget},
        {kBusNumber, record.busNumber},
    };
    if (record.hasUsbName)
        map.insert(kUsbName, record.usbName);
    if (record.devAddress != 0)
        map.insert(kDevAddress, record.devAddress);
    return map;
}

std::optional<DeviceRecord> DeviceTable::fromVariantMap(const QVariant& value) {
    if (!value.isValid() || value.isNull() || !value.canConvert<QVariantMap>())
        return std::nullopt;
    const QVariantMap map = value.toMap();
    if (map.isEmpty())
        return std::nullopt;
    DeviceRecord record = commonValues(map);
    // The dictionary's ids were the table's text; read as the window read them.
    record.vendorId = static_cast<quint16>(hexId(map, kVendorId));
    record.productId = static_cast<quint16>(hexId(map, kProductId));
    record.programmerPart = map.value(kProgrammerPart).toString();
    record.launchTarget = map.value(kLaunchTarget).toString();
    record.busNumber = map.value(kBusNumber).toInt();
    record.devAddress = map.value(kDevAddress).toInt();
    return record;
}
