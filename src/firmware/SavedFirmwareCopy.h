#pragma once

// Where the last downloaded container of each product is kept:
// <home>/.vornix-updater-files/<ProductName>-last.fir. The product name comes
// from the container's own trailer, that is from the server, so only a name
// that stays a plain file name inside that directory is accepted.

#include <QString>

class SavedFirmwareCopy {
public:
    // <home>/.vornix-updater-files
    static QString directory();

    // Why `productName` cannot name a saved copy, or an empty string when it
    // can. Refused: the empty name, "." and "..", and names holding "/" or NUL.
    static QString unsafeNameReason(const QString& productName);

    // The saved copy's path for a product; empty when the name is refused.
    static QString path(const QString& productName);
};
