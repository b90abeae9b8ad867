#pragma once

// One process at a time writes a given USB device, whoever it belongs to,
// while any number of devices may be written at once: the window, the
// flashing commands and a station each take the lock of the device they are
// about to write and keep it until they are done with it.
//
// The lock is an exclusive flock() on the device's own node, the one its
// writer opens (DeviceLockNode: its hidraw node, or its usbfs node when it
// has none), opened for reading and writing. Only a user who may write the
// device can open that node, so a user without access to the device cannot
// take its lock either, and so cannot keep anyone from writing it; nothing
// is created on disk, and nothing is left behind. A flock() needs no more
// than reading, so the node must be closed to other readers as well: the
// updater's udev rules give it mode 0660 (root) and the seat's user an ACL.
//
// - Tried once, never waits; released by release(), on destruction and,
//   however the process ends, by the kernel.
// - The lock lasts as long as the node: a device that enumerates again (it
//   leaves its bootloader, resets, or is replugged) has a new node and a new
//   lock. Whoever writes it through both keeps its own order (the station
//   waits for a port's earlier run itself).
// - A user who may not open the node is told that access is missing: that
//   user could not write the device either.
// - A link at the node is not followed, anything but a character device is
//   refused, and the open neither waits (O_NONBLOCK) nor takes a terminal.
// - The holder is found through the kernel's lock table and named in the
//   refusal with its process id and command name where it is listed there.
// - Locks belong to open files: a second lock of a held device in the same
//   process is refused like any other.
// - The descriptor is close-on-exec: a programmer tool started during a flash
//   does not keep the device locked after its taker is gone.
//
// Any thread may take a lock; no application object is needed.

#include "usb/DeviceLockNode.h"

#include <QString>

namespace vornix::usb {

class DeviceLock {
public:
    enum class State {
        Released,    // nothing taken: made by default, moved from, or released
        Held,        // this object holds the device's lock
        Busy,        // another open file of the node holds it (see holderPid())
        NoDevice,    // the device is not plugged in, or is not on a USB port
        NoAccess,    // this user may not open the device's node
        Unavailable, // the node cannot be used (see refusal())
    };

    // The usb_device with this bus number and device address.
    [[nodiscard]] static DeviceLock tryAcquire(int busNumber, int devAddress);
    // The usb_device a hidraw node (e.g. "/dev/hidraw3") belongs to.
    [[nodiscard]] static DeviceLock tryAcquireForHidraw(const QString& node);

    DeviceLock() = default;
    ~DeviceLock();
    DeviceLock(DeviceLock&& other) noexcept;
    DeviceLock& operator=(DeviceLock&& other) noexcept;
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

    State state() const { return state_; }
    bool isHeld() const { return state_ == State::Held; }
    // The device's port ("1-1.2") and the node locked ("/dev/hidraw3");
    // empty when the device was not found.
    QString port() const { return port_; }
    QString node() const { return node_; }
    // Busy: the holder's process id and command name when the kernel lists
    // them; 0 and empty otherwise.
    qint64 holderPid() const { return holderPid_; }
    QString holderCommand() const { return holderCommand_; }
    // Busy, NoDevice, NoAccess or Unavailable: the sentence for the user, e.g.
    // "Another program is writing the device on USB port 1-1.2 (process 4711,
    // vornix-fwtool)." Empty otherwise.
    QString refusal() const;

    // Lets the device go now; nothing when it is not held. The state becomes
    // Released.
    void release();

private:
    // The lock of the node found, or NoDevice with the lookup's problem.
    static DeviceLock lockFound(const DeviceLockNode::Lookup& found);

    State state_ = State::Released;
    int fd_ = -1;
    QString port_;
    QString node_;
    qint64 holderPid_ = 0;
    QString holderCommand_;
    QString problem_;
};

} // namespace vornix::usb
