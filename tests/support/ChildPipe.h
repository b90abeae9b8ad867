#pragma once

// The parent's side of a forked helper child: read what it wrote into a pipe
// until it closes its end, then reap it.

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>

#include <poll.h>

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

// Appends what `fd` gives to `into` until `done` holds, `fd` ends (end of
// file, or EIO when every end of a terminal is closed) or `limit` has
// passed; whether `done` holds. `fd` stays open.
template <class Bytes>
bool readUntil(int fd, Bytes& into, const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::minutes(1)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0)
            continue;
        char bytes[4096];
        const ssize_t n = ::read(fd, bytes, sizeof bytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        into.append(bytes, n);
    }
    return done();
}

// Waits for `child` to end; its wait status.
inline int waitForChild(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

} // namespace vornix::testing
