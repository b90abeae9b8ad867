/*
 * Takes an exclusive, non-waiting flock() on a USB device's node, found either by bus and address
 * (usbfs) or as a hidraw node. lockFound() checks that the node is a character device and opens it
 * read-write without following links. It then confirms the open file is the same inode that was
 * checked, and only then tries the lock. Each failure becomes a state plus a problem text, which
 * refusal() turns into a translated message. The lock lasts as long as the descriptor: release(),
 * the destructor and move assignment close it, and a moved-from object is left Released.
 */
#include "usb/DeviceLock.h"

#include "usb/DeviceAccess.h"
#include "usb/FlockHolder.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vornix::usb {

namespace {

QString describe(const QString& path, int error) {
    return QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error)));
}

// 0 when taken, otherwise the errno of flock(): EWOULDBLOCK when another
// open file holds it.
int lockWithoutWaiting(int fd) {
    for (;;) {
        // Retries only when a signal interrupts the call; LOCK_NB means it never waits for another
        // holder.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        if (errno != EINTR)
            return errno;
    }
}

} // namespace

DeviceLock DeviceLock::tryAcquire(int busNumber, int devAddress) {
    return lockFound(DeviceLockNode::forBusAddress(busNumber, devAddress));
}

DeviceLock DeviceLock::tryAcquireForHidraw(const QString& node) {
    return lockFound(DeviceLockNode::forHidraw(node));
}

DeviceLock DeviceLock::lockFound(const DeviceLockNode::Lookup& found) {
    DeviceLock lock;
    // An empty node means the lookup found no device; its problem text is kept for refusal().
    if (found.node.isEmpty()) {
        lock.state_ = State::NoDevice;
        lock.problem_ = found.problem;
        return lock;
    }
    // Unavailable is the outcome of any later failure that is not sorted into a narrower state
    // below.
    lock.state_ = State::Unavailable;
    lock.port_ = found.port;
    lock.node_ = found.node;
    const QByteArray path = QFile::encodeName(found.node);
    // The type is asked of the name without following a link; the open file
    // is then held to be that very node.
    struct stat named {};
    if (::lstat(path.constData(), &named) != 0) {
        if (errno == ENOENT)
            lock.state_ = State::NoDevice; // unplugged since it was found
        // Any lstat error other than ENOENT leaves the state Unavailable.
        lock.problem_ = describe(found.node, errno);
        return lock;
    }
    if (!S_ISCHR(named.st_mode)) {
        lock.problem_ = QStringLiteral("%1 is not a device node").arg(found.node);
        return lock;
    }
    // Read-write: the lock is for those who may write the device.
    const int fd =
        ::open(path.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // Copied at once, before describe() or any other call can overwrite errno.
        const int error = errno;
        if (error == EACCES || error == EPERM)
            lock.state_ = State::NoAccess;
        else if (error == ENOENT || error == ENODEV || error == ENXIO)
            lock.state_ = State::NoDevice; // unplugged since it was found
        lock.problem_ = describe(found.node, error);
        return lock;
    }
    lock.fd_ = fd; // from here on the object owns the descriptor
    struct stat opened {};
    // Catches a name that was swapped between lstat and open. On a mismatch the state stays
    // Unavailable and the descriptor is closed.
    if (::fstat(fd, &opened) != 0 || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino) {
        lock.problem_ = QStringLiteral("%1 changed while it was opened").arg(found.node);
        ::close(std::exchange(lock.fd_, -1));
        return lock;
    }
    const int error = lockWithoutWaiting(fd);
    if (error == 0) {
        lock.state_ = State::Held;
        return lock;
    }
    if (error == EWOULDBLOCK) {
        lock.state_ = State::Busy;
        // Busy carries the holder's pid and command only when FlockHolder can name them; otherwise
        // the pid stays 0.
        if (const auto holder = FlockHolder::of(fd)) {
            lock.holderPid_ = holder->pid;
            lock.holderCommand_ = holder->command;
        }
    } else {
        // Any other flock error leaves the state Unavailable with the error text.
        lock.problem_ = describe(found.node, error);
    }
    ::close(std::exchange(lock.fd_, -1));
    return lock;
}

DeviceLock::~DeviceLock() {
    release();
}

// The source is left Released with no descriptor, so its destructor closes nothing.
DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : state_(std::exchange(other.state_, State::Released)), fd_(std::exchange(other.fd_, -1)),
      port_(std::move(other.port_)), node_(std::move(other.node_)),
      holderPid_(std::exchange(other.holderPid_, 0)),
      holderCommand_(std::move(other.holderCommand_)), problem_(std::move(other.problem_)) {}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
    if (this != &other) {
        // Drops any lock this object holds before it takes over the other's.
        release();
        state_ = std::exchange(other.state_, State::Released);
        fd_ = std::exchange(other.fd_, -1);
        port_ = std::move(other.port_);
        node_ = std::move(other.node_);
        holderPid_ = std::exchange(other.holderPid_, 0);
        holderCommand_ = std::move(other.holderCommand_);
        problem_ = std::move(other.problem_);
    }
    return *this;
}

QString DeviceLock::refusal() const {
    switch (state_) {
    case State::Busy:
        // Chooses the most detailed wording the holder data allows: pid and command, pid alone, or
        // the port alone.
        if (holderPid_ > 0 && !holderCommand_.isEmpty())
            return QCoreApplication::translate("DeviceLock", "Another program is writing the "
                                                             "device on USB port %1 (process "
                                                             "%2, %3).")
                .arg(port_)
                .arg(holderPid_)
                .arg(holderCommand_);
        if (holderPid_ > 0)
            return QCoreApplication::translate("DeviceLock", "Another program is writing the "
                                                             "device on USB port %1 (process "
                                                             "%2).")
                .arg(port_)
                .arg(holderPid_);
        return QCoreApplication::translate("DeviceLock",
                                           "Another program is writing the device on USB port %1.")
            .arg(port_);
    case State::NoDevice:
        return QCoreApplication::translate("DeviceLock", "Cannot find the device to lock (%1); "
                                                         "nothing was written.")
            .arg(problem_);
    case State::NoAccess:
        return QCoreApplication::translate("DeviceLock", "This user may not open the device on USB "
                                                         "port %1 (%2); nothing was written.")
                   .arg(port_, problem_) +
               QLatin1Char(' ') + DeviceAccess::permissionMessage();
    case State::Unavailable:
        return QCoreApplication::translate("DeviceLock", "Cannot check whether another program is "
                                                         "writing the device on USB port %1 (%2); "
                                                         "nothing was written.")
            .arg(port_, problem_);
    case State::Released:
    // A held or released lock has no refusal, so the result is an empty string.
    case State::Held:
        break;
    }
    return {};
}

void DeviceLock::release() {
    if (fd_ >= 0) {
        ::close(fd_); // drops the lock
        fd_ = -1;
    }
    // Every field is reset, so a released lock reports no port and no refusal, and calling release
    // again changes nothing.
    state_ = State::Released;
    port_.clear();
    node_.clear();
    holderPid_ = 0;
    holderCommand_.clear();
    problem_.clear();
}

} // namespace vornix::usb
