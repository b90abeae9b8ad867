// Device detection against a simulated USB bus (umockdev): the detector's own
// libudev enumeration and monitor run unchanged, and every delivery of the
// plugged device is recorded from its typed signal.

#include "MockUsbBus.h"

#include "core/DebugLog.h"
#include "usb/VXDeviceDetect.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The table stores INF1 and INF2 as base64, so entries are written with this encoding of the plain
// text.
QString base64(const char* text) {
    return QString::fromLatin1(QByteArray(text).toBase64());
}

// A complete pad entry whose ids and "USB Name" equal MockUsbDevice's defaults, so a device
// plugged with the defaults matches it.
QJsonObject padEntry() {
    return QJsonObject{
        {"Vendor ID", "04D8"},
        {"Product ID", "23F9"},
        {"USB Name", "Vornix Pad"},
        {"Web Name", "VornixPad"},
        {"Device Name", "Vornix Pad"},
        {"Bundled firmware filename", "VornixPad.fir"},
        {"Protocol", "HID"},
        {"INF1", base64("x128a4u\n")},
        {"INF2", base64("atxmega128a4u")},
    };
}

// Returns a copy of the entry with one key set, or with the key removed when the value is
// undefined. Calls can be nested to change several keys.
QJsonObject with(QJsonObject entry, const QString& key, const QJsonValue& value) {
    if (value.isUndefined())
        entry.remove(key);
    else
        entry.insert(key, value);
    return entry;
}

// The pad entry's record, as detection completes it.
DeviceRecord padRecord(int bus, int address) {
    // The bus and the address come from the detected device; padRecord(0, 0) is the entry as the
    // table alone gives it.
    return DeviceRecord{.deviceName = "Vornix Pad",
                        .webName = "VornixPad",
                        .usbName = "Vornix Pad",
                        .hasUsbName = true,
                        .vendorId = 0x04D8,
                        .productId = 0x23F9,
                        .protocol = DeviceRecord::Protocol::Hid,
                        .bundledFirmwareFile = "VornixPad.fir",
                        .programmerPart = "x128a4u",
                        .launchTarget = "atxmega128a4u",
                        .busNumber = bus,
                        .devAddress = address};
}

// A detector with every delivery of its record kept in order.
struct ObservedDetector {
    VXDeviceDetect detector;
    // Deliveries in the order they were emitted; nullopt marks a clear of the record.
    std::vector<std::optional<DeviceRecord>> deliveries;

    // The context object is the detector, which lives in the same thread, so each emission is
    // recorded before the emitting call returns. The lambda captures this, so the object must stay
    // where it is; start() keeps it in a unique_ptr.
    ObservedDetector() {
        QObject::connect(&detector, &VXDeviceDetect::pluggedDeviceChanged, &detector,
                         [this](const std::optional<DeviceRecord>& device) {
                             deliveries.push_back(device);
                         });
    }
};

