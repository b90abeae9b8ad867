#include "firmware/FirmwareServer.h"

#include "core/AppResources.h"

namespace {

// Characters a path segment may hold as they are (RFC 3986 "pchar" besides
// the unreserved ones, which are never encoded).
const QByteArray kSegmentSafe = QByteArrayLiteral("!$&'()*+,;=:@");

QString segment(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text, kSegmentSafe));
}

} // namespace

QUrl FirmwareServer::catalogueUrl() {
    return QUrl(AppResources::infoValue(QStringLiteral("FirmwareListURL")).toString());
}

QUrl FirmwareServer::directoryUrl() {
    return QUrl(AppResources::infoValue(QStringLiteral("FirmwareDirectoryURL")).toString());
}

QUrl FirmwareServer::releaseUrl(const QUrl& directory, const QString& productName,
                                const QString& version) {
    const QString address =
        QStringLiteral("%1%2_%3.fir")
            .arg(directory.toString(QUrl::FullyEncoded), segment(productName), segment(version));
    return QUrl(address, QUrl::StrictMode);
}
