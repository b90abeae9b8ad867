#pragma once

// Another process that holds a device's lock: a forked child, named
// "lock-holder" (its command name in /proc), optionally turned into the
// unprivileged user first, takes DeviceLock::tryAcquire(bus, address) and
// keeps it until the test lets it exit (it exits without releasing, so the
// kernel drops the lock with the process) or kills it. The child inherits
// the test's environment: the simulated bus and the lock directory.

#include <sys/types.h>

namespace vornix::testing {

class DeviceLockHolder {
public:
    enum class As { ThisUser, Unprivileged };

    // Forks the child and waits until it has the lock or has failed to take it.
    DeviceLockHolder(int busNumber, int devAddress, As as = As::ThisUser);
    // Kills the child if it is still there.
    ~DeviceLockHolder();
    DeviceLockHolder(const DeviceLockHolder&) = delete;
    DeviceLockHolder& operator=(const DeviceLockHolder&) = delete;

    bool holds() const { return holds_; }
    pid_t pid() const { return pid_; }

    // The child exits normally; returns when it has been reaped.
    void finish();
    // SIGKILL; returns when the child has been reaped.
    void kill();

private:
    pid_t pid_ = -1;
    int control_ = -1; // closing it tells the child to exit
    bool holds_ = false;
};

} // namespace vornix::testing
