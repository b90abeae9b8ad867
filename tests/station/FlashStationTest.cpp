// The flashing station against the bench (StationBench.h): every compatible
// device is written at once, each on its own route under its device's lock;
// a device that fails and comes back is written again and counted once; a
// device another process holds is skipped untouched; stop() and the count
// let every write under way end and take nothing more; a port is never
// written twice at once.

#include "DeviceLockHolder.h"
#include "StationBench.h"

#include "CannotRun.h"
#include "MissingTool.h"
#include "SimHid.h"
#include "firmware/SigningKeys.h"
#include "flash/hid/HidFlashRun.h"
#include "station/FlashStation.h"
#include "station/StationFirmware.h"
#include "usb/CompatibleDeviceWatcher.h"
#include "usb/DeviceLock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace sim = vornix::simhid;
using namespace stationtest;
using Kind = StationLog::Event::Kind;
using Result = StationRun::Result;
using vornix::usb::DeviceLock;

namespace {

using std::chrono::microseconds;

class FlashStationTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!MockUsbBus::inMockEnvironment())
            GTEST_FAIL() << "runs only under umockdev-wrapper (the real bus would be watched)";
        if (!vornix::testing::haveProgram("objcopy"))
            VORNIX_SKIP_FOR_MISSING_TOOL("objcopy");
        bench_ = std::make_unique<StationBench>();
        image_ = expectedFlash();
        ASSERT_EQ(image_.size(), kFlashSize);
    }

    // The device holds exactly the image, was opened once and let go, and
    // was told to start it.
    void expectWritten(const BenchDevice& device) const {
        SCOPED_TRACE(device.simPath);
        EXPECT_TRUE(sim::flash(device.simPath) == image_) << "the flash is not the image";
        const sim::Counters c = sim::counters(device.simPath);
        EXPECT_EQ(c.opens, 1u);
        EXPECT_EQ(c.closes, 1u);
        EXPECT_EQ(c.protocolViolations, 0u);
        EXPECT_TRUE(c.applicationStarted);
    }

    // The station lets go of every device's lock once it has finished.
    static void expectPortFree(const BenchDevice& device) {
        DeviceLock lock = DeviceLock::tryAcquire(StationBench::kBus, device.address);
        EXPECT_TRUE(lock.isHeld())
            << device.port.toStdString() << ": " << lock.refusal().toStdString();
    }

    std::unique_ptr<StationBench> bench_;
    std::vector<std::uint8_t> image_;
    SigningKeys noKeys_;
};

TEST_F(FlashStationTest, DevicesPluggedInBeforeStartAreWrittenAtOnce) {
    const microseconds latency(300);
    const std::vector<BenchDevice> devices = {
        bench_->plug(pad(), 2, 11, QStringLiteral("PAD-A"), latency),
        bench_->plug(pad(), 3, 12, std::nullopt, latency),
        bench_->plug(pad(), 4, 13, QStringLiteral("PAD-C"), latency),
    };

    CompatibleDeviceWatcher watcher;
    StationFirmware firmware(noKeys_);
    FlashStation station(watcher, firmware, 3);
    StationLog log(station);
    ASSERT_TRUE(station.start());
    ASSERT_TRUE(waitFor([&] { return log.finishedCount > 0; }));

    ASSERT_EQ(station.runs().size(), 3u);
    for (const BenchDevice& device : devices) {
        SCOPED_TRACE(device.port.toStdString());
        const int index = runOf(station, device);
        ASSERT_GE(index, 0) << "no run of the device";
        const StationRun& run = station.runs()[static_cast<size_t>(index)];
        EXPECT_EQ(run.result, Result::Succeeded) << run.reason.toStdString();
        EXPECT_EQ(run.firmwareVersion, pad().shippedVersion);
        EXPECT_TRUE(run.reason.isEmpty());
        EXPECT_EQ(run.device.portPath, device.port);
        EXPECT_EQ(run.device.serialNumber, device.serial);
        EXPECT_EQ(run.device.record.devAddress, device.address);
        EXPECT_EQ(run.phase, StationRun::Phase::Ended);
        EXPECT_DOUBLE_EQ(run.progress, 1.0);
        EXPECT_TRUE(run.start.isValid() && run.end.isValid() && run.start <= run.end);
        EXPECT_EQ(run.start.timeSpec(), Qt::UTC);
        // Its end is reported once, before the station finished.
        const int ended = log.indexOf(Kind::Ended, index);
        EXPECT_GE(ended, 0);
        EXPECT_LT(ended, log.indexOf(Kind::Finished));
        expectWritten(device);
        expectPortFree(device);
    }
    EXPECT_GE(log.mostWritingAtOnce, 2) << "the devices were written one after the other";
    EXPECT_EQ(log.finishedCount, 1);
    EXPECT_TRUE(station.isFinished());
    EXPECT_TRUE(station.allSucceeded());
    EXPECT_EQ(station.devicesDone(), 3);
    EXPECT_EQ(station.runningCount(), 0);
}

