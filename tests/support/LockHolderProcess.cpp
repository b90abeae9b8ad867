/*
 * Forks a child that runs take, reports one byte ('y' held, 'n' not) on a status pipe, and then
 * blocks reading a control pipe. When the parent closes its end, the child releases the lock and
 * exits. finish() and kill() both close that pipe and reap the child.
 */
#include "LockHolderProcess.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vornix::testing {

namespace {

// Generous: the child only has to open and lock one file.
constexpr int kReadyTimeoutMs = 30000;

ssize_t readRetrying(int fd, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

} // namespace

LockHolderProcess::LockHolderProcess(const std::function<Taken()>& take) {
    int status[2], control[2];
    if (::pipe(status) != 0)
        return;
    if (::pipe(control) != 0) {
        ::close(status[0]);
        ::close(status[1]);
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(status[0]);
        ::close(control[1]);
        const Taken taken = take();
        const char held = taken.held ? 'y' : 'n';
        if (::write(status[1], &held, 1) != 1)
            ::_exit(3);
        ::close(status[1]);
        char ignored;
        readRetrying(control[0], &ignored, 1); // until the parent closes its end
        if (taken.release)
            taken.release();
        ::_exit(0); // no exit handlers: they belong to the parent
    }
    ::close(status[1]);
    ::close(control[0]);
    if (pid_ < 0) {
        ::close(status[0]);
        ::close(control[1]);
        return;
    }
    control_ = control[1];
    // With the parent's status write end closed, a child that dies without reporting ends the wait
    // early with end-of-file. That case, a timeout, or a failed read leaves holds_ false.
    pollfd ready{status[0], POLLIN, 0};
    char held = 'n';
    if (::poll(&ready, 1, kReadyTimeoutMs) == 1 && readRetrying(status[0], &held, 1) == 1)
        holds_ = held == 'y';
    ::close(status[0]);
}

LockHolderProcess::~LockHolderProcess() {
    kill();
}

void LockHolderProcess::finish() {
    if (control_ >= 0) {
        ::close(control_);
        control_ = -1;
    }
    if (pid_ > 0) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    holds_ = false;
}

void LockHolderProcess::kill() {
    if (pid_ > 0)
        ::kill(pid_, SIGKILL);
    finish();
}

} // namespace vornix::testing
