#pragma once

// Signatures and flash images for the window's workflow tests. Signatures are
// made with the key pairs the minisign tool generated
// (tests/firmware/data/signing), with the trusted comment that tool writes.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

// A file of tests/firmware/data/signing.
QByteArray signingFixture(const QString& name);
// The Base64 line of a fixture's public key, as Info.json lists it.
QString publicKeyLine(const QString& key);
// The .minisig file for `data` signed with a fixture key, its trusted comment
// the one the minisign tool writes for `fileName` signed at `timestamp`.
QByteArray signatureOf(const QByteArray& data, const QString& fileName, quint64 timestamp,
                       const QString& key = QStringLiteral("vendor"));
// What the simulated Vornix Pad's flash holds after a HID run of `payload`:
// objcopy's binary of the Intel HEX text over erased flash.
std::vector<std::uint8_t> flashImageOf(const QByteArray& payload);