// One of three devices is unplugged halfway through its write: its run fails
// and says so, the others are written, and the station's verdict is "not all
// succeeded" until the device comes back (the same serial number, a new
// address, a new hidraw node and a fresh bootloader) and is written again.
TEST_F(FlashStationTest, DeviceUnpluggedMidWriteFailsAndIsWrittenAgainWhenItComesBack) {
    const BenchDevice first = bench_->plug(pad(), 2, 11, QStringLiteral("PAD-A"));
    const BenchDevice victim =
        bench_->plug(pad(), 3, 12, QStringLiteral("PAD-B"), microseconds(1500));
    const BenchDevice third = bench_->plug(pad(), 4, 13, QStringLiteral("PAD-C"));

    CompatibleDeviceWatcher watcher;
    std::vector<QString> left;
    QObject::connect(&watcher, &CompatibleDeviceWatcher::deviceLeft, &watcher,
                     [&](const PluggedDevice& device) { left.push_back(device.sysPath); });
    StationFirmware firmware(noKeys_);
    FlashStation station(watcher, firmware, 0);
    StationLog log(station);
    ASSERT_TRUE(station.start());

    // Unplugged while pages go in: the bus says so first, then every
    // transfer fails.
    ASSERT_TRUE(waitFor([&] { return sim::counters(victim.simPath).pagesProgrammed >= 2; }));
    bench_->unplug(victim);
    ASSERT_TRUE(waitFor([&] { return left.size() == 1; }));
    EXPECT_EQ(left.front(), victim.sysPath);
    sim::setFault(victim.simPath,
                  {sim::FaultKind::UnplugAfter, 0, sim::counters(victim.simPath).transfers});
    ASSERT_TRUE(waitFor([&] { return station.runningCount() == 0 && station.runs().size() == 3; }));

    const StationRun failed = station.runs()[static_cast<size_t>(runOf(station, victim))];
    EXPECT_EQ(failed.result, Result::Failed);
    EXPECT_TRUE(failed.reason.contains("unplugged during the write"))
        << failed.reason.toStdString();
    // ...and what failed: the page and the call the device stopped answering.
    EXPECT_TRUE(failed.reason.contains("page")) << failed.reason.toStdString();
    EXPECT_TRUE(failed.reason.contains("hid_")) << failed.reason.toStdString();
    EXPECT_FALSE(sim::counters(victim.simPath).applicationStarted);
    for (const BenchDevice* device : {&first, &third}) {
        const StationRun& run = station.runs()[static_cast<size_t>(runOf(station, *device))];
        EXPECT_EQ(run.result, Result::Succeeded) << run.reason.toStdString();
        expectWritten(*device);
    }
    EXPECT_FALSE(station.allSucceeded());
    EXPECT_EQ(station.devicesDone(), 3);
    EXPECT_FALSE(station.isFinished()) << "no count: the station goes on";

    // Back, as a device comes back after a reset: a new address, node and
    // bootloader on the same port, with the same serial number.
    const BenchDevice back = bench_->plug(pad(), 3, 14, QStringLiteral("PAD-B"));
    ASSERT_TRUE(waitFor([&] { return station.runs().size() == 4 && station.runningCount() == 0; }));
    const StationRun& again = station.runs()[3];
    EXPECT_EQ(again.device.sysPath, back.sysPath);
    EXPECT_EQ(again.device.hidrawNode, back.hidrawNode);
    EXPECT_EQ(again.result, Result::Succeeded) << again.reason.toStdString();
    EXPECT_EQ(again.number, 4);
    expectWritten(back);
    EXPECT_TRUE(station.allSucceeded());
    EXPECT_EQ(station.devicesDone(), 3) << "the device that came back is counted once";
    EXPECT_TRUE(log.notTaken().empty());

    station.stop();
    ASSERT_TRUE(waitFor([&] { return station.isFinished(); }));
    EXPECT_EQ(log.finishedCount, 1);
    for (const BenchDevice* device : {&first, &back, &third})
        expectPortFree(*device);
}

