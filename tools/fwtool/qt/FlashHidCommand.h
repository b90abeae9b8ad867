#pragma once

namespace vornix::fwtool {

// vornix-fwtool flash-hid FILE.fir --vid HEX --pid HEX
int flashHidCommand(int argc, char** argv);

} // namespace vornix::fwtool
