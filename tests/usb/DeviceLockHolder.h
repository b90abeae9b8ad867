#pragma once

// Another process that holds a device's lock: a forked child, named
// "lock-holder" (its command name in /proc), optionally turned into the
// unprivileged user first, takes DeviceLock::tryAcquire(bus, address) (or
// tryAcquireForHidraw(node), as the HID flashing command does) and
// keeps it until the test lets it exit (it exits without releasing, so the
// kernel drops the lock with the process) or kills it. The child inherits
// the test's environment: the simulated bus and the lock directory.

#include "LockHolderProcess.h"

#include <QString>

namespace vornix::testing {

class DeviceLockHolder : public LockHolderProcess {
public:
    enum class As { ThisUser, Unprivileged };

    // Forks the child and waits until it has the lock or has failed to take it.
    DeviceLockHolder(int busNumber, int devAddress, As as = As::ThisUser);
    explicit DeviceLockHolder(const QString& hidrawNode, As as = As::ThisUser);
};

} // namespace vornix::testing
