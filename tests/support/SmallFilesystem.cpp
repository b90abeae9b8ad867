#include "SmallFilesystem.h"

#include "ChildPipe.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace vornix::testing {

namespace {

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

bool writeFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = writeAll(fd, text);
    return ::close(fd) == 0 && ok;
}

std::string failure(const char* step) {
    return std::string(step) + ": " + std::strerror(errno);
}

// In the child: a private mount namespace with the tmpfs mounted. Empty on
// success, otherwise what failed.
std::string mountPrivately(const std::string& mountPoint, std::size_t bytes) {
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWNS) != 0)
            return failure("unshare(CLONE_NEWNS)");
    } else {
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return failure("unshare(CLONE_NEWUSER | CLONE_NEWNS)");
        if (!writeFile("/proc/self/setgroups", "deny") ||
            !writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return failure("mapping the user namespace");
    }
    // Without this the mount would spread to the parent's namespace on
    // systems whose mounts are shared.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failure("making / private");
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        return failure("mounting tmpfs");
    return {};
}

} // namespace

SmallFilesystemRun runOnSmallFilesystem(const std::string& mountPoint, std::size_t bytes,
                                        const std::function<std::string()>& work) {
    SmallFilesystemRun run;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        run.unavailable = failure("pipe");
        return run;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        run.unavailable = failure("fork");
        return run;
    }
    if (child == 0) {
        ::close(fds[0]);
        // The first byte says whether the mount was made, before the work
        // runs, so a crash in the work reads as a failure, not as a missing
        // mount. The rest is the reason, or the work's output.
        const std::string problem = mountPrivately(mountPoint, bytes);
        if (!problem.empty()) {
            writeAll(fds[1], "U" + problem);
            ::_exit(5);
        }
        const bool written = writeAll(fds[1], "M") && writeAll(fds[1], work());
        ::close(fds[1]);
        ::_exit(written ? 0 : 4);
    }
    ::close(fds[1]);
    const std::string received = readToEnd(fds[0]);
    const int status = waitForChild(child);
    run.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (received.empty()) {
        run.unavailable = "the child ended without a word";
    } else if (received[0] == 'U') {
        run.unavailable = received.substr(1);
    } else {
        run.mounted = true;
        run.output = received.substr(1);
    }
    return run;
}

} // namespace vornix::testing
