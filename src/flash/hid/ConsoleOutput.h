#pragma once

// Where the HID route and the HEX loader print their progress and
// diagnostics ("Loading %s...", "Erasing application section..."): standard
// output, in printf's format, exactly as given. They print through this one
// function and nothing else. It stays printf to stdout, not a Qt message:
// the loader and the bootloader functions are plain C++ without Qt, and what
// vornix-fwtool flash-hid and hexinfo print is this text, line breaks and
// all, which a message handler would reframe.

namespace vornix::hid {

[[gnu::format(printf, 1, 2)]] void consolePrint(const char* format, ...);

} // namespace vornix::hid