// With a count, a failed device is one of the devices done: the station ends
// once the count is reached even though one failed, and says so.
TEST_F(FlashStationTest, CountEndsTheStationWithAFailedDeviceAmongThem) {
    const BenchDevice good = bench_->plug(pad(), 2, 11, QStringLiteral("PAD-A"));
    const BenchDevice bad = bench_->plug(pad(), 3, 12, QStringLiteral("PAD-B"));
    sim::setFault(bad.simPath, {sim::FaultKind::UnplugAfter, 0, 30});

    CompatibleDeviceWatcher watcher;
    StationFirmware firmware(noKeys_);
    FlashStation station(watcher, firmware, 2);
    StationLog log(station);
    ASSERT_TRUE(station.start());
    ASSERT_TRUE(waitFor([&] { return station.isFinished(); }));

    EXPECT_EQ(station.runs()[static_cast<size_t>(runOf(station, good))].result, Result::Succeeded);
    const StationRun& failed = station.runs()[static_cast<size_t>(runOf(station, bad))];
    EXPECT_EQ(failed.result, Result::Failed);
    EXPECT_FALSE(failed.reason.isEmpty());
    EXPECT_FALSE(failed.reason.contains("unplugged")) << "the bus never lost it";
    EXPECT_EQ(station.devicesDone(), 2);
    EXPECT_FALSE(station.allSucceeded());
    expectWritten(good);
}

// A device whose port another process has locked is skipped: its bootloader
// is never opened, its run names the holder, and it is no device of the
// count, so the count of one is reached by the device plugged in beside it.
TEST_F(FlashStationTest, DeviceLockedByAnotherProcessIsSkippedUntouched) {
    const BenchDevice locked = bench_->plug(pad(), 2, 11, QStringLiteral("PAD-A"));
    vornix::testing::DeviceLockHolder holder(StationBench::kBus, locked.address);
    ASSERT_TRUE(holder.holds());

    CompatibleDeviceWatcher watcher;
    StationFirmware firmware(noKeys_);
    FlashStation station(watcher, firmware, 1);
    StationLog log(station);
    ASSERT_TRUE(station.start());
    ASSERT_EQ(station.runs().size(), 1u);
    const StationRun& skipped = station.runs()[0];
    EXPECT_EQ(skipped.result, Result::Skipped);
    EXPECT_TRUE(skipped.reason.contains(QStringLiteral("process %1").arg(holder.pid())))
        << skipped.reason.toStdString();
    EXPECT_TRUE(skipped.reason.contains("lock-holder")) << skipped.reason.toStdString();
    EXPECT_TRUE(skipped.reason.contains(locked.port)) << skipped.reason.toStdString();
    EXPECT_TRUE(skipped.firmwareVersion.isEmpty())
        << "names version " << skipped.firmwareVersion.toStdString() << ", which it never wrote";
    EXPECT_EQ(station.devicesDone(), 0);
    EXPECT_FALSE(station.isFinished()) << "a skipped device is no device of the count";

    const BenchDevice beside = bench_->plug(pad(), 3, 12, QStringLiteral("PAD-B"));
    ASSERT_TRUE(waitFor([&] { return station.isFinished(); }));
    ASSERT_EQ(station.runs().size(), 2u);
    EXPECT_EQ(station.runs()[1].device.sysPath, beside.sysPath);
    EXPECT_EQ(station.runs()[1].result, Result::Succeeded)
        << station.runs()[1].reason.toStdString();
    expectWritten(beside);
    const sim::Counters untouched = sim::counters(locked.simPath);
    EXPECT_EQ(untouched.opens, 0u);
    EXPECT_EQ(untouched.transfers, 0u);
    EXPECT_EQ(sim::flash(locked.simPath), std::vector<std::uint8_t>(kFlashSize, 0xA5));
    EXPECT_EQ(station.devicesDone(), 1);
    EXPECT_TRUE(station.allSucceeded()) << "a skipped device is not a failed one";
}

