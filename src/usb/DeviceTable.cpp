/*
 * Reads the compatible-device table into DeviceRecords. read() takes it from the installed
 * Info.json and fromJson from a given document. Both end in fromVariantList, which reads each
 * entry through the key names below. Ids are checked against 16 bits before a record is built, and
 * the programmer parameters are Base64-decoded.
 */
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

// Kept at 32 bits so the caller can see an id too large for USB and drop it, instead of letting it
// wrap.
std::uint32_t hexId(const QVariantMap& entry, const QString& key) {
    return vornix::usb::intFromHexString(entry.value(key).toString().toStdString());
}

// Matched against protocolName, so the table text and the record's names are the same strings. The
// match is case-sensitive: "dfu" is Unknown.
DeviceRecord::Protocol protocolFromText(const QString& text) {
    for (const auto protocol : {DeviceRecord::Protocol::Dfu, DeviceRecord::Protocol::Hid})
        if (text == DeviceRecord::protocolName(protocol))
            return protocol;
    return DeviceRecord::Protocol::Unknown;
}

// fromLatin1 is enough because decodeProgrammerParameter returns only bytes below 0x80, or the
// empty text.
QString decodeParameter(const QVariant& value) {
    return QString::fromLatin1(
        vornix::usb::decodeProgrammerParameter(value.toString().toStdString()));
}

} // namespace

QList<DeviceRecord> DeviceTable::read() {
    return fromVariantList(AppResources::infoValue(kTableKey).toList());
}

QList<DeviceRecord> DeviceTable::fromJson(const QByteArray& infoDocument) {
    // Text that is not valid JSON gives a null document whose object() is empty, so it reads as
    // having no table.
    const QJsonObject info = QJsonDocument::fromJson(infoDocument).object();
    if (!info.contains(kTableKey))
        return {};
    return fromVariantList(info.value(kTableKey).toVariant().toList());
}

QList<DeviceRecord> DeviceTable::fromVariantList(const QVariantList& entries) {
    // For example, a vendor id "1FFFF" reads as 131071 and the entry is skipped, rather than being
    // cut to 0xFFFF by the cast below.
    constexpr std::uint32_t kMaxId = std::numeric_limits<quint16>::max();
    QList<DeviceRecord> table;
    table.reserve(entries.size());
    for (const QVariant& item : entries) {
        const QVariantMap entry = item.toMap();
        const std::uint32_t vendor = hexId(entry, kVendorId);
        const std::uint32_t product = hexId(entry, kProductId);
        if (vendor > kMaxId || product > kMaxId)
            continue;
        DeviceRecord record;
        record.deviceName = entry.value(kDeviceName).toString();
        record.webName = entry.value(kWebName).toString();
        // Presence alone counts: a "USB Name" given as empty text still makes hasUsbName true.
        record.hasUsbName = entry.contains(kUsbName);
        record.usbName = entry.value(kUsbName).toString();
        record.protocol = protocolFromText(entry.value(kProtocol).toString());
        record.bundledFirmwareFile = entry.value(kBundledFirmware).toString();
        record.vendorId = static_cast<quint16>(vendor);
        record.productId = static_cast<quint16>(product);
        record.programmerPart = decodeParameter(entry.value(kProgrammerPart));
        record.launchTarget = decodeParameter(entry.value(kLaunchTarget));
        table.append(record);
    }
    return table;
}
