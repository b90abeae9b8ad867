// Intel HEX loading from a file: no read or write outside the line or the
// image buffer, whatever the text.

#include "flash/hid/HidFlashingState.h"
#include "flash/hid/IntelHexLoader.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {
int memoryFile = -1;
std::string memoryPath;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The loader reports on stdout; the fuzzer's own output is on stderr.
    if (!std::freopen("/dev/null", "w", stdout))
        std::abort();
    memoryFile = memfd_create("hex", 0);
    memoryPath = "/proc/self/fd/" + std::to_string(memoryFile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vornix::hid;
    if (ftruncate(memoryFile, 0) != 0 || pwrite(memoryFile, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();
    // Vary the inputs of the default info block too.
    flashingState.targetProductId = size % 2 ? 0x23F9 : 0x1234;
    load_hex_file(memoryPath.c_str());
    if (flashingState.imageExtent > kImageBufferSize)
        std::abort();
    return 0;
}
