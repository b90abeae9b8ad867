// The watcher of every compatible device against a simulated USB bus
// (umockdev): its own libudev enumeration and monitor run unchanged, and every
// arrival and departure is recorded from its typed signals.

#include "MockUsbBus.h"

#include "usb/CompatibleDeviceWatcher.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

void PrintTo(const PluggedDevice& device, std::ostream* out) {
    *out << device.record.deviceName.toStdString() << " " << device.sysPath.toStdString() << " "
         << device.portPath.toStdString() << " bus " << device.record.busNumber << " address "
         << device.record.devAddress << " hidraw '" << device.hidrawNode.toStdString()
         << "' serial '" << device.serialNumber.toStdString() << "'";
}

namespace {

QList<DeviceRecord> table() {
    const QJsonArray entries{
        QJsonObject{{"Vendor ID", "04D8"},
                    {"Product ID", "23F9"},
                    {"USB Name", "Vornix Pad"},
                    {"Web Name", "VornixPad"},
                    {"Device Name", "Vornix Pad"},
                    {"Protocol", "HID"}},
        QJsonObject{{"Vendor ID", "03EB"},
                    {"Product ID", "2FDE"},
                    {"USB Name", "ATxmega128A4U DFU"},
                    {"Web Name", "VornixSynth"},
                    {"Device Name", "Vornix Synth"},
                    {"Protocol", "DFU"},
                    {"INF1", QString::fromLatin1(QByteArray("x128a4u").toBase64())}},
    };
    return DeviceTable::fromJson(
        QJsonDocument(QJsonObject{{"CompatibleDevices", entries}}).toJson());
}

DeviceRecord padRecord(int bus, int address) {
    return DeviceRecord{.deviceName = "Vornix Pad",
                        .webName = "VornixPad",
                        .usbName = "Vornix Pad",
                        .hasUsbName = true,
                        .vendorId = 0x04D8,
                        .productId = 0x23F9,
                        .protocol = DeviceRecord::Protocol::Hid,
                        .busNumber = bus,
                        .devAddress = address};
}

DeviceRecord synthRecord(int bus, int address) {
    return DeviceRecord{.deviceName = "Vornix Synth",
                        .webName = "VornixSynth",
                        .usbName = "ATxmega128A4U DFU",
                        .hasUsbName = true,
                        .vendorId = 0x03EB,
                        .productId = 0x2FDE,
                        .protocol = DeviceRecord::Protocol::Dfu,
                        .programmerPart = "x128a4u",
                        .busNumber = bus,
                        .devAddress = address};
}

MockUsbDevice synth(int bus, int address, int port) {
    return MockUsbDevice{.vendorId = "03eb",
                         .productId = "2fde",
                         .name = QStringLiteral("ATxmega128A4U DFU"),
                         .bus = bus,
                         .address = address,
                         .port = port};
}

MockUsbDevice pad(int bus, int address, int port) {
    return MockUsbDevice{.bus = bus, .address = address, .port = port};
}

struct Event {
    bool arrived; // false: left
    PluggedDevice device;
    bool operator==(const Event&) const = default;
};

void PrintTo(const Event& event, std::ostream* out) {
    *out << (event.arrived ? "arrived " : "left ");
    ::PrintTo(event.device, out);
}

Event arrived(const PluggedDevice& device) {
    return Event{true, device};
}
Event left(const PluggedDevice& device) {
    return Event{false, device};
}

// A watcher with every report kept in order.
struct ObservedWatcher {
    CompatibleDeviceWatcher watcher{table()};
    std::vector<Event> events;

    ObservedWatcher() {
        QObject::connect(
            &watcher, &CompatibleDeviceWatcher::deviceArrived, &watcher,
            [this](const PluggedDevice& device) { events.push_back(arrived(device)); });
        QObject::connect(&watcher, &CompatibleDeviceWatcher::deviceLeft, &watcher,
                         [this](const PluggedDevice& device) { events.push_back(left(device)); });
    }

    // Runs the event loop until `count` reports have come.
    bool waitForEvents(std::size_t count) {
        const QDeadlineTimer deadline(10000);
        while (events.size() < count && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return events.size() >= count;
    }
};

class CompatibleDeviceWatcherTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "CompatibleDeviceWatcherTest";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
    }

