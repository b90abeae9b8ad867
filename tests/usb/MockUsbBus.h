#pragma once

// A simulated USB bus for the detection tests, on umockdev: devices appear in
// the testbed's sysfs with the attributes and uevent properties the kernel
// gives a USB device, and plugging or unplugging sends the matching uevent.
// The test process must run under umockdev-wrapper, and the bus must exist
// before any udev monitor is created. Other users may look into the testbed
// and open the nodes whose modes let them, so that a test can see the bus as
// an unprivileged user.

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
    // With a mode, the device gets its usbfs node /dev/bus/usb/BBB/DDD (a
    // plain file in the testbed, owned by the test's user) with that mode.
    std::optional<unsigned> nodeMode;
    std::optional<QString> serial; // sysfs "serial"; nothing leaves it out
    // With a hub port, the device sits on that port of a hub plugged into
    // <bus>-<port> (made on first use, at address 100 + port) and is
    // <bus>-<port>.<hubPort>.
    std::optional<int> hubPort;
};

class MockUsbBus {
public:
    MockUsbBus();
    ~MockUsbBus();
    MockUsbBus(const MockUsbBus&) = delete;
    // True when the process runs under umockdev-wrapper; without it the
    // testbed is invisible and libudev sees the machine's own devices.
    static bool inMockEnvironment();
    MockUsbBus& operator=(const MockUsbBus&) = delete;

    // Adds the device (the testbed announces it with an "add" uevent) and
    // returns its sysfs path.
    QString plug(const MockUsbDevice& device);
    // Sends the "remove" uevent and removes the device, as the kernel does:
    // by the time a listener reads the event, the sysfs attributes are gone.
    void unplug(const QString& syspath);
    // Removes the device without a uevent, as a listener sees it when the
    // removal was lost (its socket overflowed).
    void removeUnannounced(const QString& syspath);
    // Adds a HID interface below a plugged device, with its hidraw node
    // /dev/hidraw<index> of the given mode. The node may be another number
    // than the sysfs name (hidraw<index>), for a node that comes back under
    // its old name after the testbed kept the old sysfs name.
    QString addHidraw(const QString& usbSyspath, int index, unsigned nodeMode,
                      std::optional<int> nodeIndex = std::nullopt);

private:
    QString rootHub(int bus);
    QString externalHub(int bus, int port);
    QString rootDir() const;
    void createNode(const QByteArray& devname, unsigned mode);
    UMockdevTestbed* testbed_;
    QSet<int> hubs_;
    QSet<QString> externalHubs_;
};
