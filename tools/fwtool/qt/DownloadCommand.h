#pragma once

namespace vornix::fwtool {

// vornix-fwtool download NAME VERSION [--server URL]
int downloadCommand(int argc, char** argv);

} // namespace vornix::fwtool
