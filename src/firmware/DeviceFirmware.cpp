#include "firmware/DeviceFirmware.h"

#include "core/AppResources.h"
#include "core/Logging.h"
#include "core/SystemLog.h"
#include "firmware/VXFirmwareDownload.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The modification time decides; a missing shipped file counts as older.
bool strictlyNewer(const QString& path, const QString& than) {
    const QFileInfo a(path);
    const QFileInfo b(than);
    if (!a.exists())
        return false;
    if (!b.exists())
        return true;
    return a.lastModified() > b.lastModified();
}

} // namespace

QString DeviceFirmware::shippedPath(const QString& bundledFileName) {
    return AppResources::resourcePath(bundledFileName);
}

QString DeviceFirmware::savedCopyPath(const QString& deviceName) {
    return QDir(QDir::homePath())
        .filePath(QStringLiteral(".vornix-updater-files/") + deviceName +
                  QStringLiteral("-last.fir"));
}

// The lines go to the window's log category, where they have always been.
bool DeviceFirmware::load(VXFirmwareDownload& downloader, const QString& deviceName,
                          const QString& bundledFileName) {
    const QString shipped = shippedPath(bundledFileName);
    if (!QFileInfo::exists(shipped))
        VX_LOG_ERROR(
            vornixApp,
            QStringLiteral("Error : Couldn't find a firmware file at path : %1").arg(shipped));
    const QString saved = savedCopyPath(deviceName);
    // Without a shipped file the saved copy, when there is one, is the only
    // usable firmware.
    const QString chosen =
        QFileInfo::exists(saved) && strictlyNewer(saved, shipped) ? saved : shipped;
    downloader.setExpectedProductName(deviceName);
    using Origin = VXFirmwareDownload::FileOrigin;
    bool decoded = downloader.useEmbededFirmwareFile(
        chosen, chosen == saved ? Origin::Saved : Origin::Installed);
    // A damaged saved copy must not hide the good shipped file.
    if (!decoded && chosen == saved && QFileInfo::exists(shipped)) {
        vornix::logging::debugLog(
            vornixApp(),
            QStringLiteral("Saved firmware copy %1 could not be decoded; using the shipped file %2")
                .arg(saved, shipped));
        decoded = downloader.useEmbededFirmwareFile(shipped);
    }
    return decoded;
}
