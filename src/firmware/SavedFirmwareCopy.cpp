#include "firmware/SavedFirmwareCopy.h"

#include "formats/FileDescriptor.h"
#include "core/PrivateDirectory.h"
#include "formats/NumberText.h"
#include "formats/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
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

namespace {

constexpr char kAcceptedCatalogueName[] = "catalogue-accepted-time";

QString signatureName(const QString& copyName) {
    return copyName + QStringLiteral(".minisig");
}

QString pendingSignatureName(const QString& copyName) {
    return copyName + QStringLiteral(".minisig.next");
}

// Puts `bytes` in place under `name` in the open directory: a fresh file is
// written, synced and renamed over the name. Nothing under the name changes
// unless every step succeeded. The directory itself is not synced here.
bool replaceFile(int dir, const QByteArray& name, const QByteArray& bytes, const QString& shownPath,
                 QString* error) {
    std::string temporary;
    FileDescriptor file;
    int createError = 0;
    // A clash with a leftover of an earlier run is possible in theory only.
    for (int attempt = 0; attempt < 16 && !file.isValid(); ++attempt) {
        temporary = temporaryName(name);
        file = FileDescriptor(::openat(dir, temporary.c_str(),
                                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        createError = file.isValid() ? 0 : errno;
        if (createError != EEXIST)
            break;
    }
    if (!file.isValid()) {
        if (error)
            *error = QStringLiteral("cannot create a new file beside %1: %2")
                         .arg(shownPath, errnoText(createError));
        return false;
    }
    // From here on a failure takes the new file away again; the file under
    // the real name is not touched until the rename.
    const auto abandon = [&](const QString& step, int cause) {
        file.close();
        ::unlinkat(dir, temporary.c_str(), 0);
        if (error)
            *error = QStringLiteral("%1 %2: %3").arg(step, shownPath, errnoText(cause));
        return false;
    };
    const std::span<const std::uint8_t> data(
        reinterpret_cast<const std::uint8_t*>(bytes.constData()),
        static_cast<std::size_t>(bytes.size()));
    if (const int cause = file.writeAll(data))
        return abandon(QStringLiteral("writing"), cause);
    if (::fsync(file.get()) != 0)
        return abandon(QStringLiteral("syncing"), errno);
    if (const int cause = file.close())
        return abandon(QStringLiteral("closing"), cause);
    // rename() replaces whatever has the name, a link included, and never
    // writes through it.
    if (::renameat(dir, temporary.c_str(), dir, name.constData()) != 0)
        return abandon(QStringLiteral("replacing"), errno);
    return true;
}

// Without this a rename may not survive a power cut, and the file could come
// back as the old one or as nothing.
bool syncDirectory(int dir, const QString& shownPath, QString* error) {
    if (::fsync(dir) == 0)
        return true;
    if (error)
        *error = QStringLiteral("syncing the directory of %1: %2").arg(shownPath, errnoText(errno));
    return false;
}

FileDescriptor openDirectory(PrivateDirectory::WhenMissing missing, QString* error) {
    std::string directoryError;
    FileDescriptor dir = PrivateDirectory::open(
        QFile::encodeName(SavedFirmwareCopy::directory()).toStdString(), missing,
        PrivateDirectory::WhenOpenToOthers::Tighten, directoryError);
    if (!dir.isValid() && error)
        *error = QString::fromStdString(directoryError);
    return dir;
}

} // namespace

QStringList SavedFirmwareCopy::signaturePaths(const QString& copyPath) {
    return {signatureName(copyPath), pendingSignatureName(copyPath)};
}

SavedFirmwareCopy::StoreResult SavedFirmwareCopy::store(const QString& productName,
                                                        const QByteArray& container,
                                                        QString* error,
                                                        const QByteArray& signature) {
    const QString unsafe = unsafeNameReason(productName);
    if (!unsafe.isEmpty())
        return fail(StoreResult::NameRefused, error, unsafe);
    const FileDescriptor dir = openDirectory(PrivateDirectory::WhenMissing::Create, error);
    if (!dir.isValid())
        return StoreResult::DirectoryUnusable;

    const QString target = path(productName);
    const QString copyName = productName + QStringLiteral("-last.fir");
    const QByteArray fileName = QFile::encodeName(copyName);
    const QByteArray pending = QFile::encodeName(pendingSignatureName(copyName));
    const QByteArray final = QFile::encodeName(signatureName(copyName));
    if (!signature.isEmpty() &&
        !replaceFile(dir.get(), pending, signature, signatureName(target), error))
        return StoreResult::WriteFailed;
    if (!replaceFile(dir.get(), fileName, container, target, error)) {
        ::unlinkat(dir.get(), pending.constData(), 0);
        return StoreResult::WriteFailed;
    }
    if (signature.isEmpty()) {
        // An unsigned copy keeps no signature of the copy it replaced.
        ::unlinkat(dir.get(), final.constData(), 0);
        ::unlinkat(dir.get(), pending.constData(), 0);
    } else if (::renameat(dir.get(), pending.constData(), dir.get(), final.constData()) != 0) {
        // The copy is in place and its signature stays under the second
        // name, where loading finds it.
        return fail(StoreResult::WriteFailed, error,
                    QStringLiteral("replacing %1: %2").arg(signatureName(target), errnoText(errno)));
    }
    if (!syncDirectory(dir.get(), target, error))
        return StoreResult::WriteFailed;
    return StoreResult::Stored;
}

QString SavedFirmwareCopy::acceptedCatalogueTimesPath() {
    return QDir(directory()).filePath(QString::fromLatin1(kAcceptedCatalogueName));
}

namespace {

// The stored times, read through the open directory without following a
// link and without waiting on a FIFO; nothing when there is no such file.
AcceptedCatalogueTimes readAcceptedTimes(int dir, const QUrl& legacyAddress) {
    // Far more addresses than anyone uses; a longer file is not ours.
    constexpr qsizetype kCap = 1 << 20;
    FileDescriptor file(::openat(dir, kAcceptedCatalogueName,
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info;
    if (!file.isValid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    QByteArray text;
    char chunk[4096];
    while (text.size() <= kCap) {
        const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(chunk, got);
    }
    return AcceptedCatalogueTimes::fromText(text.left(kCap), legacyAddress);
}

} // namespace

AcceptedCatalogueTimes SavedFirmwareCopy::acceptedCatalogueTimes(const QUrl& legacyAddress) {
    const FileDescriptor dir = openDirectory(PrivateDirectory::WhenMissing::Leave, nullptr);
    if (!dir.isValid())
        return {};
    return readAcceptedTimes(dir.get(), legacyAddress);
}

bool SavedFirmwareCopy::storeAcceptedCatalogueTime(const QUrl& address, quint64 timestamp,
                                                   const QUrl& legacyAddress, QString* error) {
    const FileDescriptor dir = openDirectory(PrivateDirectory::WhenMissing::Create, error);
    if (!dir.isValid())
        return false;
    AcceptedCatalogueTimes times = readAcceptedTimes(dir.get(), legacyAddress);
    times.setTime(address, timestamp);
    const QString shown = acceptedCatalogueTimesPath();
    return replaceFile(dir.get(), kAcceptedCatalogueName, times.toText(), shown, error) &&
           syncDirectory(dir.get(), shown, error);
}

bool SavedFirmwareCopy::forgetAcceptedCatalogueTime(const QUrl& address,
                                                    const QUrl& legacyAddress,
                                                    QMap<QString, quint64>* forgotten,
                                                    QString* error) {
    QString directoryError;
    const FileDescriptor dir = openDirectory(PrivateDirectory::WhenMissing::Leave, &directoryError);
    if (!dir.isValid()) {
        if (error)
            *error = directoryError;
        return directoryError.isEmpty(); // no directory: nothing kept
    }
    AcceptedCatalogueTimes times = readAcceptedTimes(dir.get(), legacyAddress);
    const QMap<QString, quint64> gone = times.forget(address);
    if (forgotten)
        *forgotten = gone;
    const QString shown = acceptedCatalogueTimesPath();
    // With no time left the file goes, also one of an earlier format or one
    // that could not be read as times: it is what the person wants gone.
    if (times.entries().isEmpty()) {
        if (::unlinkat(dir.get(), kAcceptedCatalogueName, 0) != 0) {
            if (errno == ENOENT)
                return true;
            if (error)
                *error = QStringLiteral("removing %1: %2").arg(shown, errnoText(errno));
            return false;
        }
        return syncDirectory(dir.get(), shown, error);
    }
    if (gone.isEmpty())
        return true;
    return replaceFile(dir.get(), kAcceptedCatalogueName, times.toText(), shown, error) &&
           syncDirectory(dir.get(), shown, error);
}
