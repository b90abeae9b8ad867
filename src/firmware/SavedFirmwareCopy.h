#pragma once

// Where the last downloaded container of each product is kept:
// <home>/.vornix-updater-files/<ProductName>-last.fir, with the release's
// signature beside it (<ProductName>-last.fir.minisig) when the release was
// signed. The product name comes from the container's own trailer, that is
// from the server, so only a name that stays a plain file name inside that
// directory is accepted.
//
// The copy is the one good firmware a user may have besides the shipped file,
// so storing a new one never damages it: the bytes go to a fresh file in the
// same directory, which is synced and then renamed over the copy. A full
// disk, a failed sync or a failed rename leaves the earlier copy as it was.
// The directory is the user's alone (0700) and must not be a link; every
// file operation goes through the opened directory, so a link planted at the
// copy's name is replaced, never followed.
//
// A copy and its signature cannot be renamed in one step. The new signature
// is therefore put in place first under a second name (".minisig.next"),
// then the copy, then the signature under its own name: whenever the process
// stops, one of the two signatures on disk belongs to the copy on disk.
//
// The same directory keeps the signing time of the newest release catalogue
// accepted from each address (AcceptedCatalogueTimes), so an older one can
// be recognised when it is served again.

#include "firmware/AcceptedCatalogueTimes.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

class SavedFirmwareCopy {
public:
    enum class StoreResult {
        Stored,
        NameRefused,       // unsafeNameReason() had an objection
        DirectoryUnusable, // the directory could not be made, or is not ours alone
        // Writing, syncing or renaming failed and the earlier copy stands;
        // or, rarest, only the final sync of the directory failed, and the
        // new copy is in place but may not survive a power cut.
        WriteFailed,
    };

    // <home>/.vornix-updater-files
    static QString directory();

    // Why `productName` cannot name a saved copy, or an empty string when it
    // can. Refused: the empty name, "." and "..", and names holding "/" or NUL.
    static QString unsafeNameReason(const QString& productName);

    // The saved copy's path for a product; empty when the name is refused.
    static QString path(const QString& productName);
    // The signatures that may belong to a copy at `copyPath`: the one under
    // its own name first, then the one of a store that did not finish.
    static QStringList signaturePaths(const QString& copyPath);

    // Makes `container` the product's saved copy, with `signature` (the
    // .minisig text) beside it; an empty signature removes one left from an
    // earlier copy. Anything but Stored comes with the reason in `error`
    // (when given), naming the path involved.
    static StoreResult store(const QString& productName, const QByteArray& container,
                             QString* error, const QByteArray& signature = QByteArray());

    // The file that keeps the catalogues' signing times.
    static QString acceptedCatalogueTimesPath();
    // The signing times kept, per catalogue address; none before the first.
    // A single number from an earlier updater counts for `legacyAddress`. A
    // file that is a link or not a regular file is not read.
    static AcceptedCatalogueTimes acceptedCatalogueTimes(const QUrl& legacyAddress);
    // Keeps `timestamp` as the time of `address`, beside the times of the
    // other addresses (read again just before, so that another process's
    // times are not lost). The file is replaced whole, owner-private. False
    // (with the reason) when it could not be written.
    static bool storeAcceptedCatalogueTime(const QUrl& address, quint64 timestamp,
                                           const QUrl& legacyAddress, QString* error);
    // Forgets the time of `address`, or of every address when `address` is
    // empty. `forgotten` (when given) receives the times that were kept; a
    // file left without any is removed. False (with the reason) when the
    // file could not be changed.
    static bool forgetAcceptedCatalogueTime(const QUrl& address, const QUrl& legacyAddress,
                                            QMap<QString, quint64>* forgotten, QString* error);
};
