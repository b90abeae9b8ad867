#pragma once

// Another process that holds a lock: a forked child runs `take`, tells the
// test whether it holds the lock, and keeps it until the test either lets it
// finish (the child runs the release `take` gave, and exits) or kills it.
// The child inherits the test's environment.

#include <functional>

#include <sys/types.h>

namespace vornix::testing {

class LockHolderProcess {
public:
    struct Taken {
        bool held = false;
        // Run by the child when the test lets it finish; none: the kernel
        // drops the lock when the child exits.
        std::function<void()> release;
    };

    // Forks the child and waits until it has the lock or has failed to take it.
    explicit LockHolderProcess(const std::function<Taken()>& take);
    // Kills the child if it is still there.
    ~LockHolderProcess();
    LockHolderProcess(const LockHolderProcess&) = delete;
    LockHolderProcess& operator=(const LockHolderProcess&) = delete;

    // The child holds the lock.
    bool holds() const { return holds_; }
    pid_t pid() const { return pid_; }

    // The child releases the lock and exits normally; returns when it has.
    void finish();
    // SIGKILL: the child gets no chance to release anything. Returns when it
    // has been reaped.
    void kill();

private:
    pid_t pid_ = -1;
    int control_ = -1; // closing it tells the child to finish
    bool holds_ = false;
};

} // namespace vornix::testing
