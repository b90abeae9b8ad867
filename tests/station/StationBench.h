#pragma once

// A bench for the flashing station's tests, made of real code above the
// hardware edge: a simulated USB bus (umockdev) that the station's watcher
// and the device locks read, simulated HID bootloaders (the hidapi the test
// links) that the station's routes open by their hidraw nodes, a resource
// directory with a device table and shipped containers packed by
// vornix-fwtool from a HEX fixture, a home directory for saved copies and a
// directory of device locks, all fresh for each test.
//
// A device on the bench is one simulated bootloader at /dev/hidrawN and one
// usb_device in the testbed whose hidraw child has the same N, so that the
// node the watcher publishes is the device the route opens.

#include "MockUsbBus.h"
#include "ScopedEnvironmentVariable.h"
#include "SimHid.h"
#include "TempDir.h"
#include "station/FlashStation.h"
#include "station/StationRun.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace stationtest {

// A product of the bench's device table: its USB identity and the container
// shipped for it.
struct Product {
    QString name;     // "Device Name", also the USB product string
    QString vendorId; // as sysfs writes it
    QString productId;
    QString shippedFile; // "Bundled firmware filename"
    QString shippedVersion;
};

const Product& pad();
const Product& knob();

// The HEX fixture every container of the bench carries, and the flash a
// device holds after a good write of it, read by objcopy (the rest of the
// flash erased).
std::string imageHexFile();
constexpr std::uint32_t kFlashSize = 0x4000;
std::vector<std::uint8_t> expectedFlash();

// A device plugged into the bench.
struct BenchDevice {
    QString sysPath; // of the usb_device
    QString port;    // "1-3"
    int address = 0;
    QString serial;      // empty: the device has none
    QString hidrawNode;  // "/dev/hidrawN"
    std::string simPath; // the simulated bootloader: the same path
};

class StationBench {
public:
    static constexpr int kBus = 1;

    // Makes the directories, points the environment at them and ships a
    // container for each product. The test process must run under
    // umockdev-wrapper.
    StationBench();
    ~StationBench();

    // Adds a simulated bootloader, then the usb_device on root-hub port
    // `port` at `address`, then its hidraw node: the watcher publishes the
    // device once the node is there.
    BenchDevice plug(const Product& product, int port, int address,
                     const std::optional<QString>& serial,
                     std::chrono::microseconds latency = std::chrono::microseconds(0));
    // The usb_device and its hidraw node only, with hidraw node `index`
    // (for a bootloader the test's own code does not hold).
    BenchDevice plugUsbOnly(const Product& product, int port, int address,
                            const std::optional<QString>& serial, int hidrawIndex);
    void unplug(const BenchDevice& device);

    // vornix-fwtool pack of the HEX fixture; false (with the test failed)
    // when it did not pack.
    bool pack(const Product& product, const QString& version, const QString& out) const;

    QString resourceDirectory() const { return path(resources_); }
    QString homeDirectory() const { return path(home_); }
    QString scratchFile(const QString& name) const;
    MockUsbBus& bus() { return bus_; }

private:
    static QString path(const vornix::testing::TempDir& dir);

    MockUsbBus bus_; // before any watcher: its monitor must see the testbed
    vornix::testing::TempDir resources_;
    vornix::testing::TempDir home_;
    vornix::testing::TempDir scratch_;
    std::vector<std::unique_ptr<vornix::testing::ScopedEnvironmentVariable>> environment_;
};

// Makes the process's QCoreApplication once.
void ensureApplication();

// Runs the event loop until `done` holds or `milliseconds` passed; whether
// it holds.
template <typename Pred> bool waitFor(Pred done, int milliseconds = 30000) {
    const QDeadlineTimer deadline(milliseconds);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Everything a station reported, in order, with what the runs looked like
// at each report.
class StationLog : public QObject {
public:
    struct Event {
        enum class Kind { Changed, Ended, NotTaken, Finished };
        Kind kind;
        int run = -1; // Changed, Ended
        StationRun::Phase phase = StationRun::Phase::Waiting;
        PluggedDevice device; // NotTaken
        QString why;          // NotTaken
    };

    explicit StationLog(FlashStation& station);

    std::vector<Event> events;
    // The most runs seen in phase Writing at one time.
    int mostWritingAtOnce = 0;
    int finishedCount = 0;

    // The index of the first event of `kind` (for `run`, when not -1); -1
    // when none came.
    int indexOf(Event::Kind kind, int run = -1) const;
    // The devices not taken up, in order.
    std::vector<PluggedDevice> notTaken() const;

private:
    FlashStation& station_;
};

// The index of the run of `device` (by its sysfs path and hidraw node), the
// last one when it has several; -1 when it has none.
int runOf(const FlashStation& station, const BenchDevice& device);

} // namespace stationtest
