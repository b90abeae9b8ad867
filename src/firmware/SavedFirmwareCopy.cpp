#include "firmware/SavedFirmwareCopy.h"

#include "formats/FileDescriptor.h"
#include "core/PrivateDirectory.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

SavedFirmwareCopy::StoreResult fail(SavedFirmwareCopy::StoreResult result, QString* error,
                                    const QString& reason) {
    if (error)
        *error = reason;
    return result;
}

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// A name no saved copy can have (those end in "-last.fir"), so a crash
// between create and rename never leaves something that looks like a copy.
std::string temporaryName(const QByteArray& fileName) {
    const quint64 random = QRandomGenerator::system()->generate64();
    return "." + fileName.toStdString() + ".new-" +
           QByteArray::number(random, 16).rightJustified(16, '0').toStdString();
}

} // namespace

QString SavedFirmwareCopy::directory() {
    return QDir(QDir::homePath()).filePath(QStringLiteral(".vornix-updater-files"));
}

QString SavedFirmwareCopy::unsafeNameReason(const QString& productName) {
    if (productName.isEmpty())
        return QStringLiteral("the product name is empty");
    if (productName == QLatin1String(".") || productName == QLatin1String(".."))
        return QStringLiteral("the product name \"%1\" names a directory").arg(productName);
    if (productName.contains(QLatin1Char('/')))
        return QStringLiteral("the product name \"%1\" contains \"/\"").arg(productName);
    if (productName.contains(QChar(0)))
        return QStringLiteral("the product name contains a NUL character");
    return QString();
}

QString SavedFirmwareCopy::path(const QString& productName) {
    if (!unsafeNameReason(productName).isEmpty())
        return QString();
    return QDir(directory()).filePath(productName + QStringLiteral("-last.fir"));
}

SavedFirmwareCopy::StoreResult
SavedFirmwareCopy::store(const QString& productName, const QByteArray& container, QString* error) {
    const QString unsafe = unsafeNameReason(productName);
    if (!unsafe.isEmpty())
        return fail(StoreResult::NameRefused, error, unsafe);

    std::string directoryError;
    const FileDescriptor dir = PrivateDirectory::open(
        QFile::encodeName(directory()).toStdString(), PrivateDirectory::WhenMissing::Create,
        PrivateDirectory::WhenOpenToOthers::Tighten, directoryError);
    if (!dir.isValid())
        return fail(StoreResult::DirectoryUnusable, error, QString::fromStdString(directoryError));

    const QString target = path(productName);
    const QByteArray fileName = QFile::encodeName(productName + QStringLiteral("-last.fir"));
    std::string temporary;
    FileDescriptor file;
    int createError = 0;
    // A clash with a leftover of an earlier run is possible in theory only.
    for (int attempt = 0; attempt < 16 && !file.isValid(); ++attempt) {
        temporary = temporaryName(fileName);
        file = FileDescriptor(::openat(dir.get(), temporary.c_str(),
                                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        createError = file.isValid() ? 0 : errno;
        if (createError != EEXIST)
            break;
    }
    if (!file.isValid())
        return fail(StoreResult::WriteFailed, error,
                    QStringLiteral("cannot create a new file beside %1: %2")
                        .arg(target, errnoText(createError)));

    // From here on a failure takes the new file away again; the copy under
    // the real name is not touched until the rename.
    const auto abandon = [&](const QString& step, int cause) {
        file.close();
        ::unlinkat(dir.get(), temporary.c_str(), 0);
        return fail(StoreResult::WriteFailed, error,
                    QStringLiteral("%1 %2: %3").arg(step, target, errnoText(cause)));
    };
    const std::span<const std::uint8_t> bytes(
        reinterpret_cast<const std::uint8_t*>(container.constData()),
        static_cast<std::size_t>(container.size()));
    if (const int cause = file.writeAll(bytes))
        return abandon(QStringLiteral("writing"), cause);
    if (::fsync(file.get()) != 0)
        return abandon(QStringLiteral("syncing"), errno);
    if (const int cause = file.close())
        return abandon(QStringLiteral("closing"), cause);
    // rename() replaces whatever has the name, a link included, and never
    // writes through it.
    if (::renameat(dir.get(), temporary.c_str(), dir.get(), fileName.constData()) != 0)
        return abandon(QStringLiteral("replacing"), errno);
    // Without this the rename itself may not survive a power cut, and the
    // copy could come back as the old one or as nothing.
    if (::fsync(dir.get()) != 0)
        return fail(
            StoreResult::WriteFailed, error,
            QStringLiteral("syncing the directory of %1: %2").arg(target, errnoText(errno)));
    return StoreResult::Stored;
}