class VXDeviceDetectTest : public ::testing::Test {
protected:
    // One QCoreApplication serves the whole suite, because the monitor and the queued deliveries
    // need its event loop. argc and argv are static because they must stay valid as long as the
    // application exists.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "VXDeviceDetectTest";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
    }

    // Points the detector at this test's resources directory and empties the debug log, so log
    // counts see only this test.
    void SetUp() override {
        ASSERT_TRUE(resources_.isValid());
        qputenv("VORNIX_UPDATER_RESOURCES", resources_.path().toUtf8());
        DebugLog::clear();
    }
    void TearDown() override { qunsetenv("VORNIX_UPDATER_RESOURCES"); }

    void writeTable(const QJsonArray& devices) {
        QFile file(resources_.filePath(QStringLiteral("Info.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{"CompatibleDevices", devices}}).toJson());
    }

    // addDevices reads the table and enumerates the bus. A device that is already plugged is
    // delivered before this returns, as the first test shows.
    std::unique_ptr<ObservedDetector> start() {
        auto observed = std::make_unique<ObservedDetector>();
        observed->detector.addDevices();
        return observed;
    }

    // Counts whole lines only: the prefix, the text and the line break must all match, so a longer
    // line that contains the text is not counted.
    static int logCount(const QString& line) {
        return static_cast<int>(DebugLog::globalLogString().count(QStringLiteral("[DEBUG] ") +
                                                                  line + QLatin1Char('\n')));
    }

    // Runs the event loop until the debug log holds `count` of `line`.
    static bool waitForLog(const QString& line, int count) {
        // Waits at most 10 seconds, handling events in 20 ms slices, and reports whether the count
        // was reached.
        const QDeadlineTimer deadline(10000);
        while (logCount(line) < count && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return logCount(line) >= count;
    }

    static bool waitForArrivals(int count) {
        return waitForLog(QStringLiteral("New Vornix device detected"), count);
    }
    static bool waitForRemovals(int count) {
        return waitForLog(QStringLiteral("A Vornix device was removed"), count);
    }

    MockUsbBus bus_; // before any detector: its monitor must see the testbed
    QTemporaryDir resources_;
};

// Decimal forms in the expected log: 0x04D8 is 1240, 0x23F9 is 9209, and the location id for bus 3
// is 3 << 24 = 50331648. compatibleDevices keeps the table's record with bus and address 0.
TEST_F(VXDeviceDetectTest, DevicePluggedBeforeStartIsPublishedDuringAddDevices) {
    writeTable({padEntry()});
    bus_.plug(MockUsbDevice{.bus = 3, .address = 7});

    // Empties the log so the comparison below covers only what start() writes.
    DebugLog::clear();
    auto observed = start();

    ASSERT_EQ(observed->deliveries.size(), 1u);
    EXPECT_EQ(observed->deliveries[0], padRecord(3, 7));
    EXPECT_EQ(observed->detector.pluggedDevice(), padRecord(3, 7));
    EXPECT_EQ(observed->detector.compatibleDevices(), QList<DeviceRecord>{padRecord(0, 0)});

    EXPECT_EQ(DebugLog::globalLogString().toStdString(), "[DEBUG] New Vornix device detected\n"
                                                         "[DEBUG] vendorID : 1240\n"
                                                         "[DEBUG] productID : 9209\n"
                                                         "[DEBUG] deviceName : Vornix Pad\n"
                                                         "[DEBUG] 10.11.0 or later system\n"
                                                         "[DEBUG] LocationID N2-1 : 50331648\n"
                                                         "[DEBUG] LocationID N2-2 : 50331648\n"
                                                         "[DEBUG] DA1 : 7\n"
                                                         "[DEBUG] DA2 : 7\n"
                                                         "[DEBUG] BUS : 3 ADDRESS : 7\n");
}

TEST_F(VXDeviceDetectTest, PlugAndUnplugAtRunTime) {
    writeTable({padEntry()});
    auto observed = start();
    EXPECT_TRUE(observed->deliveries.empty());

    const QString device = bus_.plug(MockUsbDevice{.bus = 2, .address = 9});
    // A run-time arrival comes through the udev monitor, so it is seen only while the event loop
    // runs; the log line is the signal to stop waiting.
    ASSERT_TRUE(waitForArrivals(1));
    ASSERT_EQ(observed->deliveries.size(), 1u);
    EXPECT_EQ(observed->deliveries[0], padRecord(2, 9));

    bus_.unplug(device);
    ASSERT_TRUE(waitForRemovals(1));
    ASSERT_EQ(observed->deliveries.size(), 2u);
    EXPECT_FALSE(observed->deliveries[1].has_value());
    EXPECT_FALSE(observed->detector.pluggedDevice().has_value());

    // Plugged in again, it is taken up again.
    bus_.plug(MockUsbDevice{.bus = 2, .address = 10});
    ASSERT_TRUE(waitForArrivals(2));
    ASSERT_EQ(observed->deliveries.size(), 3u);
    EXPECT_EQ(observed->deliveries[2], padRecord(2, 10));
}

TEST_F(VXDeviceDetectTest, DevicesOfOtherPairsAreNotDelivered) {
    writeTable({padEntry()});
    auto observed = start();
    // Events are handled in order, so once the watched device's arrival and
    // removal are seen, the other device's events have been passed over.
    const QString other = bus_.plug(MockUsbDevice{.productId = "23fa", .port = 1});
    const QString watched = bus_.plug(MockUsbDevice{.port = 2});
    ASSERT_TRUE(waitForArrivals(1));
    bus_.unplug(other);
    bus_.unplug(watched);
    ASSERT_TRUE(waitForRemovals(1));

    EXPECT_EQ(logCount("New Vornix device detected"), 1);
    EXPECT_EQ(logCount("A Vornix device was removed"), 1);
    ASSERT_EQ(observed->deliveries.size(), 2u);
    EXPECT_TRUE(observed->deliveries[0].has_value());
    EXPECT_FALSE(observed->deliveries[1].has_value());
}

// Two entries share the pad's ids but have different "USB Name" values; the delivered "Web Name"
// shows which entry matched. When both names are equal, the first entry wins.
TEST_F(VXDeviceDetectTest, EntriesSharingIdsAreToldApartByUsbName) {
    struct Case {
        const char* firstName;
        const char* secondName;
        const char* deviceName;
        const char* expectedWebName; // nullptr: no record
    };
    const Case cases[] = {
        {"Pad Left", "Pad Right", "Pad Right", "Second"},
        {"Pad Left", "Pad Right", "Pad Left", "First"},
        {"Pad", "Pad", "Pad", "First"},
        {"Pad Left", "Pad Right", "pad right", nullptr}, // names compare case-sensitively
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deviceName);
        writeTable({with(with(padEntry(), "USB Name", c.firstName), "Web Name", "First"),
                    with(with(padEntry(), "USB Name", c.secondName), "Web Name", "Second")});
        // Only the device's product name changes between cases. Each case unplugs its device, so
        // the next case starts with nothing plugged.
        const QString device = bus_.plug(MockUsbDevice{.name = QString::fromUtf8(c.deviceName)});
        DebugLog::clear();
        auto observed = start();

        // One watch per entry: the device is delivered twice, the second
        // delivery finds the record set.
        EXPECT_EQ(logCount("New Vornix device detected"), 2);
        if (c.expectedWebName) {
            ASSERT_EQ(observed->deliveries.size(), 1u);
            ASSERT_TRUE(observed->deliveries[0].has_value());
            EXPECT_EQ(observed->deliveries[0]->webName, QString::fromUtf8(c.expectedWebName));
        } else {
            EXPECT_TRUE(observed->deliveries.empty());
        }

        // ...and its removal reaches both watches; the record it set is
        // cleared once, and a device that set none clears nothing.
        const std::size_t before = observed->deliveries.size();
        bus_.unplug(device);
        ASSERT_TRUE(waitForRemovals(2));
        // Exactly one clear follows, and only when the arrival had set a record.
        ASSERT_EQ(observed->deliveries.size(), before + (c.expectedWebName ? 1 : 0));
        if (c.expectedWebName) {
            EXPECT_FALSE(observed->deliveries[before].has_value());
        }
    }
}

// Only the removal of the connected device disconnects it: another
// compatible device going away must not end a flash of the one still there.
TEST_F(VXDeviceDetectTest, SecondDeviceIsIgnoredAndItsRemovalLeavesTheRecord) {
    // The DFU entry makes the third device a compatible arrival, so it is logged, while the pad's
    // record is still set.
    const QJsonObject dfu{{"Vendor ID", "03EB"},
                          {"Product ID", "2FDE"},
                          {"USB Name", "ATxmega128A4U DFU"},
                          {"Web Name", "Dfu"},
                          {"Protocol", "DFU"}};
    writeTable({padEntry(), dfu});
    auto observed = start();

    const QString first = bus_.plug(MockUsbDevice{.address = 5, .port = 1});
    ASSERT_TRUE(waitForArrivals(1));
    const QString second = bus_.plug(MockUsbDevice{.address = 6, .port = 2});
    ASSERT_TRUE(waitForArrivals(2));
    const QString other = bus_.plug(MockUsbDevice{.vendorId = "03eb",
                                                  .productId = "2fde",
                                                  .name = QStringLiteral("ATxmega128A4U DFU"),
                                                  .address = 7,
                                                  .port = 3});
    ASSERT_TRUE(waitForArrivals(3));
    // Only the first arrival is delivered; the later compatible devices are logged but leave the
    // record alone.
    ASSERT_EQ(observed->deliveries.size(), 1u);
    ASSERT_TRUE(observed->deliveries[0].has_value());
    EXPECT_EQ(observed->deliveries[0]->devAddress, 5);

    bus_.unplug(second);
    ASSERT_TRUE(waitForRemovals(1));
    ASSERT_EQ(observed->deliveries.size(), 1u);
    ASSERT_TRUE(observed->detector.pluggedDevice().has_value());
    EXPECT_EQ(observed->detector.pluggedDevice()->devAddress, 5);
    bus_.unplug(other);
    ASSERT_TRUE(waitForRemovals(2));
    ASSERT_EQ(observed->deliveries.size(), 1u);

    // The connected one going clears the record, once.
    bus_.unplug(first);
    ASSERT_TRUE(waitForRemovals(3));
    ASSERT_EQ(observed->deliveries.size(), 2u);
    EXPECT_FALSE(observed->deliveries[1].has_value());
    EXPECT_FALSE(observed->detector.pluggedDevice().has_value());
}

// The device is plugged once. Each case writes a new table and starts a new detector, and the
// previous detector is destroyed at the end of its iteration. A leading blank makes the vendor id
// read as 0, so that entry matches nothing.
TEST_F(VXDeviceDetectTest, VendorIdSpellings) {
    struct Case {
        const char* vendorId;
        bool matches;
    };
    const Case cases[] = {
        {"04D8", true}, {"04d8", true}, {"0x04D8", true}, {"#04D8", true}, {" 04D8", false},
    };
    bus_.plug(MockUsbDevice{});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vendorId);
        writeTable({with(padEntry(), "Vendor ID", c.vendorId)});
        auto observed = start();
        EXPECT_EQ(observed->deliveries.size(), c.matches ? 1u : 0u);
        if (c.matches) {
            EXPECT_EQ(observed->deliveries[0], padRecord(1, 5));
        }
    }
}

