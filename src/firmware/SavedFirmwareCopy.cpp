#include "firmware/SavedFirmwareCopy.h"

#include <QDir>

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
