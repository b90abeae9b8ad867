// Loading a HEX file that fills the whole flash image buffer, checking the
// same text by the record rules alone (the programmer route's check), and
// decoding a container of the same size. Throughput is HEX text (or container
// bytes) per second; the loader's target is at least 200 MB/s.

#include "formats/FirmwareContainer.h"
#include "formats/IntelHexRecords.h"
#include "flash/hid/HidFlashingState.h"
#include "flash/hid/IntelHexLoader.h"

#include "RandomHexImage.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>

namespace {

const std::string& hexText() {
    // About 750 kB of text for the whole image buffer.
    // Its info block declares the whole buffer as flash, so the image loads.
    static const std::string text = randomHexImage(vornix::hid::kImageBufferSize, 1, true);
    return text;
}

void BM_LoadHexFile(benchmark::State& state) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("vornix-bench-" + std::to_string(getpid()) + ".hex"))
                                 .string();
    std::ofstream(path) << hexText();
    // The loader reports on stdout; send that to /dev/null while it runs so
    // the benchmark's own table stays readable.
    std::fflush(stdout);
    const int savedStdout = dup(1);
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 1);
    bool ok = true;
    const auto loaded = std::make_unique<vornix::hid::HidFlashingState>();
    for (auto _ : state) {
        ok = vornix::hid::load_hex_file(path.c_str(), *loaded) && ok;
        benchmark::DoNotOptimize(ok);
    }
    std::fflush(stdout);
    dup2(savedStdout, 1);
    close(savedStdout);
    close(devNull);
    std::filesystem::remove(path);
    if (!ok)
        state.SkipWithError("the loader refused the image");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * hexText().size()));
    state.counters["hex_bytes"] = static_cast<double>(hexText().size());
}
BENCHMARK(BM_LoadHexFile)->Unit(benchmark::kMillisecond);

void BM_CheckHexRecords(benchmark::State& state) {
    const std::string& text = hexText();
    for (auto _ : state) {
        const auto records = vornix::firmware::checkIntelHexText(text);
        if (records.fault() != vornix::firmware::IntelHexFault::None) {
            state.SkipWithError("the record rules refused the image");
            break;
        }
        benchmark::DoNotOptimize(records);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CheckHexRecords)->Unit(benchmark::kMillisecond);

void BM_DecodeContainer(benchmark::State& state) {
    const std::string& text = hexText();
    const auto container = vornix::firmware::encodeContainer(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), "BenchPad",
        "1.0", {1, 1, 2026});
    for (auto _ : state) {
        auto decoded = vornix::firmware::decodeContainer(*container);
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * container->size()));
}
BENCHMARK(BM_DecodeContainer)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