// The location id is bus << 24: bus 20 gives 335544320, and bus 250 gives 4194304000, a value
// above the signed 32-bit range. A device without devnum logs "(null)", and its record gets
// address 0.
TEST_F(VXDeviceDetectTest, BusNumberAndAddress) {
    struct Case {
        int bus;
        std::optional<int> address;
        const char* log; // the last diagnostic lines
    };
    const Case cases[] = {
        {20, 1,
         "[DEBUG] LocationID N2-2 : 335544320\n[DEBUG] DA1 : 1\n[DEBUG] DA2 : 1\n"
         "[DEBUG] BUS : 20 ADDRESS : 1\n"},
        {250, 127,
         "[DEBUG] LocationID N2-2 : 4194304000\n[DEBUG] DA1 : 127\n[DEBUG] DA2 : 127\n"
         "[DEBUG] BUS : 250 ADDRESS : 127\n"},
        // No address: the record's address is 0.
        {4, std::nullopt,
         "[DEBUG] LocationID N2-2 : 67108864\n[DEBUG] DA1 : (null)\n"
         "[DEBUG] DA2 : (null)\n[DEBUG] BUS : 4 ADDRESS : (null)\n"},
    };
    writeTable({padEntry()});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bus);
        const QString device = bus_.plug(MockUsbDevice{.bus = c.bus, .address = c.address});
        DebugLog::clear();
        auto observed = start();
        ASSERT_EQ(observed->deliveries.size(), 1u);
        EXPECT_EQ(observed->deliveries[0], padRecord(c.bus, c.address.value_or(0)));
        EXPECT_TRUE(DebugLog::globalLogString().endsWith(QString::fromLatin1(c.log)))
            << DebugLog::globalLogString().toStdString();
        bus_.unplug(device);
    }
}

