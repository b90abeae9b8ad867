/*
 * Runs a function as nobody in a forked child. The child drops to nobody/nogroup, runs the work
 * and writes its string into a pipe, exiting with 3 if the drop fails and 4 if the write fails.
 * The parent reads the pipe to its end, waits, and returns the text only on exit code 0.
 */
#include "Unprivileged.h"

#include "ChildPipe.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace vornix::testing {

namespace {
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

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
} // namespace

bool dropPrivileges() {
    if (::geteuid() != 0)
        return true;
    // Groups first: once the user id is gone, they can no longer be changed.
    return ::setgroups(0, nullptr) == 0 && ::setresgid(kNogroup, kNogroup, kNogroup) == 0 &&
           ::setresuid(kNobody, kNobody, kNobody) == 0 && ::geteuid() == kNobody;
}

std::optional<std::string> runUnprivileged(const std::function<std::string()>& work) {
    int fds[2];
    if (::pipe(fds) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::nullopt;
    }
    // _exit skips the atexit handlers and stdio buffers copied from the parent, which would
    // otherwise run a second time.
    if (child == 0) {
        ::close(fds[0]);
        if (!dropPrivileges())
            ::_exit(3);
        const bool written = writeAll(fds[1], work());
        ::close(fds[1]);
        ::_exit(written ? 0 : 4);
    }
    ::close(fds[1]);
    // Reading comes before waiting, so a child with more output than the pipe holds is not left
    // blocked while the parent waits.
    const std::string out = readToEnd(fds[0]);
    const int status = waitForChild(child);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return out;
}

} // namespace vornix::testing
