#pragma once

// The commands that work on firmware files alone: pack, info, unpack,
// hexinfo and hex2bin. Each takes the arguments after its command word and
// returns the process exit code.

namespace vornix::fwtool {

int packCommand(int argc, char** argv);
int infoCommand(int argc, char** argv);
int unpackCommand(int argc, char** argv);
int hexinfoCommand(int argc, char** argv);
int hex2binCommand(int argc, char** argv);

} // namespace vornix::fwtool
