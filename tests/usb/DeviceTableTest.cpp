// The device table read into records: the parsing rules against a fixture
// table (tests/usb/data/device-table/Info.json) whose expected records are
// written out by hand.

#include "ScopedEnvironmentVariable.h"
#include "usb/DeviceTable.h"

#include <QFile>
#include <QMetaEnum>
#include <QSet>

#include <gtest/gtest.h>

#include <map>

namespace {

const QString kFixtureDir = QStringLiteral(VORNIX_TEST_DATA_DIR "/device-table");

QByteArray fixtureDocument() {
    QFile file(kFixtureDir + QStringLiteral("/Info.json"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

using Protocol = DeviceRecord::Protocol;

// The fixture's entries as records, in table order. The entries with an id
// beyond 16 bits ("104D8", "FFFFFFFFF") are not among them.
QList<DeviceRecord> expectedFixtureTable() {
    return {
        DeviceRecord{.deviceName = "Vornix Synth",
                     .webName = "VornixSynth",
                     .usbName = "ATxmega128A4U DFU",
                     .hasUsbName = true,
                     .vendorId = 0x03EB,
                     .productId = 0x2FDE,
                     .protocol = Protocol::Dfu,
                     .bundledFirmwareFile = "VornixSynth.fir",
                     .programmerPart = "x128a4u", // its "\n" removed
                     .launchTarget = "atxmega128a4u"},
        DeviceRecord{.deviceName = "Vornix Pad",
                     .webName = "VornixPad",
                     .usbName = "Vornix Pad",
                     .hasUsbName = true,
                     .vendorId = 0x04D8,
                     .productId = 0x23F9,
                     .protocol = Protocol::Hid},
        // "#" and 0X prefixes, digits up to the first other character; a
        // protocol differing in case is Unknown; "\r" stays; a parameter
        // that is not ASCII is the empty text.
        DeviceRecord{.usbName = "",
                     .hasUsbName = true,
                     .vendorId = 0x04D8,
                     .productId = 0x23F9,
                     .protocol = Protocol::Unknown,
                     .programmerPart = "dfu\r",
                     .launchTarget = ""},
        // A leading blank and the empty text read as 0; no "USB Name".
        DeviceRecord{.vendorId = 0, .productId = 0, .protocol = Protocol::Unknown},
        DeviceRecord{.webName = "Largest", .vendorId = 0xFFFF, .productId = 0xFFFF},
        DeviceRecord{}, // "not an entry"
        DeviceRecord{}, // {}
    };
}

TEST(DeviceTable, FixtureTableReadsAsWrittenOut) {
    const QList<DeviceRecord> table = DeviceTable::fromJson(fixtureDocument());
    const QList<DeviceRecord> expected = expectedFixtureTable();
    ASSERT_EQ(table.size(), expected.size());
    for (qsizetype i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(i);
        const DeviceRecord& got = table.at(i);
        const DeviceRecord& want = expected.at(i);
        // Field by field first, so a failure names the field.
        EXPECT_EQ(got.deviceName, want.deviceName);
        EXPECT_EQ(got.webName, want.webName);
        EXPECT_EQ(got.usbName, want.usbName);
        EXPECT_EQ(got.hasUsbName, want.hasUsbName);
        EXPECT_EQ(got.vendorId, want.vendorId);
        EXPECT_EQ(got.productId, want.productId);
        EXPECT_EQ(got.protocol, want.protocol);
        EXPECT_EQ(got.bundledFirmwareFile, want.bundledFirmwareFile);
        EXPECT_EQ(got.programmerPart, want.programmerPart);
        EXPECT_EQ(got.launchTarget, want.launchTarget);
        EXPECT_EQ(got.busNumber, 0);
        EXPECT_EQ(got.devAddress, 0);
        EXPECT_TRUE(got == want);
    }
}

TEST(DeviceTable, ReadTakesTheInstalledInfoJson) {
    const vornix::testing::ScopedEnvironmentVariable resources("VORNIX_UPDATER_RESOURCES", kFixtureDir.toUtf8());
    EXPECT_EQ(DeviceTable::read(), expectedFixtureTable());
}

TEST(DeviceTable, DocumentsWithoutATableGiveNoEntries) {
    for (const char* document : {"", "not json", "[]", R"({"CFBundleShortVersionString": "1"})",
                                 R"({"CompatibleDevices": {}})", R"({"CompatibleDevices": []})"}) {
        SCOPED_TRACE(document);
        EXPECT_TRUE(DeviceTable::fromJson(document).isEmpty());
    }
}

// Every protocol has its own text, and the table's text reads back as that
// protocol; new protocols are covered through the meta enum.
TEST(DeviceTable, ProtocolTexts) {
    const std::map<QByteArray, QString> expected{{"Unknown", ""}, {"Dfu", "DFU"}, {"Hid", "HID"}};
    const QMetaEnum meta = QMetaEnum::fromType<Protocol>();
    ASSERT_EQ(std::size_t(meta.keyCount()), expected.size());
    QSet<QString> seen;
    for (int i = 0; i < meta.keyCount(); ++i) {
        const QByteArray key = meta.key(i);
        SCOPED_TRACE(key.toStdString());
        ASSERT_TRUE(expected.contains(key));
        const auto protocol = static_cast<Protocol>(meta.value(i));
        const QString text = DeviceRecord::protocolName(protocol);
        EXPECT_EQ(text, expected.at(key));
        seen.insert(text);
        const QByteArray entry =
            R"({"CompatibleDevices": [{"Protocol": ")" + text.toUtf8() + R"("}]})";
        const QList<DeviceRecord> table = DeviceTable::fromJson(entry);
        ASSERT_EQ(table.size(), 1);
        EXPECT_EQ(table.at(0).protocol, protocol);
    }
    EXPECT_EQ(seen.size(), meta.keyCount());
}

} // namespace
