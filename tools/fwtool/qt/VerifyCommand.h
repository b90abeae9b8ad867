#pragma once

namespace vornix::fwtool {

// "verify": checks FILE against its signature FILE.minisig with the keys
// given or, without any, the keys of Info.json. Takes the arguments after
// the command word; returns the exit code.
int verifyCommand(int argc, char** argv);

} // namespace vornix::fwtool