    void SetUp() override {
        if (!MockUsbBus::inMockEnvironment())
            GTEST_FAIL() << "runs only under umockdev-wrapper (the real bus would be watched)";
    }

    // Events are handled in the order they were sent: once the arrival of a
    // marker device plugged after some other events is reported, those
    // events have been handled. Returns the marker's sysfs path.
    QString plugMarker(ObservedWatcher& observed, int port) {
        const std::size_t before = observed.events.size();
        const QString marker = bus_.plug(synth(9, port, port));
        EXPECT_TRUE(observed.waitForEvents(before + 1));
        return marker;
    }

    static PluggedDevice plugged(const DeviceRecord& record, const QString& sysPath,
                                 const QString& hidraw = {}, const QString& serial = {}) {
        return PluggedDevice{.record = record,
                             .sysPath = sysPath,
                             .portPath = sysPath.mid(sysPath.lastIndexOf('/') + 1),
                             .hidrawNode = hidraw,
                             .serialNumber = serial};
    }

    MockUsbBus bus_; // before any watcher: its monitor must see the testbed
};

TEST_F(CompatibleDeviceWatcherTest, DevicesPluggedBeforeStartArePublishedDuringStart) {
    bus_.plug(synth(1, 4, 1));
    auto padOne = pad(3, 9, 2);
    padOne.serial = QStringLiteral("VX-0001");
    const QString first = bus_.plug(padOne);
    bus_.addHidraw(first, 0, 0600);
    const QString second = bus_.plug(pad(3, 10, 3));
    bus_.addHidraw(second, 1, 0600);
    // A HID device without its hidraw node yet, one with the ids of another
    // maker, one with the right ids under a name no entry carries.
    const QString waiting = bus_.plug(pad(3, 11, 4));
    bus_.plug(MockUsbDevice{.vendorId = "046d",
                            .productId = "c52b",
                            .name = QStringLiteral("Receiver"),
                            .bus = 3,
                            .address = 12,
                            .port = 5});
    const QString stranger =
        bus_.plug(MockUsbDevice{.name = QStringLiteral("Vornix Pad 2"), .bus = 3, .port = 6});
    bus_.addHidraw(stranger, 2, 0600);

    ObservedWatcher observed;
    ASSERT_TRUE(observed.watcher.start());

    const PluggedDevice expectedSynth = plugged(synthRecord(1, 4), "/sys/devices/usb1/1-1");
    const PluggedDevice expectedFirst =
        plugged(padRecord(3, 9), "/sys/devices/usb3/3-2", "/dev/hidraw0", "VX-0001");
    const PluggedDevice expectedSecond =
        plugged(padRecord(3, 10), "/sys/devices/usb3/3-3", "/dev/hidraw1");
    // The DFU device arrives with its usb_device, the HID devices with their
    // hidraw nodes, which are enumerated after every usb_device.
    EXPECT_EQ(observed.events, (std::vector<Event>{arrived(expectedSynth), arrived(expectedFirst),
                                                   arrived(expectedSecond)}));
    EXPECT_EQ(observed.watcher.devices(),
              (QList<PluggedDevice>{expectedSynth, expectedFirst, expectedSecond}));

    // The waiting device arrives once its node appears.
    bus_.addHidraw(waiting, 3, 0600);
    ASSERT_TRUE(observed.waitForEvents(4));
    EXPECT_EQ(observed.events[3],
              arrived(plugged(padRecord(3, 11), "/sys/devices/usb3/3-4", "/dev/hidraw3")));
    EXPECT_EQ(observed.watcher.devices().size(), 4);
}

