#pragma once

// A file of a directory replaced as a whole: the new content goes to a
// temporary file beside it and is synced to disk first; committing renames it
// over the old file and syncs the directory. A reader (or a server that
// mirrors the directory) sees the old file or the new one, never a part of
// either, and a crash leaves one of the two. A file that is never committed
// is removed again, so a failed run leaves the directory as it was.

#include "formats/FileDescriptor.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>

namespace vornix::fwtool {

// Opens a directory for StagedFile (and for syncing it). On failure `error`
// says why.
FileDescriptor openDirectory(const std::string& path, std::string& error);

class StagedFile {
public:
    // Writes `bytes` to a new temporary file in the directory `dir` (`dirPath`
    // names it in messages), created with `mode` less the umask, and syncs it.
    static std::optional<StagedFile> write(const FileDescriptor& dir, const std::string& dirPath,
                                           const std::string& name,
                                           std::span<const std::uint8_t> bytes, mode_t mode,
                                           std::string& error);

    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&&) = delete;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    // Renames the temporary file over the file's name and syncs the
    // directory, so that this rename is on disk before any later one.
    bool commit(std::string& error);

    const std::string& path() const { return path_; }

private:
    StagedFile(int dir, std::string dirPath, std::string name, std::string temporary);

    int dir_ = -1; // borrowed
    std::string dirPath_;
    std::string name_;
    std::string temporary_; // empty once committed or moved from
    std::string path_;
};

} // namespace vornix::fwtool
