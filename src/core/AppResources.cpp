#include "core/AppResources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <algorithm>

#ifndef VORNIX_SOURCE_RESOURCES
#define VORNIX_SOURCE_RESOURCES ""
#endif
#ifndef VORNIX_BUILD_TRANSLATIONS
#define VORNIX_BUILD_TRANSLATIONS ""
#endif

namespace {
QString executableDirectory() {
    // Works without a QCoreApplication as well (command-line tools, tests).
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
}
} // namespace

QString AppResources::resourceDirectory() {
    const QByteArray fromEnvironment = qgetenv("VORNIX_UPDATER_RESOURCES");
    if (!fromEnvironment.isEmpty())
        return QString::fromLocal8Bit(fromEnvironment);
    const QString installed =
        QDir(executableDirectory()).absoluteFilePath(QStringLiteral("../share/vornix-updater"));
    if (QFileInfo(installed + QStringLiteral("/Info.json")).isFile())
        return QDir::cleanPath(installed);
    return QStringLiteral(VORNIX_SOURCE_RESOURCES);
}

QString AppResources::translationsDirectory() {
    // Not below VORNIX_UPDATER_RESOURCES: a resource directory of its own
    // (the demonstration's, a test's) still speaks the installed languages.
    const QString installed =
        QDir(executableDirectory())
            .absoluteFilePath(QStringLiteral("../share/vornix-updater/translations"));
    if (QFileInfo(installed).isDir())
        return QDir::cleanPath(installed);
    return QStringLiteral(VORNIX_BUILD_TRANSLATIONS);
}

QString AppResources::resourcePath(const QString& name) {
    return QDir(resourceDirectory()).filePath(name);
}

QJsonObject AppResources::info() {
    QFile file(resourcePath(QStringLiteral("Info.json")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Only what the file holds, up to the cap: a read of the whole cap would
    // allocate a megabyte at every look-up, and glibc answers the release of
    // such a block by raising its trim threshold, so the heap freed after
    // start-up would stay resident for the life of the process.
    constexpr qint64 kMaxInfoBytes = 1 << 20;
    const qint64 size = file.size();
    return QJsonDocument::fromJson(file.read(size > 0 ? std::min(size, kMaxInfoBytes) : kMaxInfoBytes))
        .object();
}

QVariant AppResources::infoValue(const QString& key) {
    const QJsonObject object = info();
    if (!object.contains(key))
        return {};
    return object.value(key).toVariant();
}
