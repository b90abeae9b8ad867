/*
 * Builds the forked lock-holder children: each body names itself, optionally drops privileges,
 * takes a DeviceLock by bus and address or by hidraw node, and reports whether it holds it.
 */
#include "DeviceLockHolder.h"

#include "Unprivileged.h"

#include "usb/DeviceLock.h"

#include <sys/prctl.h>

namespace vornix::testing {

DeviceLockHolder::DeviceLockHolder(int busNumber, int devAddress, As as)
    : LockHolderProcess([busNumber, devAddress, as] {
          ::prctl(PR_SET_NAME, "lock-holder", 0, 0, 0);
          // A failed drop returns an empty Taken instead of locking as the wrong user.
          if (as == As::Unprivileged && !dropPrivileges())
              return Taken{};
          // Kept to the end: the child exits without releasing, and the
          // kernel drops the lock with it.
          auto* lock = new vornix::usb::DeviceLock(
              vornix::usb::DeviceLock::tryAcquire(busNumber, devAddress));
          return Taken{lock->isHeld(), {}};
      }) {}

DeviceLockHolder::DeviceLockHolder(const QString& hidrawNode, As as)
    : LockHolderProcess([hidrawNode, as] {
          ::prctl(PR_SET_NAME, "lock-holder", 0, 0, 0);
          if (as == As::Unprivileged && !dropPrivileges())
              return Taken{};
          // Never deleted, as in the other constructor, so the lock lasts until the child exits.
          auto* lock =
              new vornix::usb::DeviceLock(vornix::usb::DeviceLock::tryAcquireForHidraw(hidrawNode));
          return Taken{lock->isHeld(), {}};
      }) {}

} // namespace vornix::testing
