#pragma once

// Another process that holds the flash lock: a forked child takes
// FlashLock::tryAcquire() and keeps it until the test either lets it finish
// (it releases the lock and exits) or kills it. The child inherits the test's
// environment, so it locks in the same runtime directory.

#include "LockHolderProcess.h"

namespace vornix::testing {

class FlashLockHolder : public LockHolderProcess {
public:
    // Forks the child and waits until it has the lock or has failed to take it.
    FlashLockHolder();
};

} // namespace vornix::testing
