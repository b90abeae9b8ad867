#pragma once

// The parent's side of a forked helper child: read what it wrote into a pipe
// until it closes its end, then reap it.

#include <cerrno>
#include <string>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vornix::testing {

// Everything readable from `fd` until end of file (or an error); closes it.
inline std::string readToEnd(int fd) {
    std::string received;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        received.append(buffer, std::size_t(n));
    }
    ::close(fd);
    return received;
}

// Waits for `child` to end; its wait status.
inline int waitForChild(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

} // namespace vornix::testing
