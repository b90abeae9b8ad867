#pragma once

namespace vornix::fwtool {

// vornix-fwtool station: flashes every compatible device plugged in, and each
// one plugged in later, all at once, until interrupted or --count devices are
// done. `argv` holds the arguments after the command word.
int stationCommand(int argc, char** argv);

} // namespace vornix::fwtool
