// HID runs on several simulated devices in one process: runs on different
// devices go side by side, each ending with its own image in its own flash;
// a second run on a device that a run holds is refused and leaves that run
// alone, however either was made (by path or by ids).

#include "HidTestSupport.h"
#include "MissingTool.h"
#include "SimHid.h"
#include "flash/hid/HidFlashRun.h"
#include "flash/route/VXHIDUpdater.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace sim = vornix::simhid;
using hidtest::Recorder;
using hidtest::waitUntil;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

constexpr quint16 kVid = 0xF055;
constexpr quint16 kPid = 0x23F8;
constexpr quint16 kSmallPagePid = 0x23F9;

sim::DeviceConfig device(std::uint32_t flashSize, std::uint32_t pageSize, quint16 pid,
                         std::chrono::microseconds latency) {
    sim::DeviceConfig config;
    config.flashSize = flashSize;
    config.pageSize = pageSize;
    config.productId = pid;
    config.latency = latency;
    return config;
}

QString pathOf(const std::string& path) {
    return QString::fromStdString(path);
}

// Three devices, three images, three runs at once, each updater made for its
// device's path. The runs are seen writing at the same moment (each device
// has programmed a page while none has been told to start its application),
// and each flash ends holding exactly its own image.
TEST(SeveralHidDevices, RunsOnDifferentDevicesGoSideBySide) {
    if (!vornix::testing::haveProgram("objcopy"))
        VORNIX_SKIP_FOR_MISSING_TOOL("objcopy");
    struct Run {
        const char* file;
        sim::DeviceConfig config;
        std::string path;
        std::shared_ptr<VXHIDUpdater> updater;
        std::unique_ptr<Recorder> recorder;
    };
    const auto latency = std::chrono::microseconds(500);
    Run runs[] = {
        {"info-16k-512.hex", device(0x4000, 512, kPid, latency), {}, {}, {}},
        {"info-16k-256.hex", device(0x4000, 256, kSmallPagePid, latency), {}, {}, {}},
        {"no-info.hex", device(0x20000, 512, kPid, latency), {}, {}, {}},
    };
    sim::reset(runs[0].config);
    runs[0].path = sim::devicePath();
    for (Run* run : {&runs[1], &runs[2]})
        run->path = sim::addDevice(run->config);
    for (Run& run : runs) {
        run.updater = VXHIDUpdater::create(kVid, run.config.productId,
                                           hidtest::dataUrl(run.file), pathOf(run.path));
        run.recorder = std::make_unique<Recorder>(run.updater.get());
    }

    CaptureStdout();
    for (Run& run : runs)
        run.updater->startFlashingAsync();
    const bool overlapped = waitUntil([&] {
        for (const Run& run : runs) {
            const sim::Counters c = sim::counters(run.path);
            if (c.pagesProgrammed == 0 || c.applicationStarted)
                return false;
        }
        return true;
    });
    ASSERT_TRUE(vornix::hid::HidFlashRun::waitUntilIdle(60000));
    GetCapturedStdout();
    EXPECT_TRUE(overlapped) << "the runs did not write at the same time";

    for (const Run& run : runs) {
        SCOPED_TRACE(run.path + " " + run.file);
        EXPECT_EQ(run.recorder->statuses(), (std::vector<QString>{"Running", "FlashOK"}));
        EXPECT_TRUE(sim::flash(run.path) ==
                    hidtest::imageByObjcopy(hidtest::dataFile(run.file), run.config.flashSize))
            << "the device does not hold its own image";
        const sim::Counters c = sim::counters(run.path);
        EXPECT_EQ(c.opens, 1u);
        EXPECT_EQ(c.closes, 1u);
        EXPECT_EQ(c.erases, 1u);
        EXPECT_EQ(c.protocolViolations, 0u);
        EXPECT_TRUE(c.applicationStarted);
    }
    // The library is let go once, by the last run out, never under a run
    // that is still writing.
    EXPECT_EQ(sim::counters().exits, 1u);
}

