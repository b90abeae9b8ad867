#include "core/UserRuntimeDirectory.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class Links { Follow, Refuse };

QString describe(const QByteArray& path, int error) {
    return QStringLiteral("%1: %2").arg(QFile::decodeName(path),
                                        QString::fromLocal8Bit(std::strerror(error)));
}

// Makes `path` (one level; its parent must exist) with mode 0700 when it is
// missing, then checks that it is a directory of ours that nobody else may
// enter. Empty when it is; otherwise why not.
QString privateDirectoryProblem(const QByteArray& path, Links links) {
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return describe(path, errno);
    struct stat st {};
    const int result =
        links == Links::Follow ? ::stat(path.constData(), &st) : ::lstat(path.constData(), &st);
    if (result != 0)
        return describe(path, errno);
    const QString name = QFile::decodeName(path);
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("%1 is a symbolic link, not a directory").arg(name);
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("%1 is not a directory").arg(name);
    if (st.st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to another user (uid %2)").arg(name).arg(st.st_uid);
    if ((st.st_mode & 077) != 0)
        return QStringLiteral("%1 is open to other users (mode %2)")
            .arg(name)
            .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return {};
}

} // namespace

QString UserRuntimeDirectory::path(QString* error) {
    // The session's directory is the user's by definition; a link to it (some
    // set-ups make one) is followed, but what it leads to is checked.
    const QByteArray session = qgetenv("XDG_RUNTIME_DIR");
    if (!session.isEmpty() && session.startsWith('/') &&
        privateDirectoryProblem(session, Links::Follow).isEmpty())
        return QDir::cleanPath(QFile::decodeName(session));

    const QString fallback =
        QDir(QDir::tempPath())
            .filePath(
                QStringLiteral("vornix-updater-%1").arg(static_cast<qulonglong>(::geteuid())));
    const QString problem = privateDirectoryProblem(QFile::encodeName(fallback), Links::Refuse);
    if (problem.isEmpty())
        return fallback;
    if (error)
        *error = problem;
    return {};
}
