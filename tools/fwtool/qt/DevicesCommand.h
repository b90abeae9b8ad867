#pragma once

namespace vornix::fwtool {

// "devices": lists the compatible devices plugged in now, one line each:
// device name, protocol ("DFU", "HID", empty for any other), bus number and
// address, tab-separated. Takes the arguments after the command word; returns
// the exit code.
int devicesCommand(int argc, char** argv);

} // namespace vornix::fwtool