TEST_F(CompatibleDeviceWatcherTest, ArrivalsAndRemovalsAtRunTimeInAnyOrder) {
    ObservedWatcher observed;
    ASSERT_TRUE(observed.watcher.start());
    EXPECT_TRUE(observed.events.empty());

    const QString synthPath = bus_.plug(synth(1, 4, 1));
    ASSERT_TRUE(observed.waitForEvents(1));
    EXPECT_EQ(observed.events[0], arrived(plugged(synthRecord(1, 4), synthPath)));

    // A HID device is not published before its hidraw child is there.
    const QString padPath = bus_.plug(pad(2, 7, 1));
    const QString marker = plugMarker(observed, 1);
    ASSERT_EQ(observed.events.size(), 2u);
    EXPECT_EQ(observed.events[1].device.sysPath, marker);
    bus_.addHidraw(padPath, 0, 0600);
    ASSERT_TRUE(observed.waitForEvents(3));
    const PluggedDevice padDevice = plugged(padRecord(2, 7), padPath, "/dev/hidraw0");
    EXPECT_EQ(observed.events[2], arrived(padDevice));

    // The first to arrive leaves last, and the other way round.
    const PluggedDevice markerDevice = observed.events[1].device;
    bus_.unplug(marker);
    bus_.unplug(padPath);
    bus_.unplug(synthPath);
    ASSERT_TRUE(observed.waitForEvents(6));
    EXPECT_EQ(std::vector<Event>(observed.events.begin() + 3, observed.events.end()),
              (std::vector<Event>{left(markerDevice), left(padDevice),
                                  left(plugged(synthRecord(1, 4), synthPath))}));
    EXPECT_TRUE(observed.watcher.devices().isEmpty());
}

TEST_F(CompatibleDeviceWatcherTest, HidDeviceLeavesWithItsHidrawNodeOnce) {
    ObservedWatcher observed;
    ASSERT_TRUE(observed.watcher.start());
    const QString padPath = bus_.plug(pad(2, 7, 1));
    const QString hidraw = bus_.addHidraw(padPath, 0, 0600);
    ASSERT_TRUE(observed.waitForEvents(1));
    const PluggedDevice first = plugged(padRecord(2, 7), padPath, "/dev/hidraw0");
    EXPECT_EQ(observed.events[0], arrived(first));

    // The node goes first, as when the kernel tears a device down: the
    // device leaves then, and the usb_device's removal adds nothing.
    bus_.unplug(hidraw);
    ASSERT_TRUE(observed.waitForEvents(2));
    EXPECT_EQ(observed.events[1], left(first));
    EXPECT_TRUE(observed.watcher.devices().isEmpty());

    // A node of the same device appearing again is a new arrival.
    bus_.addHidraw(padPath, 4, 0600);
    ASSERT_TRUE(observed.waitForEvents(3));
    const PluggedDevice again = plugged(padRecord(2, 7), padPath, "/dev/hidraw4");
    EXPECT_EQ(observed.events[2], arrived(again));

    bus_.unplug(padPath);
    plugMarker(observed, 1);
    ASSERT_EQ(observed.events.size(), 5u);
    EXPECT_EQ(observed.events[3], left(again));
    EXPECT_TRUE(observed.events[4].arrived);
}

TEST_F(CompatibleDeviceWatcherTest, UnplugOfOneOfTwoIdenticalDevicesLeavesTheOther) {
    const QString firstPath = bus_.plug(pad(1, 5, 1));
    bus_.addHidraw(firstPath, 0, 0600);
    const QString secondPath = bus_.plug(pad(1, 6, 2));
    bus_.addHidraw(secondPath, 1, 0600);
    ObservedWatcher observed;
    ASSERT_TRUE(observed.watcher.start());
    ASSERT_EQ(observed.events.size(), 2u);
    const PluggedDevice first = plugged(padRecord(1, 5), firstPath, "/dev/hidraw0");
    const PluggedDevice second = plugged(padRecord(1, 6), secondPath, "/dev/hidraw1");

    bus_.unplug(firstPath);
    ASSERT_TRUE(observed.waitForEvents(3));
    EXPECT_EQ(observed.events[2], left(first));
    EXPECT_EQ(observed.watcher.devices(), QList<PluggedDevice>{second});

    // Plugged in again at a new address, on the same port and on another:
    // new arrivals with the new addresses.
    const QString samePort = bus_.plug(pad(1, 7, 1));
    bus_.addHidraw(samePort, 2, 0600);
    const QString otherPort = bus_.plug(pad(1, 8, 3));
    bus_.addHidraw(otherPort, 3, 0600);
    ASSERT_TRUE(observed.waitForEvents(5));
    const PluggedDevice back = plugged(padRecord(1, 7), firstPath, "/dev/hidraw2");
    const PluggedDevice third = plugged(padRecord(1, 8), "/sys/devices/usb1/1-3", "/dev/hidraw3");
    EXPECT_EQ(observed.events[3], arrived(back));
    EXPECT_EQ(observed.events[4], arrived(third));
    EXPECT_EQ(observed.watcher.devices(), (QList<PluggedDevice>{second, back, third}));
}

