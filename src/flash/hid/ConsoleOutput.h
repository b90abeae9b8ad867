#pragma once

// Where the HID route and the HEX loader print their progress and
// diagnostics ("Loading %s...", "Erasing application section..."): standard
// output, in printf's format, exactly as given. They print through this one
// function and nothing else. It stays printf to stdout, not a Qt message:
// the loader and the bootloader functions are plain C++ without Qt, and what
// vornix-fwtool flash-hid and hexinfo print is this text, line breaks and
// all, which a message handler would reframe.

#include <cstdio>

namespace vornix::hid {

[[gnu::format(printf, 1, 2)]] void consolePrint(const char* format, ...);

// Where consolePrint() writes from now on: standard output unless changed;
// null drops the text. A program that draws its own screen on standard
// output (the flashing station's table of devices) turns off the lines of
// its many runs and reads each run's outcome instead.
void setConsoleStream(std::FILE* stream);

} // namespace vornix::hid
