// The device table shipped in resources/Info.json against the files shipped
// beside it: each entry names a container that is there and decodes, whose
// product name is the entry's "Device Name" (the saved copy of a download is
// looked up under that name), and carries what its flashing route reads.

#include "formats/FirmwareContainer.h"
#include "formats/Base64.h"
#include "formats/HexText.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// The shipped resources directory, reached by going three levels up from the test data directory.
const QString kResources = QStringLiteral(VORNIX_TEST_DATA_DIR "/../../../resources");

// Returns an empty array when the file cannot be opened or holds no "CompatibleDevices" array. The
// first test then fails on its size check and the second on its FAIL.
QJsonArray shippedTable() {
    QFile file(kResources + QStringLiteral("/Info.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().value("CompatibleDevices").toArray();
}

// Turns a base64 table field into its bytes as a std::string, so its emptiness or its exact text
// can be checked.
std::string decoded(const QJsonValue& base64) {
    const auto bytes = vornix::usb::dataFromBase64String(base64.toString().toStdString());
    return std::string(bytes.begin(), bytes.end());
}

TEST(ShippedDeviceTable, EveryEntryIsServable) {
    const QJsonArray table = shippedTable();
    // There must be at least two entries, and the dfu and hid flags below require at least one DFU
    // entry and at least one HID entry.
    ASSERT_GE(table.size(), 2);
    bool dfu = false, hid = false;
    for (const QJsonValue& item : table) {
        const QJsonObject entry = item.toObject();
        const std::string name = entry.value("Device Name").toString().toStdString();
        SCOPED_TRACE(name);
        for (const char* key : {"Vendor ID", "Product ID", "USB Name", "Web Name", "Device Name",
                                "Bundled firmware filename", "Protocol"})
            EXPECT_FALSE(entry.value(key).toString().isEmpty()) << key;
        // intFromHexString returns 0 for text it cannot read, so a nonzero result shows the id
        // parses.
        EXPECT_NE(vornix::usb::intFromHexString(entry.value("Vendor ID").toString().toStdString()),
                  0u);
        EXPECT_NE(vornix::usb::intFromHexString(entry.value("Product ID").toString().toStdString()),
                  0u);

        // The firmware file is looked up next to Info.json. It must decode, and its product name
        // must equal the entry's "Device Name".
        QFile container(kResources + '/' + entry.value("Bundled firmware filename").toString());
        ASSERT_TRUE(container.open(QIODevice::ReadOnly)) << container.fileName().toStdString();
        const QByteArray bytes = container.readAll();
        const auto decodedContainer = vornix::firmware::decodeContainer(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()), bytes.size()));
        ASSERT_TRUE(decodedContainer.has_value());
        EXPECT_EQ(decodedContainer->info.productName, name);

        const QString protocol = entry.value("Protocol").toString();
        // Only DFU entries must carry INF1 and INF2. Any entry that is not DFU must say exactly
        // "HID".
        if (protocol == "DFU") {
            dfu = true;
            EXPECT_FALSE(decoded(entry.value("INF1")).empty());
            EXPECT_FALSE(decoded(entry.value("INF2")).empty());
        } else {
            EXPECT_EQ(protocol, "HID");
            hid = true;
        }
    }
    EXPECT_TRUE(dfu);
    EXPECT_TRUE(hid);
}

TEST(ShippedDeviceTable, AtxmegaBootloaderParameters) {
    for (const QJsonValue& item : shippedTable()) {
        const QJsonObject entry = item.toObject();
        // The ids are compared as exact text, so this entry has to spell them in uppercase without
        // a prefix to be found.
        if (entry.value("Vendor ID").toString() != "03EB" ||
            entry.value("Product ID").toString() != "2FDE")
            continue;
        EXPECT_EQ(decoded(entry.value("INF1")), "x128a4u");       // the programmer tool's part
        EXPECT_EQ(decoded(entry.value("INF2")), "atxmega128a4u"); // the launch tool's target
        // Stops at the first matching entry. The FAIL below is reached only when no entry matches.
        return;
    }
    FAIL() << "no ATxmega128A4U bootloader entry";
}

} // namespace