// stop() during a slow write: the write goes on to its end, a device plugged
// in meanwhile is not taken up, and finished() comes only after the run
// ended and its route let go of the device.
TEST_F(FlashStationTest, StopLetsTheWriteUnderWayFinishAndTakesNoMoreDevices) {
    const BenchDevice slow =
        bench_->plug(pad(), 2, 11, QStringLiteral("PAD-A"), microseconds(1500));

    CompatibleDeviceWatcher watcher;
    StationFirmware firmware(noKeys_);
    FlashStation station(watcher, firmware, 0);
    StationLog log(station);
    bool routeHeldAtFinish = true;
    QObject::connect(&station, &FlashStation::finished, &station,
                     [&] { routeHeldAtFinish = vornix::hid::HidFlashRun::active(slow.simPath); });
    ASSERT_TRUE(station.start());
    ASSERT_TRUE(waitFor([&] { return sim::counters(slow.simPath).pagesProgrammed >= 1; }));

    station.stop();
    EXPECT_TRUE(station.isStopping());
    EXPECT_FALSE(station.isFinished()) << "finished while a write was under way";
    const BenchDevice late = bench_->plug(pad(), 3, 12, QStringLiteral("PAD-B"));
    ASSERT_TRUE(waitFor([&] { return !log.notTaken().empty(); }));
    EXPECT_EQ(log.notTaken().front().sysPath, late.sysPath);
    EXPECT_FALSE(sim::counters(slow.simPath).applicationStarted)
        << "the write was over before the late device came: the case shows nothing";

    ASSERT_TRUE(waitFor([&] { return station.isFinished(); }));
    ASSERT_EQ(station.runs().size(), 1u);
    EXPECT_EQ(station.runs()[0].result, Result::Succeeded)
        << station.runs()[0].reason.toStdString();
    expectWritten(slow);
    EXPECT_LT(log.indexOf(Kind::Ended, 0), log.indexOf(Kind::Finished));
    EXPECT_FALSE(routeHeldAtFinish) << "finished while the route still held the device";
    EXPECT_EQ(log.finishedCount, 1);
    EXPECT_EQ(sim::counters(late.simPath).opens, 0u);
    EXPECT_TRUE(station.allSucceeded());
}

