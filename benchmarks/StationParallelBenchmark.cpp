// The flashing station's own parallelism, on the host: the real
// FlashStation, CompatibleDeviceWatcher, StationFirmware, HID routes and
// device locks over a simulated USB bus (umockdev), with simulated HID
// bootloaders linked in place of hidapi, each transfer taking 1 ms (a
// full-speed device's frame). One device (count 1) beside four devices of
// the same product written with the same image (count 4), the wall time from
// start() to finished(). Each device does its own waiting on its own wire,
// as real devices do, so four devices written side by side should take
// little longer than one: target 1.3x or less.
//
// Counters:
//   wall_ms          start() to finished() (also the benchmark's time)
//   wire_ms          the simulated wire time of all devices together: the
//                    sum of every transfer's latency on every device
//   longest_wire_ms  the wire time of the device that had the most: the
//                    floor of the wall time
//   wire_per_wall    wire_ms / wall_ms: how many wires were busy at once,
//                    on average (close to the device count when the station
//                    keeps every device busy)
//   vs_one           (four devices) this wall time over the one device's
// The ratio of the means is printed again after the table.
//
// The bench (StationBench, shared with the station's tests) needs the
// umockdev testbed: run it as
//   umockdev-wrapper build/benchmarks/bench_station_parallel

#include "MissingTool.h"
#include "MockUsbBus.h"
#include "SimHid.h"
#include "StationBench.h"

#include "firmware/SigningKeys.h"
#include "station/FlashStation.h"
#include "station/StationFirmware.h"
#include "station/StationRun.h"
#include "usb/CompatibleDeviceWatcher.h"

#include <QEventLoop>
#include <QLoggingCategory>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace sim = vornix::simhid;
using stationtest::BenchDevice;
using stationtest::StationBench;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::microseconds kLatency(1000);
// A station that does not finish in this time has hung: the benchmark says
// so instead of waiting for ever.
constexpr int kGiveUpMs = 120000;

struct StationTiming {
    double wallSeconds = 0;
    double wireSeconds = 0;        // all devices together
    double longestWireSeconds = 0; // the busiest device's
    std::string error;             // empty: every device holds the image
};

// What the device spent on its wire: every transfer that went over it took
// one latency; a read that timed out carried nothing.
double wireSecondsOf(const BenchDevice& device) {
    const sim::Counters c = sim::counters(device.simPath);
    return std::chrono::duration<double>(kLatency).count() *
           static_cast<double>(c.transfers - c.readTimeouts);
}

// The flash every device must hold after a good write, read by objcopy from
// the bench's HEX fixture; empty when objcopy is not there.
const std::vector<std::uint8_t>& expectedImage() {
    static const std::vector<std::uint8_t> image = vornix::testing::haveProgram("objcopy")
                                                       ? stationtest::expectedFlash()
                                                       : std::vector<std::uint8_t>{};
    return image;
}