// A device's removal can be lost (the monitor's socket overflows); the next
// device in its place then stands for two events: the one before leaves, the
// new one arrives.
TEST_F(CompatibleDeviceWatcherTest, NewDeviceInThePlaceOfOneWhoseRemovalWasLost) {
    ObservedWatcher observed;
    ASSERT_TRUE(observed.watcher.start());
    const QString synthPath = bus_.plug(synth(1, 4, 1));
    const QString padPath = bus_.plug(pad(1, 5, 2));
    bus_.addHidraw(padPath, 0, 0600);
    ASSERT_TRUE(observed.waitForEvents(2));
    const PluggedDevice oldSynth = plugged(synthRecord(1, 4), synthPath);
    const PluggedDevice oldPad = plugged(padRecord(1, 5), padPath, "/dev/hidraw0");
    ASSERT_EQ(observed.events, (std::vector<Event>{arrived(oldSynth), arrived(oldPad)}));

    bus_.removeUnannounced(synthPath);
    bus_.removeUnannounced(padPath);
    bus_.plug(synth(1, 6, 1));
    bus_.plug(pad(1, 7, 2));
    bus_.addHidraw(padPath, 1, 0600);
    ASSERT_TRUE(observed.waitForEvents(6));
    EXPECT_EQ(std::vector<Event>(observed.events.begin() + 2, observed.events.end()),
              (std::vector<Event>{left(oldSynth), arrived(plugged(synthRecord(1, 6), synthPath)),
                                  left(oldPad),
                                  arrived(plugged(padRecord(1, 7), padPath, "/dev/hidraw1"))}));
    EXPECT_EQ(observed.watcher.devices(),
              (QList<PluggedDevice>{plugged(synthRecord(1, 6), synthPath),
                                    plugged(padRecord(1, 7), padPath, "/dev/hidraw1")}));
}

TEST_F(CompatibleDeviceWatcherTest, DevicesNotInTheTableAreNeverPublished) {
    ObservedWatcher observed;
    ASSERT_TRUE(observed.watcher.start());
    const MockUsbDevice strangers[] = {
        MockUsbDevice{.vendorId = "046d", .productId = "c52b", .name = QStringLiteral("Receiver")},
        MockUsbDevice{.name = QStringLiteral("vornix pad")}, // names compare case-sensitively
        MockUsbDevice{.name = std::nullopt},
        // The DFU product's ids under the HID product's name.
        MockUsbDevice{.vendorId = "03eb", .productId = "2fde"},
    };
    // Each one plugged, given a hidraw node and unplugged again is reported
    // to nobody: the marker's arrival and departure are all there is. (One
    // device at a time: the simulated uevent socket holds few events.)
    int port = 1;
    for (MockUsbDevice device : strangers) {
        SCOPED_TRACE(port);
        observed.events.clear();
        device.port = port;
        device.address = port;
        const QString path = bus_.plug(device);
        bus_.unplug(bus_.addHidraw(path, port, 0600));
        bus_.unplug(path);
        const QString marker = plugMarker(observed, port);
        bus_.unplug(marker);
        ASSERT_TRUE(observed.waitForEvents(2));
        ASSERT_EQ(observed.events.size(), 2u);
        EXPECT_EQ(observed.events[0].device.sysPath, marker);
        EXPECT_EQ(observed.events[1], left(observed.events[0].device));
        ++port;
    }
    EXPECT_TRUE(observed.watcher.devices().isEmpty());
}

} // namespace
