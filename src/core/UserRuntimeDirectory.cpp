#include "core/UserRuntimeDirectory.h"

#include "core/PrivateDirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace {

// Makes `path` with mode 0700 when it is missing, then checks that it is a
// directory of ours that nobody else may enter. Empty when it is; otherwise
// why not.
QString privateDirectoryProblem(const QString& path) {
    std::string error;
    PrivateDirectory::open(QFile::encodeName(path).toStdString(),
                           PrivateDirectory::WhenMissing::Create,
                           PrivateDirectory::WhenOpenToOthers::Refuse, error);
    return QString::fromStdString(error);
}

} // namespace

QString UserRuntimeDirectory::path(QString* error) {
    // The session's directory is the user's by definition; a link to it (some
    // set-ups make one) is followed, but what it leads to is checked.
    const QString session = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    if (session.startsWith(QLatin1Char('/'))) {
        const QString target = QFileInfo(session).canonicalFilePath();
        const QString checked = target.isEmpty() ? session : target;
        if (privateDirectoryProblem(checked).isEmpty())
            return QDir::cleanPath(session);
    }

    const QString fallback =
        QDir(QDir::tempPath())
            .filePath(
                QStringLiteral("vornix-updater-%1").arg(static_cast<qulonglong>(::geteuid())));
    const QString problem = privateDirectoryProblem(fallback);
    if (problem.isEmpty())
        return fallback;
    if (error)
        *error = problem;
    return {};
}