// A fresh bench with `count` Vornix Pads plugged in, a station with that
// count, timed from start() to finished(); then every run must have
// succeeded and every device must hold the image.
StationTiming flashDevices(int count) {
    StationTiming timing;
    StationBench bench;
    std::vector<BenchDevice> devices;
    for (int i = 0; i < count; ++i)
        devices.push_back(bench.plug(stationtest::pad(), 2 + i, 11 + i,
                                     QStringLiteral("PAD-%1").arg(i), kLatency));

    CompatibleDeviceWatcher watcher;
    const SigningKeys noKeys;
    StationFirmware firmware(noKeys);
    FlashStation station(watcher, firmware, count);

    QEventLoop loop;
    std::optional<Clock::time_point> end;
    QObject::connect(&station, &FlashStation::finished, &loop, [&] {
        end = Clock::now();
        loop.quit();
    });
    QTimer::singleShot(kGiveUpMs, &loop, &QEventLoop::quit);
    const Clock::time_point start = Clock::now();
    if (!station.start()) {
        timing.error = "the station cannot watch the simulated bus";
        return timing;
    }
    if (!end)
        loop.exec();
    if (!end) {
        // The writes under way get their time to end; a station that still
        // holds its routes cannot be taken apart safely, so the benchmark
        // ends there.
        station.stop();
        QTimer::singleShot(kGiveUpMs, &loop, &QEventLoop::quit);
        if (!end)
            loop.exec();
        if (!station.isFinished()) {
            std::fprintf(stderr, "the station did not finish within %d s, nor after stop()\n",
                         2 * kGiveUpMs / 1000);
            std::_Exit(1);
        }
        timing.error =
            "the station did not finish within " + std::to_string(kGiveUpMs / 1000) + " s";
        return timing;
    }
    timing.wallSeconds = std::chrono::duration<double>(*end - start).count();

    if (station.runs().size() != static_cast<size_t>(count))
        timing.error = std::to_string(station.runs().size()) + " runs for " +
                       std::to_string(count) + " devices";
    for (const StationRun& run : station.runs())
        if (run.result != StationRun::Result::Succeeded && timing.error.empty())
            timing.error = run.device.portPath.toStdString() + ": " + run.reason.toStdString();
    for (const BenchDevice& device : devices) {
        if (timing.error.empty() && sim::flash(device.simPath) != expectedImage())
            timing.error = device.port.toStdString() + ": the flash is not the image";
        const double wire = wireSecondsOf(device);
        timing.wireSeconds += wire;
        timing.longestWireSeconds = std::max(timing.longestWireSeconds, wire);
    }
    return timing;
}

// Mean wall time per device count over every iteration of every repetition,
// for the ratio.
struct WallTotal {
    double seconds = 0;
    int iterations = 0;
    double mean() const { return iterations ? seconds / iterations : 0; }
};
std::map<int, WallTotal>& wallTotals() {
    static std::map<int, WallTotal> totals;
    return totals;
}

void BM_StationDevices(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    if (expectedImage().empty()) {
        state.SkipWithError("objcopy is missing: the written flash cannot be checked");
        return;
    }
    double wall = 0, wire = 0, longest = 0;
    for (auto _ : state) {
        const StationTiming timing = flashDevices(count);
        if (!timing.error.empty()) {
            state.SkipWithError(timing.error.c_str());
            return;
        }
        state.SetIterationTime(timing.wallSeconds);
        wall += timing.wallSeconds;
        wire += timing.wireSeconds;
        longest += timing.longestWireSeconds;
    }
    const double n = static_cast<double>(state.iterations());
    WallTotal& total = wallTotals()[count];
    total.seconds += wall;
    total.iterations += static_cast<int>(state.iterations());
    state.counters["wall_ms"] = wall / n * 1e3;
    state.counters["wire_ms"] = wire / n * 1e3;
    state.counters["longest_wire_ms"] = longest / n * 1e3;
    state.counters["wire_per_wall"] = wall > 0 ? wire / wall : 0;
    const WallTotal& one = wallTotals()[1];
    if (count != 1 && one.iterations > 0)
        state.counters["vs_one"] = (wall / n) / one.mean();
}
BENCHMARK(BM_StationDevices)
    ->Arg(1)
    ->Arg(4)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (!MockUsbBus::inMockEnvironment()) {
        std::fprintf(stderr,
                     "%s: needs the simulated USB bus; run it as\n"
                     "  umockdev-wrapper %s\n"
                     "(without it the station would watch the real bus and lock real devices)\n",
                     argv[0], argv[0]);
        return 2;
    }
    stationtest::ensureApplication();
    // Each device's arrival and opening is logged (debug and info); here it
    // would only bury the table (QT_LOGGING_RULES still brings it back).
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        QLoggingCategory::setFilterRules(
            QStringLiteral("vornix.*.debug=false\nvornix.*.info=false"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    benchmark::RunSpecifiedBenchmarks();
    const WallTotal one = wallTotals()[1];
    const WallTotal four = wallTotals()[4];
    if (one.iterations > 0 && four.iterations > 0)
        std::printf("4 devices / 1 device: %.0f ms / %.0f ms = %.2fx (target 1.30x or less)\n",
                    four.mean() * 1e3, one.mean() * 1e3, four.mean() / one.mean());
    benchmark::Shutdown();
    return 0;
}
