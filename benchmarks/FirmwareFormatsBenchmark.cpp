// Loading a HEX file that fills the whole flash image buffer, and decoding a
// container of the same size. Throughput is HEX text (or container bytes)
// per second; the loader's target is at least 200 MB/s.

#include "firmware/FirmwareContainer.h"
#include "flash/hid/HidFlashingState.h"
#include "flash/hid/IntelHexLoader.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

namespace {

// About 750 kB of HEX text: 16 data bytes a record, linear address records.
std::string fullImageHex() {
    std::mt19937 random(1);
    std::string text;
    char line[64];
    for (std::uint32_t address = 0; address < vornix::hid::kImageBufferSize; address += 16) {
        if (address % 0x10000 == 0) {
            const unsigned upper = address >> 16;
            std::snprintf(line, sizeof line, ":02000004%04X%02X\n", upper,
                          (0x100 - ((2 + 4 + (upper >> 8) + (upper & 0xFF)) & 0xFF)) & 0xFF);
            text += line;
        }
        unsigned sum = 16 + ((address >> 8) & 0xFF) + (address & 0xFF);
        std::snprintf(line, sizeof line, ":10%04X00", address & 0xFFFF);
        text += line;
        for (int i = 0; i < 16; ++i) {
            const unsigned b = random() & 0xFF;
            sum += b;
            std::snprintf(line, sizeof line, "%02X", b);
            text += line;
        }
        std::snprintf(line, sizeof line, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
        text += line;
    }
    return text + ":00000001FF\n";
}

const std::string& hexText() {
    static const std::string text = fullImageHex();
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
    for (auto _ : state) {
        const bool ok = vornix::hid::load_hex_file(path.c_str());
        benchmark::DoNotOptimize(ok);
    }
    std::fflush(stdout);
    dup2(savedStdout, 1);
    close(savedStdout);
    close(devNull);
    std::filesystem::remove(path);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * hexText().size()));
    state.counters["hex_bytes"] = static_cast<double>(hexText().size());
}
BENCHMARK(BM_LoadHexFile)->Unit(benchmark::kMillisecond);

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
