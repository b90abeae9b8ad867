#pragma once

namespace vornix::fwtool {

// vornix-fwtool flash-dfu FILE.fir --part PART --target TARGET [--bus N --address N]
// Flashes a container's image through the programmer tools, headless.
int flashDfuCommand(int argc, char** argv);

} // namespace vornix::fwtool
