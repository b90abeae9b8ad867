#pragma once

// The vendor's public keys that releases and the catalogue must be signed
// with, and the check of one signature against them.
//
// Info.json's "FirmwareSigningKeys" lists them, each as the Base64 line of a
// minisign public key; more than one lets the vendor move to a new key while
// releases signed with the old one are still served. With no list (or an
// empty one) nothing is required and nothing is checked. An entry that is
// not a key is logged and counts as a key that verifies nothing: a damaged
// setting never turns the checks off.

#include "formats/Minisign.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class SigningKeys {
public:
    // Where a key comes from. Only the vendor's own keys vouch for a
    // catalogue's signing time becoming the floor for later catalogues; a
    // key a person gives for one run (vornix-fwtool --key) checks signatures
    // just as well but moves no floor.
    enum class Origin { Vendor, Given };

    // Info.json's keys.
    static SigningKeys configured();
    // Keys given as text (Base64 lines or whole .pub files); problems tell
    // which entries were not keys.
    static SigningKeys fromTexts(const QStringList& texts, QStringList* problems = nullptr,
                                 Origin origin = Origin::Vendor);

    // Whether signatures are required at all.
    bool required() const { return required_; }
    const std::vector<vornix::signing::PublicKey>& keys() const { return keys_; }
    // Adds the keys of `other`; required when either is.
    void add(const SigningKeys& other);

    struct Check {
        bool ok = false;
        QString error;                      // why not, for the user
        std::optional<quint64> timestamp;   // from the trusted comment
        QString file;                       // the file the trusted comment names
        bool byVendorKey = false;           // a key of Origin::Vendor made it
    };
    // Verifies `data` with the .minisig text `signature`. When `expectedFile`
    // is not empty, the trusted comment must name exactly that file, so that
    // a signed file cannot be served under another file's name.
    Check check(const QByteArray& data, const QByteArray& signature,
                const QString& expectedFile = QString()) const;

private:
    bool required_ = false;
    std::vector<vornix::signing::PublicKey> keys_;
    std::vector<Origin> origins_; // one per key
};
