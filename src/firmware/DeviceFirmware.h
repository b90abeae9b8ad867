#pragma once

// The firmware a connected device is offered before anything is downloaded
// or opened: its saved copy (the last release downloaded for the product)
// when that is strictly newer than the file shipped with the updater, the
// shipped file otherwise, and the shipped file again when the saved copy
// does not decode. The window and the command-line station pick alike.

#include <QString>

class VXFirmwareDownload;

class DeviceFirmware {
public:
    // The shipped container, a file of the resource directory.
    static QString shippedPath(const QString& bundledFileName);
    // <home>/.vornix-updater-files/<deviceName>-last.fir
    static QString savedCopyPath(const QString& deviceName);

    // Decodes the chosen container into `downloader`, which then holds it as
    // its flashing input; the downloader checks that it is firmware for
    // `deviceName` and, with signing keys set, the saved copy's signature.
    // True when one decoded.
    static bool load(VXFirmwareDownload& downloader, const QString& deviceName,
                     const QString& bundledFileName);
};
