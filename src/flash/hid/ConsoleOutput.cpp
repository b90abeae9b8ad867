/*
 * Keeps consolePrint()'s stream in an atomic pointer so setConsoleStream() can swap it while
 * others print; a null stream drops each call's text.
 */
#include "flash/hid/ConsoleOutput.h"

#include <atomic>
#include <cstdarg>

namespace vornix::hid {

namespace {
std::atomic<std::FILE*> consoleStream{stdout};
} // namespace

void consolePrint(const char* format, ...) {
    std::FILE* stream = consoleStream.load();
    if (!stream)
        return;
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stream, format, arguments);
    va_end(arguments);
}

void setConsoleStream(std::FILE* stream) {
    consoleStream.store(stream);
}

} // namespace vornix::hid
