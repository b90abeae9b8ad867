#pragma once

// One process at a time writes a given USB device, whoever it belongs to,
// while any number of devices may be written at once: the window, the
// flashing commands and a station each take the lock of the device they are
// about to write and keep it until they are done with it.
//
// The device is named by its port (UsbPortPath: "1-1.2"), not by its
// address, so the lock still covers it when it enumerates again at a new
// address on the same socket, as it does when it leaves its bootloader. The
// lock is an exclusive flock() on "vornix-updater-usb-<port>.lock" in a
// directory every user can create files in: /run/lock, or /tmp where that
// is missing (never merely because it is not writable: processes of
// different users must meet on the same file, and a directory that exists
// exists for all of them). VORNIX_DEVICE_LOCK_DIR names another directory;
// tests use it.
//
// - Tried once, never waits; released by release(), on destruction and,
//   however the process ends, by the kernel. Nothing stale is left behind.
// - The file is opened read-only (flock() needs no more), so a lock file
//   another user created, mode 0444, is as good as one's own. It is opened
//   without O_CREAT when it exists and created with O_EXCL when it does not:
//   with fs.protected_regular a plain O_CREAT of another user's file in a
//   sticky directory is refused even for root.
// - A link at the name is not followed and anything but a regular file is
//   refused without blocking (a FIFO's open does not wait: O_NONBLOCK).
// - A directory everyone may write to must be sticky: otherwise anyone could
//   replace the lock file under a holder and let a second writer in.
// - The file is never removed: removing it while another process is about
//   to lock it would let two processes hold locks on two files of one name.
// - The holder is found through the kernel's lock table and named in the
//   refusal with its process id and command name where it is listed there.
// - Locks belong to open files: a second lock of a held device in the same
//   process is refused like any other.
// - The descriptor is close-on-exec: a programmer tool started during a flash
//   does not keep the device locked after its taker is gone.
//
// Any thread may take a lock; no application object is needed.

#include "usb/UsbPortPath.h"

#include <QString>

namespace vornix::usb {

class DeviceLock {
public:
    enum class State {
        Released,    // nothing taken: made by default, moved from, or released
        Held,        // this object holds the device's lock
        Busy,        // another open lock file holds it (see holderPid())
        NoDevice,    // the device is not plugged in, or is not on a USB port
        Unavailable, // the lock file cannot be used (see refusal())
    };

    // The usb_device with this bus number and device address.
    [[nodiscard]] static DeviceLock tryAcquire(int busNumber, int devAddress);
    // The usb_device a hidraw node (e.g. "/dev/hidraw3") belongs to.
    [[nodiscard]] static DeviceLock tryAcquireForHidraw(const QString& node);
    // The directory of the lock files (see above).
    static QString lockDirectory();
    // The lock file of a port: <lockDirectory()>/vornix-updater-usb-<port>.lock.
    static QString lockFilePath(const QString& port);

    DeviceLock() = default;
    ~DeviceLock();
    DeviceLock(DeviceLock&& other) noexcept;
    DeviceLock& operator=(DeviceLock&& other) noexcept;
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

    State state() const { return state_; }
    bool isHeld() const { return state_ == State::Held; }
    // The device's port ("1-1.2"); empty when it was not found.
    QString port() const { return port_; }
    // Busy: the holder's process id and command name when the kernel lists
    // them; 0 and empty otherwise.
    qint64 holderPid() const { return holderPid_; }
    QString holderCommand() const { return holderCommand_; }
    // Busy, NoDevice or Unavailable: the sentence for the user, e.g.
    // "Another program is writing the device on USB port 1-1.2 (process 4711,
    // vornix-fwtool)." Empty otherwise.
    QString refusal() const;

    // Lets the device go now; nothing when it is not held. The state becomes
    // Released.
    void release();

private:
    // The lock of the port found, or NoDevice with the lookup's problem.
    static DeviceLock lockFound(const UsbPortPath::Lookup& found);
    static DeviceLock lockPort(const QString& port);

    State state_ = State::Released;
    int fd_ = -1;
    QString port_;
    qint64 holderPid_ = 0;
    QString holderCommand_;
    QString problem_;
};

} // namespace vornix::usb
