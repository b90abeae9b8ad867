#pragma once

// Entry point of the fwtool's Qt module: the commands that need the event
// loop (network, devices, flashing). The executable loads this module only
// when one of them is asked for, so the format commands start without Qt.

extern "C" {
// Runs `argv[0]` (the command word) with its arguments; returns the exit code,
// or -1 when the module does not know the command.
int vornix_fwtool_qt_main(int argc, char** argv);
}
