#pragma once

// Another process that holds the flash lock: a forked child takes
// FlashLock::tryAcquire() and keeps it until the test either lets it finish
// (it releases the lock and exits) or kills it. The child inherits the test's
// environment, so it locks in the same runtime directory.

#include <sys/types.h>

namespace vornix::testing {

class FlashLockHolder {
public:
    // Forks the child and waits until it has the lock or has failed to take it.
    FlashLockHolder();
    // Kills the child if it is still there.
    ~FlashLockHolder();
    FlashLockHolder(const FlashLockHolder&) = delete;
    FlashLockHolder& operator=(const FlashLockHolder&) = delete;

    // The child holds the lock.
    bool holds() const { return holds_; }
    pid_t pid() const { return pid_; }

    // The child releases the lock and exits normally; returns when it has.
    void finish();
    // SIGKILL: the child gets no chance to release anything. Returns when it
    // has been reaped.
    void kill();

private:
    void reap();

    pid_t pid_ = -1;
    int control_ = -1; // closing it tells the child to finish
    bool holds_ = false;
};

} // namespace vornix::testing
