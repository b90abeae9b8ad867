#pragma once

// The vendor's commands: keygen makes a key pair in the minisign formats,
// publish puts a release (and, signed, its signature) into the firmware
// folder the vendor's server serves, with its row in the catalogue. Qt-free,
// like the format commands. Each takes the arguments after its command word
// and returns the process exit code.

namespace vornix::fwtool {

int keygenCommand(int argc, char** argv);
int publishCommand(int argc, char** argv);

} // namespace vornix::fwtool
