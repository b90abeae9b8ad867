// The station's programmer-tool route against stand-in tools (the DFU
// tests' fake programmer and launch tool, in the bench's resource directory)
// and a DFU device on the simulated bus: the tools are pointed at that
// device's own bus and address, and a tool's failure reaches the run's
// reason in the tool's own words, or as the signal that ended it, with its
// log.

#include "StationBench.h"

#include "flash/dfu/VXFirmwareFlash.h"
#include "station/FlashStation.h"
#include "station/StationFirmware.h"
#include "usb/CompatibleDeviceWatcher.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace stationtest;
using Result = StationRun::Result;

namespace {

const Product& synth() {
    static const Product product{"Vornix Synth", "03eb", "2fde", "VornixSynth.fir", "3.2"};
    return product;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

class StationProgrammerToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!MockUsbBus::inMockEnvironment())
            GTEST_FAIL() << "runs only under umockdev-wrapper (the real bus would be watched)";
        bench_ = std::make_unique<StationBench>();
        const QDir resources(bench_->resourceDirectory());
        // The bench's table, with the DFU product in place of its HID ones.
        const QJsonArray table{QJsonObject{
            {"Vendor ID", synth().vendorId.toUpper()},
            {"Product ID", synth().productId.toUpper()},
            {"USB Name", "ATxmega128A4U DFU"},
            {"Web Name", "VornixSynth"},
            {"Device Name", synth().name},
            {"Bundled firmware filename", synth().shippedFile},
            {"Protocol", "DFU"},
            {"INF1", QString::fromLatin1(QByteArray("x128a4u").toBase64())},
            {"INF2", QString::fromLatin1(QByteArray("atxmega128a4u").toBase64())},
        }};
        writeAll(resources.filePath("Info.json"),
                 QJsonDocument(QJsonObject{{"CompatibleDevices", table}}).toJson());
        ASSERT_TRUE(bench_->pack(synth(), synth().shippedVersion,
                                 resources.filePath(synth().shippedFile)));
        for (const auto& [fixture, name] :
             {std::pair{"fake-programmer.sh", VXFirmwareFlash::kProgrammerTool},
              std::pair{"fake-launch.sh", VXFirmwareFlash::kLaunchTool}}) {
            const QString to = resources.filePath(QLatin1String(name));
            ASSERT_TRUE(QFile::copy(
                QStringLiteral(VORNIX_SOURCE_DIR "/tests/flash/dfu/data/") + fixture, to));
            QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        }
        writeAll(resources.filePath(VXFirmwareFlash::kProgrammerConfig), "# configuration\n");
    }

    QString resource(const char* name) const {
        return QDir(bench_->resourceDirectory()).filePath(QLatin1String(name));
    }

    // Plugs the DFU device at bus 1, address 20 and runs a station of one
    // device with the programmer tool following `plan`; the run. The device
    // is unplugged again at the end.
    StationRun flashWith(const QByteArray& plan) {
        writeAll(resource("plan.sh"), plan);
        MockUsbDevice device;
        device.vendorId = synth().vendorId;
        device.productId = synth().productId;
        device.name = QStringLiteral("ATxmega128A4U DFU");
        device.bus = StationBench::kBus;
        device.address = 20;
        device.port = 6;
        device.nodeMode = 0666; // its usbfs node, which its lock is taken on
        const QString syspath = bench_->bus().plug(device);

        CompatibleDeviceWatcher watcher;
        StationFirmware firmware(SigningKeys{});
        FlashStation station(watcher, firmware, 1);
        StationLog log(station);
        EXPECT_TRUE(station.start());
        EXPECT_TRUE(waitFor([&] { return log.finishedCount > 0; }));
        EXPECT_EQ(station.runs().size(), 1u);
        const StationRun run = station.runs().empty() ? StationRun{} : station.runs().front();
        bench_->bus().unplug(syspath);
        return run;
    }

    std::unique_ptr<StationBench> bench_;
};

TEST_F(StationProgrammerToolTest, TheToolsWriteTheDeviceAtItsOwnBusAndAddress) {
    const StationRun run = flashWith("bar Writing\nbar Reading\nexit 0\n");
    EXPECT_EQ(run.result, Result::Succeeded) << run.reason.toStdString();
    EXPECT_EQ(run.firmwareVersion, synth().shippedVersion);
    EXPECT_EQ(run.device.portPath, QStringLiteral("1-6"));
    // avrdude's port and dfu-programmer's target name this device alone.
    EXPECT_TRUE(readAll(resource("programmer.args")).contains("\nusb:001:020\n"))
        << readAll(resource("programmer.args")).toStdString();
    EXPECT_TRUE(readAll(resource("launch.args")).startsWith("atxmega128a4u:1,20\n"))
        << readAll(resource("launch.args")).toStdString();
}

// A tool that ends by itself with an error status is reported in its own
// words; one that a signal ended, whatever it said last, by the signal.
TEST_F(StationProgrammerToolTest, AToolsFailureIsReportedInItsOwnWordsOrByTheSignalWithItsLog) {
    const struct {
        const char* name;
        const char* end;
        QString reason; // how the reason starts
        QString says;   // and what it holds
    } cases[] = {
        {"exits 1",
         "exit 1\n",
         QStringLiteral("avrdude: error: program enable: target does not answer (log: "),
         {}},
        {"ended by SIGINT", "kill -INT $$\n", QStringLiteral("Programmer tool "),
         QStringLiteral(" was terminated by signal 2 (SIGINT) (log: ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(resource("launch.args"));
        const StationRun run = flashWith(
            QByteArray("chunk 'avrdude: Version 7.1\\n'\n"
                       "chunk 'avrdude: error: program enable: target does not answer\\n'\n"
                       "chunk 'avrdude done.  Thank you.\\n'\n") +
            c.end);
        EXPECT_EQ(run.result, Result::Failed);
        EXPECT_TRUE(run.reason.startsWith(c.reason)) << run.reason.toStdString();
        EXPECT_TRUE(run.reason.contains(c.says)) << run.reason.toStdString();
        const QString log = run.reason.section(QStringLiteral("(log: "), 1).chopped(1);
        EXPECT_TRUE(QFile::exists(log)) << log.toStdString();
        EXPECT_FALSE(QFile::exists(resource("launch.args"))) << "the device was started";
    }
}

} // namespace
