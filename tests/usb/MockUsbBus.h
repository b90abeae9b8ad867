#pragma once

// A simulated USB bus for the detection tests, on umockdev: devices appear in
// the testbed's sysfs with the attributes and uevent properties the kernel
// gives a USB device, and plugging or unplugging sends the matching uevent.
// The test process must run under umockdev-wrapper, and the bus must exist
// before any udev monitor is created.

#include <QSet>
#include <QString>

#include <optional>

typedef struct _UMockdevTestbed UMockdevTestbed;

struct MockUsbDevice {
    QString vendorId = QStringLiteral("04d8"); // as sysfs writes it
    QString productId = QStringLiteral("23f9");
    std::optional<QString> name = QStringLiteral("Vornix Pad"); // sysfs "product"
    int bus = 1;
    std::optional<int> address = 5; // sysfs "devnum"; nothing leaves it out
    int port = 1;                   // the device is <bus>-<port> below the bus's root hub
};

class MockUsbBus {
public:
    MockUsbBus();
    ~MockUsbBus();
    MockUsbBus(const MockUsbBus&) = delete;
    MockUsbBus& operator=(const MockUsbBus&) = delete;

    // Adds the device (the testbed announces it with an "add" uevent) and
    // returns its sysfs path.
    QString plug(const MockUsbDevice& device);
    // Sends the "remove" uevent and removes the device, as the kernel does:
    // by the time a listener reads the event, the sysfs attributes are gone.
    void unplug(const QString& syspath);

private:
    QString rootHub(int bus);
    UMockdevTestbed* testbed_;
    QSet<int> hubs_;
};
