/*
 * Looks in each non-empty PATH entry, or in /usr/bin and /bin when PATH is unset, for a file that
 * access() reports executable.
 */
#include "MissingTool.h"

#include <cstdlib>
#include <sstream>

#include <unistd.h>

namespace vornix::testing {

bool haveProgram(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
    return false;
}

} // namespace vornix::testing
