#pragma once

namespace vornix::fwtool {

// vornix-fwtool releases --product NAME [--catalogue URL]
int releasesCommand(int argc, char** argv);

} // namespace vornix::fwtool
