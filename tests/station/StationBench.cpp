/*
 * Builds the simulated bench the station tests run against: a resource directory holding an
 * Info.json that lists two products and a firmware file packed for each, environment variables
 * pointing the updater and HOME at the bench's directories, and devices added both to the
 * simulated HID bootloader and to the mock USB bus under the same hidraw node. StationLog keeps
 * the station's signals in the order they came, so a test compares their order by index. runOf
 * finds a device's latest run.
 */
#include "StationBench.h"

#include "HidTestSupport.h"
#include "RunProcess.h"
#include "flash/hid/ConsoleOutput.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace sim = vornix::simhid;
using vornix::testing::ScopedEnvironmentVariable;

namespace stationtest {

// Both products share vendor ID 04d8 and differ only in product ID, so the station must tell them
// apart by product.
const Product& pad() {
    static const Product product{"Vornix Pad", "04d8", "23f9", "VornixPad.fir", "2.0"};
    return product;
}

const Product& knob() {
    static const Product product{"Vornix Knob", "04d8", "23fa", "VornixKnob.fir", "1.4"};
    return product;
}

std::string imageHexFile() {
    return VORNIX_SOURCE_DIR "/tests/flash/hid/data/info-16k-512.hex";
}

// What a device's flash should hold after a good write: objcopy's image of the same hex file
// pack() packs, taken at kFlashSize.
std::vector<std::uint8_t> expectedFlash() {
    return hidtest::imageByObjcopy(imageHexFile(), kFlashSize);
}

// argc and argv are static because QCoreApplication keeps references to them that must outlive it;
// the instance is made only once per process.
void ensureApplication() {
    static int argc = 1;
    static char name[] = "station_test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

QString StationBench::path(const vornix::testing::TempDir& dir) {
    return QString::fromStdString(dir.path().string());
}

StationBench::StationBench() {
    ensureApplication();
    // The routes' progress lines would only fill the test's output.
    vornix::hid::setConsoleStream(nullptr);
    // A fresh device 0, which no bench device uses: every device of a test
    // is added after it and found by its own path.
    sim::reset();

    // One entry per product, with IDs in upper case; the Web Name drops the spaces, so "Vornix
    // Pad" gives "VornixPad".
    QJsonArray table;
    for (const Product* product : {&pad(), &knob()})
        table.append(QJsonObject{{"Vendor ID", product->vendorId.toUpper()},
                                 {"Product ID", product->productId.toUpper()},
                                 {"USB Name", product->name},
                                 {"Web Name", QString(product->name).remove(' ')},
                                 {"Device Name", product->name},
                                 {"Bundled firmware filename", product->shippedFile},
                                 {"Protocol", "HID"}});
    resources_.write(
        "Info.json",
        QJsonDocument(QJsonObject{{"CompatibleDevices", table}}).toJson().toStdString());
    // Kept in environment_, so the variables stay set for as long as the bench lives.
    environment_.push_back(std::make_unique<ScopedEnvironmentVariable>(
        "VORNIX_UPDATER_RESOURCES", QFile::encodeName(resourceDirectory())));
    environment_.push_back(
        std::make_unique<ScopedEnvironmentVariable>("HOME", QFile::encodeName(homeDirectory())));

    // Each product's shipped file is packed at its shipped version, for example VornixPad.fir at
    // 2.0 into the resource directory.
    for (const Product* product : {&pad(), &knob()})
        pack(*product, product->shippedVersion,
             QDir(resourceDirectory()).filePath(product->shippedFile));
}

StationBench::~StationBench() = default;

QString StationBench::scratchFile(const QString& name) const {
    return QString::fromStdString(scratch_.file(name.toStdString()));
}

// A non-zero exit gives a non-fatal test failure carrying the tool's stderr, and false; the fixed
// date keeps the packed file the same on every run.
bool StationBench::pack(const Product& product, const QString& version, const QString& out) const {
    const auto packed = vornix::testing::runProcess(
        {VORNIX_FWTOOL, "pack", imageHexFile(), "--product", product.name.toStdString(),
         "--version", version.toStdString(), "--date", "14/3/2026", "-o", out.toStdString()});
    EXPECT_EQ(packed.exitCode, 0) << packed.err;
    return packed.exitCode == 0;
}

BenchDevice StationBench::plug(const Product& product, int port, int address,
                               const std::optional<QString>& serial,
                               std::chrono::microseconds latency) {
    sim::DeviceConfig config;
    // The hex IDs are parsed in base 16, so "04d8" gives 0x04D8.
    config.vendorId = static_cast<std::uint16_t>(product.vendorId.toUInt(nullptr, 16));
    config.productId = static_cast<std::uint16_t>(product.productId.toUInt(nullptr, 16));
    config.flashSize = kFlashSize;
    config.pageSize = 512;
    config.latency = latency;
    config.initialFlashByte = 0xA5; // not what an erase leaves
    if (serial)
        config.serial = serial->toStdString();
    const std::string simPath = sim::addDevice(config);
    // The simulated device's path carries its index, "/dev/hidraw3" giving 3; the mock bus node is
    // made with that index, so the station opens this simulated device, which the next check
    // confirms.
    const int index = std::stoi(simPath.substr(std::string("/dev/hidraw").size()));
    BenchDevice device = plugUsbOnly(product, port, address, serial, index);
    EXPECT_EQ(device.hidrawNode.toStdString(), simPath);
    device.simPath = simPath;
    return device;
}

BenchDevice StationBench::plugUsbOnly(const Product& product, int port, int address,
                                      const std::optional<QString>& serial, int hidrawIndex) {
    MockUsbDevice usb{.vendorId = product.vendorId,
                      .productId = product.productId,
                      .name = product.name,
                      .bus = kBus,
                      .address = address,
                      .port = port,
                      .serial = serial};
    BenchDevice device;
    device.sysPath = bus_.plug(usb);
    // The port is named bus, a dash and the port number, so port 3 gives "<kBus>-3"; a device
    // plugged back in on the same port gets the same name.
    device.port = QStringLiteral("%1-%2").arg(kBus).arg(port);
    device.address = address;
    // With no serial the field is the empty string.
    device.serial = serial.value_or(QString());
    bus_.addHidraw(device.sysPath, hidrawIndex, 0666);
    device.hidrawNode = QStringLiteral("/dev/hidraw%1").arg(hidrawIndex);
    device.simPath = device.hidrawNode.toStdString();
    return device;
}

void StationBench::unplug(const BenchDevice& device) {
    bus_.unplug(device.sysPath);
}

StationLog::StationLog(FlashStation& station) : station_(station) {
    // After every change it counts the runs in the Writing phase and keeps the highest count seen,
    // which tells writes made side by side from writes made one after the other.
    connect(&station, &FlashStation::runChanged, this, [this](int run) {
        const StationRun& r = station_.runs()[static_cast<size_t>(run)];
        events.push_back({Event::Kind::Changed, run, r.phase, {}, {}});
        int writing = 0;
        for (const StationRun& each : station_.runs())
            writing += each.phase == StationRun::Phase::Writing;
        mostWritingAtOnce = std::max(mostWritingAtOnce, writing);
    });
    connect(&station, &FlashStation::runEnded, this, [this](int run) {
        events.push_back({Event::Kind::Ended, run, StationRun::Phase::Ended, {}, {}});
    });
    connect(&station, &FlashStation::deviceNotTaken, this,
            [this](const PluggedDevice& device, const QString& why) {
                // NotTaken and Finished events carry run -1, so a search for one run number never
                // matches them.
                events.push_back({Event::Kind::NotTaken, -1, {}, device, why});
            });
    connect(&station, &FlashStation::finished, this, [this] {
        ++finishedCount;
        events.push_back({Event::Kind::Finished, -1, {}, {}, {}});
    });
}

// A negative run matches any run. The first matching event wins, and -1 means none was logged.
int StationLog::indexOf(Event::Kind kind, int run) const {
    for (size_t i = 0; i < events.size(); ++i)
        if (events[i].kind == kind && (run < 0 || events[i].run == run))
            return static_cast<int>(i);
    return -1;
}

std::vector<PluggedDevice> StationLog::notTaken() const {
    std::vector<PluggedDevice> out;
    for (const Event& e : events)
        if (e.kind == Event::Kind::NotTaken)
            out.push_back(e.device);
    return out;
}

int runOf(const FlashStation& station, const BenchDevice& device) {
    const auto& runs = station.runs();
    // The search runs backwards, so a device written more than once gives its latest run; it
    // matches on both sysPath and hidraw node.
    for (int i = static_cast<int>(runs.size()) - 1; i >= 0; --i)
        if (runs[static_cast<size_t>(i)].device.sysPath == device.sysPath &&
            runs[static_cast<size_t>(i)].device.hidrawNode == device.hidrawNode)
            return i;
    return -1;
}

} // namespace stationtest
