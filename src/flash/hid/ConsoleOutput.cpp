#include "flash/hid/ConsoleOutput.h"

#include <cstdarg>
#include <cstdio>

namespace vornix::hid {

void consolePrint(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
}

} // namespace vornix::hid
