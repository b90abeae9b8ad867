#pragma once

// Addresses on the vendor's firmware server. Both base addresses are settings
// in Info.json ("FirmwareListURL", "FirmwareDirectoryURL"), so a test or a
// mirror can point the updater at another server.

#include <QString>
#include <QUrl>

class FirmwareServer {
public:
    // The catalogue's address ("FirmwareListURL").
    static QUrl catalogueUrl();
    // The firmware directory's address ("FirmwareDirectoryURL"), ending in "/".
    static QUrl directoryUrl();

    // The address of one release: the directory address followed by
    // "<name>_<version>.fir". Name and version come from the catalogue, so
    // they are percent-encoded as path-segment text: no line of the catalogue
    // can change the host, the path or add a query. Names made of letters,
    // digits, ".", "-" and "_" appear unchanged.
    static QUrl releaseUrl(const QUrl& directory, const QString& productName,
                           const QString& version);
};
