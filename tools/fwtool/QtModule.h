#pragma once

// Loads the fwtool's Qt module on demand (see qt/QtCommands.h).

namespace vornix::fwtool {

// Runs a Qt command through the module; returns its exit code, or -1 when
// the module has no such command. A module that cannot be loaded is reported
// on stderr and gives exit code 1.
int runQtCommand(int argc, char** argv);

} // namespace vornix::fwtool
