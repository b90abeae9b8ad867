#include "flash/hid/ConsoleOutput.h"

#include <atomic>
#include <cstdarg>

namespace vornix::hid {

namespace {
// Null until set: standard output, which is not a constant to start from.
std::atomic<std::FILE*> chosenStream{nullptr};
std::atomic<bool> streamChosen{false};
} // namespace

void consolePrint(const char* format, ...) {
    std::FILE* stream = streamChosen.load() ? chosenStream.load() : stdout;
    if (!stream)
        return;
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stream, format, arguments);
    va_end(arguments);
}

void setConsoleStream(std::FILE* stream) {
    chosenStream.store(stream);
    streamChosen.store(true);
}

} // namespace vornix::hid
