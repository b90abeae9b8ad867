#pragma once

// Running test code on a file system that fills up: a forked child gets a
// mount namespace of its own (and, when not root, a user namespace in which
// it is root), mounts a tmpfs of a few pages at a directory and runs the work
// there. The mount exists only inside the child, so nothing is left mounted
// when the child ends or the test fails half way.

#include <cstddef>
#include <functional>
#include <string>

namespace vornix::testing {

struct SmallFilesystemRun {
    bool mounted = false;
    std::string unavailable; // why the file system could not be made, when not mounted
    std::string output;      // what `work` returned
    bool finished = false;   // the child ended normally after the work
};

// Mounts a tmpfs of `bytes` at `mountPoint` (an existing, empty directory) in
// a forked child and returns what `work` returned there. `work` must not rely
// on threads of the parent (a forked child has none).
SmallFilesystemRun runOnSmallFilesystem(const std::string& mountPoint, std::size_t bytes,
                                        const std::function<std::string()>& work);

} // namespace vornix::testing
