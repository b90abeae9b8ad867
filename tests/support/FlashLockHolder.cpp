#include "FlashLockHolder.h"

#include "core/FlashLock.h"

namespace vornix::testing {

FlashLockHolder::FlashLockHolder()
    : LockHolderProcess([] {
          // Kept until the child exits: it releases the lock when told to finish.
          auto* lock = new FlashLock(FlashLock::tryAcquire());
          return Taken{lock->isHeld(), [lock] { lock->release(); }};
      }) {}

} // namespace vornix::testing
