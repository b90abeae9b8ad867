#include "core/FlashLock.h"

#include "core/UserRuntimeDirectory.h"
#include "formats/NumberText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr char kLockFileName[] = "vornix-flash.lock";

QString describe(const QString& path, int error) {
    return QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error)));
}

// 0 when taken, otherwise the errno of flock(): EWOULDBLOCK when someone
// else holds it.
int lockWithoutWaiting(int fd) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        if (errno != EINTR)
            return errno;
    }
}

// The process id the holder wrote; 0 when there is none yet (the holder
// writes it right after taking the lock) or the text is not a number.
qint64 readHolderPid(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return 0;
    std::string_view line(text, static_cast<std::size_t>(n));
    line = line.substr(0, line.find('\n'));
    const auto pid = vornix::text::parseUnsigned(line, 10);
    // Far beyond any process id: not one.
    if (!pid || *pid / 10 > (std::uint64_t(1) << 40))
        return 0;
    return static_cast<qint64>(*pid);
}

bool writeHolderPid(int fd) {
    const std::string text = std::to_string(::getpid()) + "\n";
    return ::ftruncate(fd, 0) == 0 &&
           ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

} // namespace

QString FlashLock::lockFilePath() {
    const QString directory = UserRuntimeDirectory::path();
    return directory.isEmpty() ? QString() : QDir(directory).filePath(QLatin1String(kLockFileName));
}

FlashLock FlashLock::tryAcquire() {
    FlashLock lock;
    lock.state_ = State::Unavailable;
    QString why;
    const QString directory = UserRuntimeDirectory::path(&why);
    if (directory.isEmpty()) {
        lock.problem_ = why;
        return lock;
    }
    const QString path = QDir(directory).filePath(QLatin1String(kLockFileName));
    // Only this user can make names in the directory, but a link or a FIFO
    // left there is still no lock file; non-blocking so a FIFO cannot hang
    // the open. A file of another user's (one root left, say) is refused too:
    // whoever owns it could hold a lock on it for good.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        lock.problem_ = describe(path, errno);
        return lock;
    }
    lock.fd_ = fd; // from here on the object owns the descriptor
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        lock.problem_ = QStringLiteral("%1 is not a regular file").arg(path);
        ::close(std::exchange(lock.fd_, -1));
        return lock;
    }
    if (st.st_uid != ::geteuid()) {
        lock.problem_ = QStringLiteral("%1 belongs to another user (uid %2)")
                            .arg(path)
                            .arg(static_cast<qulonglong>(st.st_uid));
        ::close(std::exchange(lock.fd_, -1));
        return lock;
    }
    const int error = lockWithoutWaiting(fd);
    if (error == 0) {
        lock.state_ = State::Held;
        // Best effort: the pid only names the holder in a refusal.
        [[maybe_unused]] const bool named = writeHolderPid(fd);
        return lock;
    }
    if (error == EWOULDBLOCK) {
        lock.state_ = State::Busy;
        lock.holderPid_ = readHolderPid(fd);
    } else {
        lock.problem_ = describe(path, error);
    }
    ::close(std::exchange(lock.fd_, -1));
    return lock;
}

FlashLock::~FlashLock() {
    release();
}

FlashLock::FlashLock(FlashLock&& other) noexcept
    : state_(std::exchange(other.state_, State::Released)), fd_(std::exchange(other.fd_, -1)),
      holderPid_(std::exchange(other.holderPid_, 0)), problem_(std::move(other.problem_)) {}

FlashLock& FlashLock::operator=(FlashLock&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::exchange(other.state_, State::Released);
        fd_ = std::exchange(other.fd_, -1);
        holderPid_ = std::exchange(other.holderPid_, 0);
        problem_ = std::move(other.problem_);
    }
    return *this;
}

QString FlashLock::refusal() const {
    switch (state_) {
    case State::Busy:
        if (holderPid_ > 0)
            return QCoreApplication::translate("FlashLock",
                                               "Another firmware update is running (process "
                                               "%1); try again when it has finished.")
                .arg(holderPid_);
        return QCoreApplication::translate(
            "FlashLock", "Another firmware update is running; try again when it has finished.");
    case State::Unavailable:
        return QCoreApplication::translate("FlashLock", "Cannot check for another firmware "
                                                        "update (%1); no update was started.")
            .arg(problem_);
    case State::Released:
    case State::Held:
        break;
    }
    return {};
}

void FlashLock::release() {
    if (fd_ >= 0) {
        // The pid goes first, so no refusal names a process that has let go.
        if (state_ == State::Held) {
            [[maybe_unused]] const int emptied = ::ftruncate(fd_, 0);
        }
        ::close(fd_); // drops the lock
        fd_ = -1;
    }
    state_ = State::Released;
    holderPid_ = 0;
    problem_.clear();
}
