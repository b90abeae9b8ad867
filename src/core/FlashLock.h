#pragma once

// At most one firmware flash at a time among all processes of this user,
// whichever route they take: the updater's window, vornix-fwtool flash-hid
// and flash-dfu. Two flashes side by side could write one device at once,
// and the HID route's own claim covers a single process only.
//
// An exclusive flock() on "vornix-flash.lock" in the user's runtime directory
// (UserRuntimeDirectory: the session's directory, or without one a directory
// in the home), tried once without waiting and held by the
// FlashLock object until it is destroyed or released. The kernel drops the
// lock when the process ends, however it ends, so a holder that crashed or
// was killed never blocks the next flash and nothing stale is left behind.
// The holder writes its process id into the file so that a refusal can name
// it.
//
// - Locks belong to open files, not to processes: a second tryAcquire() in a
//   process that already holds the lock is refused like any other, with the
//   process's own id as the holder.
// - The descriptor is close-on-exec: a programmer tool, or a mail client
//   started during a flash, must not keep the lock once its taker is gone.
// - Why a directory of the user's own and not a fixed name in the temporary
//   directory: anyone may create a name there first (a directory, a link, a
//   file they keep locked) and so stop every flash of this user. Only the
//   user can make names in the runtime directory, and the file is opened
//   without following a link and must be a regular file of the user's own.
//   Processes of one user still meet on the same file, so they exclude each
//   other. A lock per device would be a file per device in that directory.
// - The file is never removed. Removing it while another process waits to
//   lock the old one would let two processes hold locks on two files of one
//   name.
//
// Needs no application object; any thread may take a lock.

#include <QString>

class FlashLock {
public:
    enum class State {
        Released,    // nothing taken: made by default, moved from, or released
        Held,        // this object holds the lock
        Busy,        // someone else holds it (see holderPid())
        Unavailable, // the lock file cannot be used (see refusal())
    };

    // Tries once and never waits.
    [[nodiscard]] static FlashLock tryAcquire();
    // <runtime directory>/vornix-flash.lock; empty when there is no usable
    // runtime directory.
    static QString lockFilePath();

    FlashLock() = default;
    ~FlashLock();
    FlashLock(FlashLock&& other) noexcept;
    FlashLock& operator=(FlashLock&& other) noexcept;
    FlashLock(const FlashLock&) = delete;
    FlashLock& operator=(const FlashLock&) = delete;

    State state() const { return state_; }
    bool isHeld() const { return state_ == State::Held; }
    // Busy: the holder's process id as it wrote it; 0 when it had not
    // written it yet.
    qint64 holderPid() const { return holderPid_; }
    // Busy or Unavailable: the sentence for the user, e.g. "Another firmware
    // update is running (process 4711); try again when it has finished."
    // Empty otherwise.
    QString refusal() const;

    // Lets the lock go now; nothing when it is not held. The state becomes
    // Released.
    void release();

private:
    State state_ = State::Released;
    int fd_ = -1;
    qint64 holderPid_ = 0;
    QString problem_;
};
