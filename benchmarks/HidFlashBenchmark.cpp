// Flashing a 128 KiB image through the HID route into the simulated device
// at 1 ms per transfer. The wire time (the sum of the transfer latencies) is
// the floor; what the host adds on top of it (host_pct, relative to the wire
// time) should stay below 2 %.

#include "RandomHexImage.h"
#include "SimHid.h"
#include "flash/hid/HidFlashRun.h"
#include "flash/route/VXHIDUpdater.h"

#include <QDir>
#include <QTemporaryFile>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace {

constexpr std::uint32_t kImageSize = 128 * 1024;

// The route prints a line per page; keep it out of the benchmark's report.
class QuietStdout {
public:
    QuietStdout() {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }

private:
    int saved_;
};

void BM_FlashHid128KiB(benchmark::State& state) {
    QTemporaryFile hex(QDir::tempPath() + QStringLiteral("/vornix-bench-XXXXXX.hex"));
    if (!hex.open() || hex.write(QByteArray::fromStdString(randomHexImage(kImageSize, 2026))) < 0 || !hex.flush()) {
        state.SkipWithError("cannot write the HEX image");
        return;
    }
    const QUrl url = QUrl::fromLocalFile(hex.fileName());

    vornix::simhid::DeviceConfig config;
    config.flashSize = kImageSize;
    config.pageSize = 512;
    config.latency = std::chrono::microseconds(1000);

    double wall = 0, nominal = 0, measured = 0;
    bool ok = true;
    for (auto _ : state) {
        vornix::simhid::reset(config);
        vornix::simhid::setRecording(false);
        auto updater = VXHIDUpdater::create(config.vendorId, config.productId, url);
        const auto start = std::chrono::steady_clock::now();
        {
            QuietStdout quiet;
            updater->startFlashingAsync();
            vornix::hid::HidFlashRun::waitUntilIdle(600000);
        }
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        nominal += std::chrono::duration<double>(vornix::simhid::nominalWireTime()).count();
        measured += std::chrono::duration<double>(vornix::simhid::measuredWireTime()).count();
        ok = ok && updater->flashStatus() == VXHIDUpdater::Status::FlashOK;
    }
    if (!ok)
        state.SkipWithError("the flash did not succeed");
    const double n = static_cast<double>(state.iterations());
    // wire_ms: the latencies as configured; wire_slept_ms: as the simulator
    // actually waited them (more on a busy machine). The host's share is
    // what the run took beyond the time spent waiting on the wire.
    state.counters["wire_ms"] = nominal / n * 1e3;
    state.counters["wire_slept_ms"] = measured / n * 1e3;
    state.counters["host_ms"] = (wall - measured) / n * 1e3;
    state.counters["host_pct"] = (wall - measured) / nominal * 100;
    state.counters["transfers"] = vornix::simhid::counters().transfers;
}

BENCHMARK(BM_FlashHid128KiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
