#pragma once

// Reading a firmware container from disk with a size limit. A container file
// may be anything a user or a damaged installation put there (a huge file, a
// device, a pipe, a file still growing), so it is never read whole blindly:
// only a regular file is read (RegularFile), above the cap it is refused, and
// at most cap + 1 bytes are ever read. Qt-free, for the updater and
// vornix-fwtool alike.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vornix::firmware {

// The same 64 MiB a download may bring: no genuine container comes near it.
inline constexpr std::size_t kMaxContainerFileBytes = 64 * 1024 * 1024;

struct ContainerFileContent {
    bool ok = false;
    std::vector<std::uint8_t> bytes; // the file, when ok
    std::string error;               // why not, naming the path, when not ok
};

// Reads the file at `path` if it holds at most `cap` bytes.
ContainerFileContent readContainerFile(const std::string& path,
                                       std::size_t cap = kMaxContainerFileBytes);

} // namespace vornix::firmware