TEST_F(VXDeviceDetectTest, MissingProgrammerParametersGiveEmptyText) {
    // INF1 is removed, so programmerPart stays empty. INF2 holds "dfu\r\n", so the line feed is
    // dropped and the carriage return is kept.
    writeTable({with(with(padEntry(), "INF1", QJsonValue::Undefined), "INF2", base64("dfu\r\n"))});
    bus_.plug(MockUsbDevice{});
    auto observed = start();
    ASSERT_EQ(observed->deliveries.size(), 1u);
    ASSERT_TRUE(observed->deliveries[0].has_value());
    EXPECT_EQ(observed->deliveries[0]->programmerPart, QString());
    EXPECT_EQ(observed->deliveries[0]->launchTarget, QStringLiteral("dfu\r"));
}

// An entry with no "USB Name" matches no device, not even one with the same name. A device with no
// product name matches only an entry whose name is the empty text.
TEST_F(VXDeviceDetectTest, UsbNameDecidesWhichDevicesCanMatch) {
    struct Case {
        const char* label;
        QJsonValue usbName; // Undefined: the entry has no "USB Name"
        std::optional<QString> deviceName;
        bool matches;
    };
    const Case cases[] = {
        {"entry without a name", QJsonValue::Undefined, QStringLiteral("Vornix Pad"), false},
        {"entry without a name, device without one", QJsonValue::Undefined, std::nullopt, false},
        {"device without a name", "Vornix Pad", std::nullopt, false},
        {"device without a name, entry with the empty name", "", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        writeTable({with(padEntry(), "USB Name", c.usbName)});
        const QString device = bus_.plug(MockUsbDevice{.name = c.deviceName});
        DebugLog::clear();
        auto observed = start();
        EXPECT_EQ(observed->deliveries.size(), c.matches ? 1u : 0u);
        // The detector logs "Could not get deviceName" exactly once, and only for a device plugged
        // without a name.
        EXPECT_EQ(logCount("Could not get deviceName"), c.deviceName ? 0 : 1);
        bus_.unplug(device);
    }
}

// The record is published on every call, nothing over nothing included, to
// direct and queued observers alike. Every observer of one call receives the
// value of that call, also when an earlier observer sets the record again.
TEST_F(VXDeviceDetectTest, EverySetPublishesItsOwnValue) {
    VXDeviceDetect detector;
    std::vector<std::string> direct;
    QObject::connect(&detector, &VXDeviceDetect::pluggedDeviceChanged, &detector,
                     [&](const std::optional<DeviceRecord>& device) {
                         direct.push_back(device ? device->deviceName.toStdString()
                                                 : std::string("none"));
                     });
    // Queued, the record travels as a value of its own.
    std::vector<std::optional<DeviceRecord>> queued;
    // A context object of its own with Qt::QueuedConnection, so these deliveries arrive only when
    // the event loop runs.
    QObject context;
    QObject::connect(
        &detector, &VXDeviceDetect::pluggedDeviceChanged, &context,
        [&](const std::optional<DeviceRecord>& device) { queued.push_back(device); },
        Qt::QueuedConnection);

    const DeviceRecord synth{.deviceName = "Vornix Synth",
                             .vendorId = 0x03EB,
                             .productId = 0x2FDE,
                             .protocol = DeviceRecord::Protocol::Dfu,
                             .programmerPart = "x128a4u",
                             .busNumber = 3};
    // Pad, none, none, synth: the second nullopt is published even though it repeats the first.
    detector.setPluggedDevice(padRecord(1, 5));
    detector.setPluggedDevice(std::nullopt);
    detector.setPluggedDevice(std::nullopt);
    detector.setPluggedDevice(synth);
    EXPECT_EQ(detector.pluggedDevice(), synth);
    EXPECT_EQ(direct,
              (std::vector<std::string>{"Vornix Pad", "none", "none", "Vornix Synth"}));

    const QDeadlineTimer deadline(10000);
    // The queued calls run only inside processEvents, so the loop waits up to 10 seconds for all
    // four.
    while (queued.size() < 4 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(queued.size(), 4u);
    EXPECT_EQ(queued[0], padRecord(1, 5));
    EXPECT_FALSE(queued[1].has_value());
    EXPECT_FALSE(queued[2].has_value());
    EXPECT_EQ(queued[3], synth);
}

TEST_F(VXDeviceDetectTest, AnObserverThatSetsTheRecordAgainLeavesLaterObserversTheirValue) {
    VXDeviceDetect detector;
    // The first observer clears every record it is given.
    QObject::connect(&detector, &VXDeviceDetect::pluggedDeviceChanged, &detector,
                     [&](const std::optional<DeviceRecord>& device) {
                         if (device)
                             detector.setPluggedDevice(std::nullopt);
                     });
    std::vector<std::optional<DeviceRecord>> later;
    QObject::connect(&detector, &VXDeviceDetect::pluggedDeviceChanged, &detector,
                     [&](const std::optional<DeviceRecord>& device) { later.push_back(device); });

    // Inside the first observer, the nested call publishes nullopt to the later observer before
    // the outer call reaches it. The record ends empty because the nested clear ran last.
    detector.setPluggedDevice(padRecord(1, 5));
    // The nested clear reaches the later observer first, then the record
    // of the outer call, unchanged.
    ASSERT_EQ(later.size(), 2u);
    EXPECT_FALSE(later[0].has_value());
    EXPECT_EQ(later[1], padRecord(1, 5));
    EXPECT_FALSE(detector.pluggedDevice().has_value());
}

TEST_F(VXDeviceDetectTest, NoTableRegistersNothing) {
    QFile file(resources_.filePath(QStringLiteral("Info.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A valid document with no "CompatibleDevices" key, so the table is empty.
    file.write("{\"CFBundleShortVersionString\": \"1.0\"}");
    file.close();
    bus_.plug(MockUsbDevice{});
    auto observed = start();
    EXPECT_TRUE(observed->deliveries.empty());
    // With no entries, even a plugged device produces no log line at all.
    EXPECT_TRUE(DebugLog::globalLogString().isEmpty());
}

} // namespace
