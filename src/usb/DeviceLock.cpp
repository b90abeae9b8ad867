#include "usb/DeviceLock.h"

#include "formats/FileDescriptor.h"
#include "usb/FlockHolder.h"
#include "usb/UsbPortPath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vornix::usb {

namespace {

constexpr char kDirectoryVariable[] = "VORNIX_DEVICE_LOCK_DIR";
constexpr char kSharedLockDirectory[] = "/run/lock";
constexpr char kFallbackDirectory[] = "/tmp";

QString describe(const QString& path, int error) {
    return QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error)));
}

// 0 when taken, otherwise the errno of flock(): EWOULDBLOCK when another
// open file holds it.
int lockWithoutWaiting(int fd) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        if (errno != EINTR)
            return errno;
    }
}

// The lock file at `name` in `directory`, opened read-only; created (0444)
// when missing. -1 with errno set on failure.
int openLockFile(int directory, const char* name) {
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    // Two rounds suffice unless the name keeps coming and going, which only
    // happens when someone removes lock files.
    for (int round = 0; round < 3; ++round) {
        int fd = ::openat(directory, name, kFlags);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        fd = ::openat(directory, name, kFlags | O_CREAT | O_EXCL, 0444);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

} // namespace

QString DeviceLock::lockDirectory() {
    const QString chosen = qEnvironmentVariable(kDirectoryVariable);
    if (!chosen.isEmpty())
        return chosen;
    struct stat st {};
    if (::stat(kSharedLockDirectory, &st) != 0 && errno == ENOENT)
        return QString::fromLatin1(kFallbackDirectory);
    return QString::fromLatin1(kSharedLockDirectory);
}

QString DeviceLock::lockFilePath(const QString& port) {
    return QDir(lockDirectory()).filePath(QStringLiteral("vornix-updater-usb-%1.lock").arg(port));
}

DeviceLock DeviceLock::tryAcquire(int busNumber, int devAddress) {
    return lockFound(UsbPortPath::forBusAddress(busNumber, devAddress));
}

DeviceLock DeviceLock::tryAcquireForHidraw(const QString& node) {
    return lockFound(UsbPortPath::forHidraw(node));
}

DeviceLock DeviceLock::lockFound(const UsbPortPath::Lookup& found) {
    if (!found.port.isEmpty())
        return lockPort(found.port);
    DeviceLock lock;
    lock.state_ = State::NoDevice;
    lock.problem_ = found.problem;
    return lock;
}

DeviceLock DeviceLock::lockPort(const QString& port) {
    DeviceLock lock;
    lock.state_ = State::Unavailable;
    lock.port_ = port;
    // The port is part of the file name: only a port path may get there.
    if (!UsbPortPath::isPortPath(port)) {
        lock.problem_ = QStringLiteral("\"%1\" is not a USB port").arg(port);
        return lock;
    }
    const QString directoryPath = lockDirectory();
    const FileDescriptor directory(
        ::open(QFile::encodeName(directoryPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!directory.isValid() || ::fstat(directory.get(), &st) != 0) {
        lock.problem_ = describe(directoryPath, errno);
        return lock;
    }
    if ((st.st_mode & S_IWOTH) && !(st.st_mode & S_ISVTX)) {
        lock.problem_ = QStringLiteral("%1 lets anyone remove the lock files in it (it is "
                                       "writable by all users but not sticky)")
                            .arg(directoryPath);
        return lock;
    }
    const QString path = lockFilePath(port);
    const QByteArray name = QFile::encodeName(QFileInfo(path).fileName());
    const int fd = openLockFile(directory.get(), name.constData());
    if (fd < 0) {
        lock.problem_ = describe(path, errno);
        return lock;
    }
    lock.fd_ = fd; // from here on the object owns the descriptor
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        lock.problem_ = QStringLiteral("%1 is not a regular file").arg(path);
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
        if (const auto holder = FlockHolder::of(fd)) {
            lock.holderPid_ = holder->pid;
            lock.holderCommand_ = holder->command;
        }
    } else {
        lock.problem_ = describe(path, error);
    }
    ::close(std::exchange(lock.fd_, -1));
    return lock;
}

DeviceLock::~DeviceLock() {
    release();
}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : state_(std::exchange(other.state_, State::Released)), fd_(std::exchange(other.fd_, -1)),
      port_(std::move(other.port_)), holderPid_(std::exchange(other.holderPid_, 0)),
      holderCommand_(std::move(other.holderCommand_)), problem_(std::move(other.problem_)) {}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::exchange(other.state_, State::Released);
        fd_ = std::exchange(other.fd_, -1);
        port_ = std::move(other.port_);
        holderPid_ = std::exchange(other.holderPid_, 0);
        holderCommand_ = std::move(other.holderCommand_);
        problem_ = std::move(other.problem_);
    }
    return *this;
}

QString DeviceLock::refusal() const {
    switch (state_) {
    case State::Busy:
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
    case State::Unavailable:
        return QCoreApplication::translate("DeviceLock", "Cannot check whether another program is "
                                                         "writing the device on USB port %1 (%2); "
                                                         "nothing was written.")
            .arg(port_, problem_);
    case State::Released:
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
    state_ = State::Released;
    port_.clear();
    holderPid_ = 0;
    holderCommand_.clear();
    problem_.clear();
}

} // namespace vornix::usb
