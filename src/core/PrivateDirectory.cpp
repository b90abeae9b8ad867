/*
 * Creates the directory when asked, then opens it as a descriptor and accepts it only if the
 * effective user owns it and its group and other permission bits are clear, or can be cleared
 * under the Tighten policy. Any failure returns an invalid descriptor with the reason written into
 * the caller's string, worded by the two local helpers. The error string is cleared first, so an
 * empty string beside an invalid descriptor means only that a missing directory was left alone.
 */
#include "core/PrivateDirectory.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

std::string describe(const std::string& path, int error) {
    return path + ": " + std::strerror(error);
}

// Why opening as a directory without following failed, in words a user
// can act on: ELOOP and ENOTDIR alone do not say whether a link was there.
std::string whyNotADirectory(const std::string& path, int openError) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode))
            return path + " is a symbolic link, not a directory";
        if (!S_ISDIR(st.st_mode))
            return path + " is not a directory";
    }
    return describe(path, openError);
}

} // namespace

FileDescriptor PrivateDirectory::open(const std::string& path, WhenMissing missing,
                                      WhenOpenToOthers openToOthers, std::string& error) {
    error.clear();
    if (missing == WhenMissing::Create) {
        const std::filesystem::path parent = std::filesystem::path(path).parent_path();
        std::error_code ignored; // a parent that cannot be made shows in the mkdir below
        if (!parent.empty())
            std::filesystem::create_directories(parent, ignored);
        // EEXIST is accepted: an existing name, even a link or a non-directory, is judged by the
        // open and the checks below.
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            error = describe(path, errno);
            return {};
        }
    }
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.isValid()) {
        const int openError = errno;
        // Only with Leave is a missing directory no error; with Create it was just made, so ENOENT
        // here is reported.
        if (openError == ENOENT && missing == WhenMissing::Leave)
            return {};
        error = openError == ELOOP || openError == ENOTDIR ? whyNotADirectory(path, openError)
                                                           : describe(path, openError);
        return {};
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        error = describe(path, errno);
        return {};
    }
    if (st.st_uid != ::geteuid()) {
        error = path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
        return {};
    }
    const mode_t permissions = st.st_mode & 07777;
    // Example: mode 0755 gives 0755 & 077 = 055, non-zero, so Refuse reports "(mode 0755)" and
    // Tighten sets 0700.
    if ((permissions & 077) != 0) {
        if (openToOthers == WhenOpenToOthers::Refuse) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(permissions));
            error = path + " is open to other users (mode " + mode + ")";
            return {};
        }
        if (::fchmod(fd.get(), 0700) != 0) {
            error = describe(path, errno);
            return {};
        }
    }
    return fd;
}
