// Intel HEX loading from a file: no read or write outside the line or the
// image buffer, whatever the text; a payload the record rules refuse never
// loads; an image that loads has a byte inside the flash its info block
// declares.

#include "formats/IntelHexRecords.h"
#include "flash/hid/HidFlashingState.h"
#include "flash/hid/IntelHexLoader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

namespace {
int memoryFile = -1;
std::string memoryPath;
// One state for every input, as a run reuses its own: what an input leaves
// behind must not change how the next one loads.
std::unique_ptr<vornix::hid::HidFlashingState> loadedState;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The loader reports on stdout; the fuzzer's own output is on stderr.
    if (!std::freopen("/dev/null", "w", stdout))
        std::abort();
    memoryFile = memfd_create("hex", 0);
    memoryPath = "/proc/self/fd/" + std::to_string(memoryFile);
    loadedState = std::make_unique<vornix::hid::HidFlashingState>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vornix::hid;
    if (ftruncate(memoryFile, 0) != 0 || pwrite(memoryFile, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();
    HidFlashingState& flashingState = *loadedState;
    // Vary the inputs of the default info block too.
    flashingState.targetProductId = size % 2 ? 0x23F9 : 0x1234;
    const bool loaded = load_hex_file(memoryPath.c_str(), flashingState);
    if (flashingState.imageExtent > kImageBufferSize)
        std::abort();

    // One set of record rules: what the programmer route's check refuses,
    // the loader refuses too.
    const auto records = vornix::firmware::checkIntelHexText(
        std::string_view(reinterpret_cast<const char*>(data), size));
    if (loaded && records.fault() != vornix::firmware::IntelHexFault::None)
        std::abort();
    // A loaded image has something to write: a byte inside its flash size.
    if (loaded && (flashingState.imageExtent == 0 ||
                   !std::any_of(flashingState.loaded,
                                flashingState.loaded + (std::min(flashingState.infoBlock.flashSize,
                                                                 kImageBufferSize) + 7) / 8,
                                [](std::uint8_t bits) { return bits != 0; })))
        std::abort();
    return 0;
}
