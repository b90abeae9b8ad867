#include "firmware/PayloadFile.h"

#include "core/SystemLog.h"
#include "formats/FileDescriptor.h"
#include "core/PrivateDirectory.h"
#include "core/UserRuntimeDirectory.h"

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

// Inside the session's runtime directory: the directory of the run
// directories, whose names start with kSessionRunPrefix.
constexpr char kSessionPlaceName[] = "vornix-updater";
constexpr char kSessionRunPrefix[] = "run-";
// Directly in the temporary directory, run directories are named
// "vornix-updater-<uid>-<random>". Any name starting "vornix-updater-" there
// counts as where payload files live, so write() never writes into one that is
// not this run's (another user's, or one left by an older version).
constexpr char kTempPlacePrefix[] = "vornix-updater-";
// Inside a run directory; held locked for the life of the run.
constexpr char kRunLock[] = "lock";
// The lock file's name until it is locked.
constexpr char kRunLockPending[] = "lock.new";
// Run directories hold only files; anything deeper was not made by us and is
// removed up to this depth, never followed.
constexpr int kMaxRemovalDepth = 8;

// This process's run directory. Only the creating process removes it: a
// forked child that calls exit() must not take its parent's files away.
struct Run {
    std::mutex mutex;
    FileDescriptor parent;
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

// A directory where run directories are made, with the name they start with.
struct RunPlace {
    FileDescriptor directory;
    QString path;
    std::string prefix;
};

std::string tempRunPrefix() {
    return kTempPlacePrefix + std::to_string(::geteuid()) + "-";
}

QString sessionPlacePath(const QString& session) {
    return QDir(session).filePath(QLatin1String(kSessionPlaceName));
}

// $XDG_RUNTIME_DIR/vornix-updater when the session has a usable runtime
// directory; none otherwise.
RunPlace sessionPlace() {
    const QString session = UserRuntimeDirectory::sessionPath();
    if (session.isEmpty())
        return {};
    const QString path = sessionPlacePath(session);
    std::string error;
    FileDescriptor directory = PrivateDirectory::open(QFile::encodeName(path).toStdString(),
                                                      PrivateDirectory::WhenMissing::Create,
                                                      PrivateDirectory::WhenOpenToOthers::Refuse,
                                                      error);
    if (!directory.isValid()) {
        VX_LOG_ERROR(vornixFirmware, QStringLiteral("Payload directory refused, using the "
                                                    "temporary directory: %1")
                                         .arg(QString::fromStdString(error)));
        return {};
    }
    return {std::move(directory), path, kSessionRunPrefix};
}

// The temporary directory itself; the system's, so a link to it is followed.
RunPlace tempPlace() {
    const QString path = QDir::tempPath();
    FileDescriptor directory(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.isValid())
        return {};
    return {std::move(directory), path, tempRunPrefix()};
}

// Whether `absolute` lies where payload files live: there only this run's
// files are written.
bool inPayloadPlace(const QString& absolute) {
    if (absolute.startsWith(QDir(QDir::tempPath()).filePath(QLatin1String(kTempPlacePrefix))))
        return true;
    const QString session = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    return session.startsWith(QLatin1Char('/')) &&
           absolute.startsWith(sessionPlacePath(QDir::cleanPath(session)) + QLatin1Char('/'));
}

bool lockExclusively(int fd) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

// A directory we opened is ours alone: made by this user, entered by nobody
// else. Anything else in a run's place is not one of our runs.
bool isPrivateDirectory(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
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

// 16 hexadecimal digits from the system's random source: a name nobody can
// foresee and take first.
std::string randomName() {
    return QString::number(QRandomGenerator::system()->generate64(), 16)
        .rightJustified(16, u'0')
        .toStdString();
}

// Makes a run directory in `place`: a fresh unforeseeable name (another is
// tried when one is taken), opened without following links and checked to be
// ours, with its lock held before the lock gets the name cleaners look for.
bool makeRun(Run& run, RunPlace& place) {
    std::string name;
    for (int attempt = 0; attempt < 16 && name.empty(); ++attempt) {
        const std::string candidate = place.prefix + randomName();
        if (::mkdirat(place.directory.get(), candidate.c_str(), 0700) == 0)
            name = candidate;
        else if (errno != EEXIST)
            break;
    }
    if (name.empty()) {
        VX_LOG_ERROR(vornixFirmware,
                     QStringLiteral("Cannot make a run directory in %1").arg(place.path));
        return false;
    }
    FileDescriptor directory(::openat(place.directory.get(), name.c_str(),
                                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!directory.isValid() || !isPrivateDirectory(directory.get())) {
        // Not the directory just made: someone replaced it (possible only
        // where the temporary directory lacks its sticky bit). Nothing of
        // theirs is touched.
        VX_LOG_ERROR(vornixFirmware,
                     QStringLiteral("The run directory made in %1 was replaced").arg(place.path));
        return false;
    }
    FileDescriptor lock(::openat(directory.get(), kRunLockPending,
                                 O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock.isValid() || !lockExclusively(lock.get()) ||
        ::renameat(directory.get(), kRunLockPending, directory.get(), kRunLock) != 0) {
        removeEntries(directory.get(), 0);
        ::unlinkat(place.directory.get(), name.c_str(), AT_REMOVEDIR);
        VX_LOG_ERROR(vornixFirmware,
                     QStringLiteral("Cannot lock a run directory in %1").arg(place.path));
        return false;
    }
    run.parent = std::move(place.directory);
    run.directory = std::move(directory);
    run.lock = std::move(lock);
    run.name = name;
    run.path = QDir(place.path).filePath(QString::fromStdString(name));
    run.owner = ::getpid();
    installExitHooks(run);
    return true;
}

// Lets go of the run's directory, closing its lock last, once there is
// nothing left to protect.
void forgetRun(Run& run) {
    run.directory = FileDescriptor();
    run.parent = FileDescriptor();
    run.lock = FileDescriptor();
    run.name.clear();
    run.path.clear();
    run.owner = 0;
}

// True when the directory open at `fd` has been removed: no file can be
// made in it any more.
bool removedDirectory(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) != 0 || st.st_nlink == 0;
}

// Makes this process's run directory unless it has one: in the session's
// runtime directory when there is one, otherwise in the temporary directory.
// A run directory that was removed from under the process (a temporary-files
// cleaner) is given up and a new one made. Called with the run's mutex held.
bool ensureRun(Run& run) {
    if (run.directory.isValid() && !removedDirectory(run.directory.get()))
        return true;
    if (run.directory.isValid()) {
        VX_LOG_INFO(vornixFirmware,
                    QStringLiteral("Payload directory %1 was removed; making a new one").arg(run.path));
        forgetRun(run);
    }
    RunPlace session = sessionPlace();
    if (session.directory.isValid() && makeRun(run, session))
        return true;
    RunPlace temp = tempPlace();
    return temp.directory.isValid() && makeRun(run, temp);
}

// Removes the runs in `place` whose processes are gone.
void removeStaleRunsIn(const RunPlace& place, const std::string& own) {
    for (const std::string& name : entriesOf(place.directory.get())) {
        if (name.rfind(place.prefix, 0) != 0 || name == own)
            continue;
        struct stat st {};
        if (::fstatat(place.directory.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        const FileDescriptor directory(::openat(place.directory.get(), name.c_str(),
                                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!directory.isValid() || !isPrivateDirectory(directory.get()))
            continue;
        // A run directory without its lock is being made or removed by a live
        // process (the lock is named only once held), so it is left alone.
        const FileDescriptor lock(
            ::openat(directory.get(), kRunLock, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat lockStat {};
        if (!lock.isValid() || ::fstat(lock.get(), &lockStat) != 0 ||
            !S_ISREG(lockStat.st_mode) || !lockExclusively(lock.get()))
            continue;
        removeEntries(directory.get(), kMaxRemovalDepth);
        ::unlinkat(place.directory.get(), name.c_str(), AT_REMOVEDIR);
    }
}

QString cleanAbsolute(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

QString PayloadFile::runDirectory() {
    Run& run = currentRun();
    const std::lock_guard hold(run.mutex);
    return run.directory.isValid() ? run.path : QString();
}

QUrl PayloadFile::createFresh() {
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    Run& run = currentRun();
    const std::lock_guard hold(run.mutex);
    // Refused: a location where payload files live but outside any run,
    // which write() does not accept, so nothing is ever written there.
    if (!ensureRun(run))
        return QUrl::fromLocalFile(
            QDir(QDir::tempPath())
                .filePath(QStringLiteral("%1unavailable/%2")
                              .arg(QLatin1String(kTempPlacePrefix), name)));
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
    if (inPayloadPlace(absolute)) {
        // Through the run directory's descriptor, so no link in the path
        // above the file is followed either.
        Run& run = currentRun();
        const std::lock_guard hold(run.mutex);
        const QFileInfo file(absolute);
        if (!run.directory.isValid() || file.absolutePath() != run.path ||
            file.fileName() == QLatin1String(kRunLock) ||
            file.fileName() == QLatin1String(kRunLockPending))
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
        file.fileName() == QLatin1String(kRunLock) ||
        file.fileName() == QLatin1String(kRunLockPending))
        return;
    ::unlinkat(run.directory.get(), QFile::encodeName(file.fileName()).constData(), 0);
}

void PayloadFile::removeRunDirectory() {
    Run& run = currentRun();
    const std::lock_guard hold(run.mutex);
    if (!run.directory.isValid())
        return;
    if (run.owner == ::getpid()) {
        removeEntries(run.directory.get(), kMaxRemovalDepth);
        ::unlinkat(run.parent.get(), run.name.c_str(), AT_REMOVEDIR);
    }
    forgetRun(run);
}

void PayloadFile::removeStaleRuns() {
    std::string own;
    {
        Run& run = currentRun();
        const std::lock_guard hold(run.mutex);
        own = run.name;
    }
    const RunPlace session = sessionPlace();
    if (session.directory.isValid())
        removeStaleRunsIn(session, own);
    const RunPlace temp = tempPlace();
    if (temp.directory.isValid())
        removeStaleRunsIn(temp, own);
}
