#include "firmware/PayloadFile.h"

#include "core/SystemLog.h"
#include "formats/FileDescriptor.h"
#include "core/PrivateDirectory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QUuid>

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr char kRunPrefix[] = "run-";
// Inside a run directory; held locked for the life of the run.
constexpr char kRunLock[] = "lock";
// Inside the per-user directory; held while a run directory is made or
// removed, so a cleaner never sees a run directory whose lock is not yet taken.
constexpr char kUserGuard[] = "guard";
// Run directories hold only files; anything deeper was not made by us and is
// removed up to this depth, never followed.
constexpr int kMaxRemovalDepth = 8;

// This process's run directory. Only the creating process removes it: a
// forked child that calls exit() must not take its parent's files away.
struct Run {
    std::mutex mutex;
    FileDescriptor userDirectory;
    FileDescriptor directory;
    FileDescriptor lock;
    std::string name;
    QString path;
    pid_t owner = 0;
    bool exitHookInstalled = false;
};

// Never destroyed: removal runs from exit handlers and Qt's post routines,
// which may come after static objects are gone.
Run& currentRun() {
    static Run* run = new Run;
    return *run;
}

bool lockExclusively(int fd, bool wait) {
    for (;;) {
        if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

// Taken (blocking; held only for a few system calls) around making and
// removing run directories.
FileDescriptor takeUserGuard(int userDirectory) {
    FileDescriptor guard(
        ::openat(userDirectory, kUserGuard, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (guard.isValid() && !lockExclusively(guard.get(), true))
        return {};
    return guard;
}

std::vector<std::string> entriesOf(int directory) {
    std::vector<std::string> names;
    const int copy = ::dup(directory); // closedir() closes the descriptor it was given
    if (copy < 0)
        return names;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return names;
    }
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// Removes everything inside `directory`; links are removed as links.
void removeEntries(int directory, int depth) {
    for (const std::string& name : entriesOf(directory)) {
        struct stat st {};
        if (::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (depth <= 0)
                continue;
            const FileDescriptor sub(
                ::openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.isValid())
                removeEntries(sub.get(), depth - 1);
            ::unlinkat(directory, name.c_str(), AT_REMOVEDIR);
        } else {
            ::unlinkat(directory, name.c_str(), 0);
        }
    }
}

void removeRunDirectoryAtExit() {
    PayloadFile::removeRunDirectory();
}

void installExitHooks(Run& run) {
    if (!run.exitHookInstalled) {
        run.exitHookInstalled = true;
        std::atexit(removeRunDirectoryAtExit);
    }
    // Post routines run when the application object is destroyed, while Qt
    // is still whole; each application object runs its list once.
    if (QCoreApplication::instance()) {
        qRemovePostRoutine(removeRunDirectoryAtExit);
        qAddPostRoutine(removeRunDirectoryAtExit);
    }
}

QString randomHex() {
    return QString::number(QRandomGenerator::system()->generate(), 16).rightJustified(8, u'0');
}

// True when the directory open at `fd` has been removed: no file can be
// made in it any more.
bool removedDirectory(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) != 0 || st.st_nlink == 0;
}

// Makes this process's run directory unless it has one. A run directory that
// was removed from under the process (a temporary-files cleaner) is given up
// and a new one made. Called with the run's mutex held.
bool ensureRun(Run& run) {
    if (run.directory.isValid() && !removedDirectory(run.directory.get()))
        return true;
    if (run.directory.isValid()) {
        VX_LOG_INFO(vornixFirmware,
                    QStringLiteral("Payload directory %1 was removed; making a new one").arg(run.path));
        run.directory = FileDescriptor();
        run.userDirectory = FileDescriptor();
        run.lock = FileDescriptor();
        run.name.clear();
        run.path.clear();
        run.owner = 0;
    }
    const QString userPath = PayloadFile::userDirectory();
    std::string error;
    FileDescriptor user = PrivateDirectory::open(QFile::encodeName(userPath).toStdString(),
                                                 PrivateDirectory::WhenMissing::Create,
                                                 PrivateDirectory::WhenOpenToOthers::Refuse, error);
    if (!user.isValid()) {
        VX_LOG_ERROR(
            vornixFirmware,
            QStringLiteral("Payload directory refused: %1").arg(QString::fromStdString(error)));
        return false;
    }
    const FileDescriptor guard = takeUserGuard(user.get());
    if (!guard.isValid()) {
        VX_LOG_ERROR(vornixFirmware,
                     QStringLiteral("Payload directory %1 cannot be locked").arg(userPath));
        return false;
    }
    std::string name;
    for (int attempt = 0; attempt < 16 && name.empty(); ++attempt) {
        const std::string candidate =
            kRunPrefix + std::to_string(::getpid()) + "-" + randomHex().toStdString();
        if (::mkdirat(user.get(), candidate.c_str(), 0700) == 0)
            name = candidate;
        else if (errno != EEXIST)
            break;
    }
    if (name.empty()) {
        VX_LOG_ERROR(vornixFirmware,
                     QStringLiteral("Cannot make a run directory in %1").arg(userPath));
        return false;
    }
    FileDescriptor directory(
        ::openat(user.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    FileDescriptor lock;
    if (directory.isValid())
        lock = FileDescriptor(::openat(directory.get(), kRunLock,
                                       O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock.isValid() || !lockExclusively(lock.get(), false)) {
        if (directory.isValid())
            removeEntries(directory.get(), 0);
        ::unlinkat(user.get(), name.c_str(), AT_REMOVEDIR);
        VX_LOG_ERROR(vornixFirmware,
                     QStringLiteral("Cannot lock a run directory in %1").arg(userPath));
        return false;
    }
    run.userDirectory = std::move(user);
    run.directory = std::move(directory);
    run.lock = std::move(lock);
    run.name = name;
    run.path = QDir(userPath).filePath(QString::fromStdString(name));
    run.owner = ::getpid();
    installExitHooks(run);
    return true;
}

QString cleanAbsolute(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

QString PayloadFile::userDirectory() {
    return QDir(QDir::tempPath())
        .filePath(QStringLiteral("vornix-updater-%1").arg(static_cast<qulonglong>(::geteuid())));
}

QString PayloadFile::runDirectory() {
    Run& run = currentRun();
    const std::lock_guard hold(run.mutex);
    return run.directory.isValid() ? run.path : QString();
}

QUrl PayloadFile::createFresh() {
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    Run& run = currentRun();
    const std::lock_guard hold(run.mutex);
    // Refused: a location in the per-user directory but outside any run, which
    // write() does not accept, so nothing is ever written through a planted
    // directory.
    if (!ensureRun(run))
        return QUrl::fromLocalFile(QDir(userDirectory()).filePath(name));
    const QByteArray encoded = QFile::encodeName(name);
    FileDescriptor(::openat(run.directory.get(), encoded.constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    return QUrl::fromLocalFile(QDir(run.path).filePath(name));
}

bool PayloadFile::write(const QString& path, std::span<const std::uint8_t> bytes) {
    if (path.isEmpty())
        return false;
    constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
    const QString absolute = cleanAbsolute(path);
    FileDescriptor fd;
    if (absolute.startsWith(userDirectory() + QLatin1Char('/'))) {
        // Through the run directory's descriptor, so no link in the path
        // above the file is followed either.
        Run& run = currentRun();
        const std::lock_guard hold(run.mutex);
        const QFileInfo file(absolute);
        if (!run.directory.isValid() || file.absolutePath() != run.path ||
            file.fileName() == QLatin1String(kRunLock))
            return false;
        fd = FileDescriptor(::openat(run.directory.get(),
                                     QFile::encodeName(file.fileName()).constData(), kFlags, 0600));
    } else {
        fd = FileDescriptor(::open(QFile::encodeName(path).constData(), kFlags, 0600));
    }
    if (!fd.isValid())
        return false;
    const bool written = fd.writeAll(bytes) == 0;
    return fd.close() == 0 && written;
}

void PayloadFile::remove(const QUrl& location) {
    if (!location.isLocalFile())
        return;
    const QFileInfo file(cleanAbsolute(location.toLocalFile()));
    Run& run = currentRun();
    const std::lock_guard hold(run.mutex);
    if (!run.directory.isValid() || file.absolutePath() != run.path ||
        file.fileName() == QLatin1String(kRunLock))
        return;
    ::unlinkat(run.directory.get(), QFile::encodeName(file.fileName()).constData(), 0);
}

void PayloadFile::removeRunDirectory() {
    Run& run = currentRun();
    const std::lock_guard hold(run.mutex);
    if (!run.directory.isValid())
        return;
    if (run.owner == ::getpid()) {
        const FileDescriptor guard = takeUserGuard(run.userDirectory.get());
        removeEntries(run.directory.get(), kMaxRemovalDepth);
        ::unlinkat(run.userDirectory.get(), run.name.c_str(), AT_REMOVEDIR);
    }
    // The lock goes last, once there is nothing left to protect.
    run.directory = FileDescriptor();
    run.userDirectory = FileDescriptor();
    run.lock = FileDescriptor();
    run.name.clear();
    run.path.clear();
    run.owner = 0;
}

void PayloadFile::removeStaleRuns() {
    std::string error;
    const FileDescriptor user = PrivateDirectory::open(
        QFile::encodeName(userDirectory()).toStdString(), PrivateDirectory::WhenMissing::Leave,
        PrivateDirectory::WhenOpenToOthers::Refuse, error);
    if (!user.isValid()) {
        if (!error.empty())
            VX_LOG_ERROR(
                vornixFirmware,
                QStringLiteral("Payload directory refused: %1").arg(QString::fromStdString(error)));
        return;
    }
    std::string own;
    {
        Run& run = currentRun();
        const std::lock_guard hold(run.mutex);
        own = run.name;
    }
    const FileDescriptor guard = takeUserGuard(user.get());
    if (!guard.isValid())
        return;
    for (const std::string& name : entriesOf(user.get())) {
        if (name.rfind(kRunPrefix, 0) != 0 || name == own)
            continue;
        struct stat st {};
        if (::fstatat(user.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        const FileDescriptor directory(
            ::openat(user.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!directory.isValid())
            continue;
        // Run directories are made with the guard held and locked before it
        // is let go, so one without a lock file was abandoned half made.
        const FileDescriptor lock(
            ::openat(directory.get(), kRunLock, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        const int lockOpenError = lock.isValid() ? 0 : errno;
        const bool abandoned =
            lock.isValid() ? lockExclusively(lock.get(), false) : lockOpenError == ENOENT;
        if (!abandoned)
            continue;
        removeEntries(directory.get(), kMaxRemovalDepth);
        ::unlinkat(user.get(), name.c_str(), AT_REMOVEDIR);
    }
}
