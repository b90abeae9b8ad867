#include "formats/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vornix::firmware {

namespace {

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "of another kind";
}

// Whether the open left `fd` a regular file; otherwise the refusal, and
// the descriptor is closed. Reads and writes block as usual from here on
// (no regular file is affected by O_NONBLOCK, but nothing later should meet
// a descriptor in an unusual mode).
bool keepRegularFile(FileDescriptor& fd, const std::string& path, std::string& error) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        error = path + ": " + std::strerror(errno);
        fd = {};
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = path + " is not a regular file (it is " + kindOf(st.st_mode) + ")";
        fd = {};
        return false;
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    error.clear();
    return true;
}

} // namespace

FileDescriptor openRegularFileToAppend(const std::string& path, unsigned mode, std::string& error) {
    // O_NOFOLLOW: a link at the last component fails (ELOOP), also one that
    // points nowhere yet, which O_CREAT would otherwise create at its target.
    // O_NONBLOCK: a FIFO without a reader fails (ENXIO) instead of waiting for
    // one, and one with a reader is refused below.
    FileDescriptor fd(
        ::open(path.c_str(),
               O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
               static_cast<mode_t>(mode)));
    if (!fd.isValid()) {
        const int openError = errno;
        // Those two errors name the wrong cause on their own; what is at the
        // path tells the person the right one (the open has failed either
        // way, so nothing rests on this look).
        struct stat st {};
        if ((openError == ELOOP || openError == ENXIO) && ::lstat(path.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode)) {
                error = path + " is a symbolic link, which is not followed";
                return {};
            }
            if (!S_ISREG(st.st_mode)) {
                error = path + " is not a regular file (it is " + kindOf(st.st_mode) + ")";
                return {};
            }
        }
        error = path + ": " + std::strerror(openError);
        return {};
    }
    if (!keepRegularFile(fd, path, error))
        return {};
    return fd;
}

FileDescriptor openRegularFile(const std::string& path, std::string& error, int* errorNumber) {
    if (errorNumber)
        *errorNumber = 0;
    // O_NONBLOCK: opening a FIFO without a writer returns at once instead of
    // waiting for one; it changes nothing for a regular file. O_NOCTTY: a
    // terminal named here must not become this process's.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.isValid()) {
        if (errorNumber)
            *errorNumber = errno;
        error = path + ": " + std::strerror(errno);
        return {};
    }
    if (!keepRegularFile(fd, path, error))
        return {};
    return fd;
}

RegularFileContent readRegularFile(const std::string& path, std::size_t cap,
                                   const std::string& tooLargeReason) {
    RegularFileContent content;
    const auto fail = [&](std::string text) {
        content.ok = false;
        content.bytes.clear();
        content.error = std::move(text);
        return std::move(content);
    };
    const auto tooLarge = [&] {
        return path + ": larger than " + std::to_string(cap) + " bytes, " + tooLargeReason;
    };
    std::string error;
    const FileDescriptor fd = openRegularFile(path, error, &content.errorNumber);
    if (!fd.isValid())
        return fail(error);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return fail(path + ": " + std::strerror(errno));
    if (static_cast<std::uintmax_t>(st.st_size) > cap)
        return fail(tooLarge());

    const std::size_t limit = cap < SIZE_MAX ? cap + 1 : cap;
    const std::size_t expected = static_cast<std::size_t>(st.st_size);
    content.bytes.resize(std::min(limit, std::max<std::size_t>(expected + 1, 64 * 1024)));
    std::size_t done = 0;
    while (done < limit) {
        if (done == content.bytes.size())
            content.bytes.resize(std::min(limit, content.bytes.size() * 2));
        const ssize_t n =
            ::read(fd.get(), content.bytes.data() + done, content.bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(path + ": " + std::strerror(errno));
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    if (done > cap)
        return fail(tooLarge());
    content.bytes.resize(done);
    content.ok = true;
    return content;
}

} // namespace vornix::firmware