// A device that arrives on a port whose run is still writing (the device
// there was replaced mid-write) waits until that run has let go of the port,
// and is then taken up: a port is never written twice at once.
TEST_F(FlashStationTest, DeviceArrivingOnABusyPortWaitsForItsRunToLetGo) {
    const BenchDevice before =
        bench_->plug(pad(), 5, 11, QStringLiteral("PAD-A"), microseconds(1500));

    CompatibleDeviceWatcher watcher;
    std::vector<PluggedDevice> arrivals;
    QObject::connect(&watcher, &CompatibleDeviceWatcher::deviceArrived, &watcher,
                     [&](const PluggedDevice& device) { arrivals.push_back(device); });
    StationFirmware firmware(noKeys_);
    FlashStation station(watcher, firmware, 0);
    StationLog log(station);
    bool firstEndedAtArrival = true;
    size_t runsAtArrival = 0;
    QObject::connect(&watcher, &CompatibleDeviceWatcher::deviceArrived, &station, [&] {
        firstEndedAtArrival = station.runs()[0].result != Result::None;
        runsAtArrival = station.runs().size();
    });
    ASSERT_TRUE(station.start());
    ASSERT_TRUE(waitFor([&] { return sim::counters(before.simPath).pagesProgrammed >= 1; }));

    bench_->unplug(before);
    const BenchDevice after = bench_->plug(pad(), 5, 12, QStringLiteral("PAD-B"));
    ASSERT_TRUE(waitFor([&] { return arrivals.size() == 2; }));
    ASSERT_FALSE(firstEndedAtArrival) << "the first run was over: the case shows nothing";
    EXPECT_EQ(runsAtArrival, 1u) << "taken up while the port's run was writing";
    EXPECT_EQ(sim::counters(after.simPath).opens, 0u);

    ASSERT_TRUE(waitFor([&] { return station.runs().size() == 2 && station.runningCount() == 0; }));
    const StationRun& second = station.runs()[1];
    EXPECT_EQ(second.device.sysPath, after.sysPath);
    EXPECT_EQ(second.device.hidrawNode, after.hidrawNode);
    EXPECT_EQ(second.result, Result::Succeeded) << second.reason.toStdString();
    EXPECT_GE(second.start, station.runs()[0].end);
    EXPECT_LT(log.indexOf(Kind::Ended, 0), log.indexOf(Kind::Changed, 1));
    expectWritten(after);
    station.stop();
    ASSERT_TRUE(waitFor([&] { return station.isFinished(); }));
}

// A device waiting for its port is not forgotten silently when the station
// stops taking devices (stop(), or the count reached by the run it waits
// for): it is reported as not taken up, and never opened.
TEST_F(FlashStationTest, DeviceWaitingForItsPortIsReportedNotTakenWhenTheStationStops) {
    const struct {
        const char* name;
        int count;
        bool stop; // stop() while it waits; otherwise the count ends the station
    } cases[] = {
        {"stop()", 0, true},
        {"the count reached", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bench_.reset();
        bench_ = std::make_unique<StationBench>();
        const BenchDevice before =
            bench_->plug(pad(), 5, 11, QStringLiteral("PAD-A"), microseconds(1500));

        CompatibleDeviceWatcher watcher;
        int arrivals = 0;
        QObject::connect(&watcher, &CompatibleDeviceWatcher::deviceArrived, &watcher,
                         [&] { ++arrivals; });
        StationFirmware firmware(noKeys_);
        FlashStation station(watcher, firmware, c.count);
        StationLog log(station);
        ASSERT_TRUE(station.start());
        ASSERT_TRUE(waitFor([&] { return sim::counters(before.simPath).pagesProgrammed >= 1; }));
        bench_->unplug(before);
        const BenchDevice after = bench_->plug(pad(), 5, 12, QStringLiteral("PAD-B"));
        ASSERT_TRUE(waitFor([&] { return arrivals == 2; }));
        ASSERT_EQ(station.runs()[0].result, Result::None)
            << "the first run was over: the case shows nothing";
        EXPECT_TRUE(log.notTaken().empty()) << "refused at once instead of waiting";
        if (c.stop)
            station.stop();

        ASSERT_TRUE(waitFor([&] { return station.isFinished(); }));
        EXPECT_EQ(station.runs().size(), 1u);
        ASSERT_EQ(log.notTaken().size(), 1u) << "the waiting device was dropped without a word";
        EXPECT_EQ(log.notTaken().front().hidrawNode, after.hidrawNode);
        EXPECT_LT(log.indexOf(Kind::NotTaken), log.indexOf(Kind::Finished));
        EXPECT_EQ(sim::counters(after.simPath).opens, 0u);
    }
}

} // namespace
