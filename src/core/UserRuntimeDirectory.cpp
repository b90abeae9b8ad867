#include "core/UserRuntimeDirectory.h"

#include "core/PrivateDirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace {

// The updater's directory in the home, shared with the saved copies.
constexpr char kHomeDirectoryName[] = ".vornix-updater-files";
constexpr char kRuntimeName[] = "runtime";

// Makes `path` with mode 0700 when it is missing, then checks that it is a
// directory of ours. Empty when it is; otherwise why not.
QString privateDirectoryProblem(const QString& path,
                                PrivateDirectory::WhenOpenToOthers openToOthers) {
    std::string error;
    PrivateDirectory::open(QFile::encodeName(path).toStdString(),
                           PrivateDirectory::WhenMissing::Create, openToOthers, error);
    return QString::fromStdString(error);
}

} // namespace

QString UserRuntimeDirectory::sessionPath() {
    // The session's directory is the user's by definition; a link to it (some
    // set-ups make one) is followed, but what it leads to is checked.
    const QString session = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    if (!session.startsWith(QLatin1Char('/')))
        return {};
    const QString target = QFileInfo(session).canonicalFilePath();
    const QString checked = target.isEmpty() ? session : target;
    if (!privateDirectoryProblem(checked, PrivateDirectory::WhenOpenToOthers::Refuse).isEmpty())
        return {};
    return QDir::cleanPath(session);
}

QString UserRuntimeDirectory::homeFallbackPath() {
    return QDir(QDir::homePath())
        .filePath(QStringLiteral("%1/%2").arg(QLatin1String(kHomeDirectoryName),
                                              QLatin1String(kRuntimeName)));
}

QString UserRuntimeDirectory::path(QString* error) {
    const QString session = sessionPath();
    if (!session.isEmpty())
        return session;

    // The updater's own directory of the home is ours, so loose modes there
    // are only an old default and are tightened, as the saved copies do;
    // the runtime directory inside it is made by us alone.
    const QString parent = QDir(QDir::homePath()).filePath(QLatin1String(kHomeDirectoryName));
    QString problem = privateDirectoryProblem(parent, PrivateDirectory::WhenOpenToOthers::Tighten);
    const QString fallback = homeFallbackPath();
    if (problem.isEmpty())
        problem = privateDirectoryProblem(fallback, PrivateDirectory::WhenOpenToOthers::Refuse);
    if (problem.isEmpty())
        return fallback;
    if (error)
        *error = problem;
    return {};
}
