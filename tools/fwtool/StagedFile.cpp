/*
 * Writes bytes into a hidden temporary file in an open directory and, on commit, renames it over
 * the target name. The temporary is fsynced before commit and the directory after the rename. A
 * StagedFile that is destroyed uncommitted unlinks its temporary. It keeps the directory's raw
 * descriptor, so that descriptor must stay open as long as the StagedFile does.
 */
#include "StagedFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace vornix::fwtool {

namespace {

// An empty dirPath gives the bare name; "d" and "d/" with "x" both give "d/x".
std::string joined(const std::string& dirPath, const std::string& name) {
    return dirPath.empty() || dirPath.back() == '/' ? dirPath + name : dirPath + "/" + name;
}

} // namespace

// On failure this returns the invalid descriptor with `error` set; callers check isValid().
FileDescriptor openDirectory(const std::string& path, std::string& error) {
    FileDescriptor dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.isValid())
        error = path + ": " + std::strerror(errno);
    return dir;
}

std::optional<StagedFile> StagedFile::write(const FileDescriptor& dir, const std::string& dirPath,
                                            const std::string& name,
                                            std::span<const std::uint8_t> bytes, mode_t mode,
                                            std::string& error) {
    // Hidden, and named after the file and this process, so that a leftover
    // of a killed run is recognisable and never mistaken for a release.
    const std::string stem = "." + name + ".tmp-" + std::to_string(::getpid()) + "-";
    // Tries suffixes 0 to 99. Only EEXIST moves on to the next name; any other open error ends the
    // write.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temporary = stem + std::to_string(attempt);
        FileDescriptor file(::openat(dir.get(), temporary.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!file.isValid()) {
            if (errno == EEXIST)
                continue;
            error = joined(dirPath, temporary) + ": " + std::strerror(errno);
            return std::nullopt;
        }
        // Built before writing so that every later failure return lets its destructor remove the
        // temporary.
        StagedFile staged(dir.get(), dirPath, name, temporary);
        int problem = file.writeAll(bytes);
        if (problem == 0 && ::fsync(file.get()) != 0)
            problem = errno;
        // A close error is kept only when no earlier write or fsync error was, so the first
        // failure is reported.
        if (const int closed = file.close(); problem == 0)
            problem = closed;
        if (problem != 0) {
            error = joined(dirPath, temporary) + ": " + std::strerror(problem);
            return std::nullopt; // `staged` removes the temporary file
        }
        return staged;
    }
    error = joined(dirPath, stem) + "*: no free name for a temporary file";
    return std::nullopt;
}

StagedFile::StagedFile(int dir, std::string dirPath, std::string name, std::string temporary)
    : dir_(dir), dirPath_(std::move(dirPath)), name_(std::move(name)),
      temporary_(std::move(temporary)), path_(joined(dirPath_, name_)) {}

// Emptying the source's temporary leaves exactly one object that can unlink it.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : dir_(other.dir_), dirPath_(std::move(other.dirPath_)), name_(std::move(other.name_)),
      temporary_(std::exchange(other.temporary_, {})), path_(std::move(other.path_)) {}

StagedFile::~StagedFile() {
    if (!temporary_.empty())
        ::unlinkat(dir_, temporary_.c_str(), 0);
}

bool StagedFile::commit(std::string& error) {
    if (::renameat(dir_, temporary_.c_str(), dir_, name_.c_str()) != 0) {
        error = path_ + ": " + std::strerror(errno);
        return false;
    }
    // Cleared right after the rename, so a failing directory fsync leaves the renamed file in
    // place.
    temporary_.clear();
    // Makes the rename durable before the caller commits its next file.
    if (::fsync(dir_) != 0) {
        error = dirPath_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace vornix::fwtool