// While a run holds a device, a second run on it ends at once with code 15,
// opens nothing, and the first run finishes with its image; also when one of
// the two was made by ids (the first device with them, as the window makes
// its updater) and the other by the device's path. A second device with the
// same ids is on the bus all along.
TEST(SeveralHidDevices, SecondRunOnAHeldDeviceIsRefused) {
    if (!vornix::testing::haveProgram("objcopy"))
        VORNIX_SKIP_FOR_MISSING_TOOL("objcopy");
    enum class Made { ByPath, ByIds };
    struct Case {
        const char* name;
        Made first;
        Made second;
    } cases[] = {
        {"path after path", Made::ByPath, Made::ByPath},
        {"ids after path", Made::ByPath, Made::ByIds},
        {"path after ids", Made::ByIds, Made::ByPath},
        {"ids after ids", Made::ByIds, Made::ByIds},
    };
    const char* const file = "info-16k-512.hex";
    const auto image = hidtest::imageByObjcopy(hidtest::dataFile(file), 0x4000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first run lasts about a third of a second.
        sim::reset(device(0x4000, 512, kPid, std::chrono::microseconds(1000)));
        const std::string held = sim::devicePath(); // the first device with the ids
        const std::string other = sim::addDevice(device(0x4000, 512, kPid, {}));
        const auto make = [&](Made how) {
            return VXHIDUpdater::create(kVid, kPid, hidtest::dataUrl(file),
                                        how == Made::ByPath ? pathOf(held) : QString());
        };
        auto first = make(c.first);
        auto second = make(c.second);
        Recorder firstRecorder(first.get());
        Recorder secondRecorder(second.get());

        CaptureStdout();
        first->startFlashingAsync();
        ASSERT_TRUE(waitUntil([&] { return sim::counters(held).pagesProgrammed > 0; }));
        second->startFlashingAsync();
        // The refusal needs nothing from the device: it is over while the
        // first run still writes.
        ASSERT_TRUE(waitUntil([&] { return secondRecorder.statuses().size() >= 2; }));
        EXPECT_FALSE(sim::counters(held).applicationStarted) << "the first run was over already";
        EXPECT_TRUE(vornix::hid::HidFlashRun::active(held));
        ASSERT_TRUE(vornix::hid::HidFlashRun::waitUntilIdle(60000));
        GetCapturedStdout();

        EXPECT_EQ(secondRecorder.statuses(), (std::vector<QString>{"Running", "FlashNOK"}));
        EXPECT_EQ(hidtest::errorCode(second->error()), 15);
        EXPECT_EQ(second->lastError()->description,
                  "Another firmware update is already running.");

        EXPECT_EQ(firstRecorder.statuses(), (std::vector<QString>{"Running", "FlashOK"}));
        EXPECT_TRUE(sim::flash(held) == image);
        const sim::Counters counters = sim::counters(held);
        EXPECT_EQ(counters.opens, 1u);
        EXPECT_EQ(counters.protocolViolations, 0u);
        EXPECT_EQ(counters.exits, 1u);
        EXPECT_EQ(sim::counters(other).opens, 0u) << "the refused run went elsewhere";
    }
}

// The window's updater, made by ids, flashes the first device with them and
// leaves another device with the same ids untouched.
TEST(SeveralHidDevices, UpdaterByIdsFlashesTheFirstDeviceWithThem) {
    if (!vornix::testing::haveProgram("objcopy"))
        VORNIX_SKIP_FOR_MISSING_TOOL("objcopy");
    sim::DeviceConfig config = device(0x4000, 512, kPid, std::chrono::microseconds(200));
    config.initialFlashByte = 0x5A;
    const std::string second = sim::addDevice(config); // added before the reset: gone
    sim::reset(config);
    const std::string first = sim::devicePath();
    const std::string later = sim::addDevice(config);
    EXPECT_NE(later, second) << "paths are never reused";

    auto updater = VXHIDUpdater::create(kVid, kPid, hidtest::dataUrl("info-16k-512.hex"));
    CaptureStdout();
    hidtest::runAsyncAndWait(*updater);
    GetCapturedStdout();

    EXPECT_EQ(updater->status(), "FlashOK");
    EXPECT_TRUE(sim::flash(first) ==
                hidtest::imageByObjcopy(hidtest::dataFile("info-16k-512.hex"), 0x4000));
    EXPECT_EQ(sim::counters(later).opens, 0u);
    EXPECT_EQ(sim::flash(later), std::vector<std::uint8_t>(0x4000, 0x5A));
}

} // namespace
