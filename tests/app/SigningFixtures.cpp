/*
 * Builds the inputs the signed-workflow tests compare against: the Base64 public-key line of a
 * fixture key pair, a .minisig file signed with a fixture's secret key, and the flash image the
 * simulated Vornix Pad holds after a payload is written. publicKeyLine and signatureOf read their
 * key files through signingFixture, which fails the test on an empty or unreadable file. Failures
 * are reported with gtest's non-fatal checks, and the helper then returns an empty or partial
 * result, so the calling test goes on and fails at its own comparison.
 */
#include "SigningFixtures.h"

#include "../firmware/FirmwareTestFixtures.h"
#include "WorkflowFixture.h"

#include "formats/Minisign.h"

#include <QList>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string_view>

namespace signing = vornix::signing;

namespace {

// A view over the bytes without copying them; the size is cast because QByteArray's size is
// signed.
std::string_view viewOf(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

} // namespace

QByteArray signingFixture(const QString& name) {
    const QString path = QStringLiteral(VORNIX_SOURCE_DIR "/tests/firmware/data/signing/") + name;
    const QByteArray bytes = readAll(path);
    EXPECT_FALSE(bytes.isEmpty()) << "cannot read " << path.toStdString();
    return bytes;
}

QString publicKeyLine(const QString& key) {
    // A .pub file's first line is its comment, and the second is the Base64 key that Info.json
    // lists.
    const QList<QByteArray> lines = signingFixture(key + ".pub").split('\n');
    EXPECT_GE(lines.size(), 2);
    return lines.size() < 2 ? QString() : QString::fromLatin1(lines[1].trimmed());
}

QByteArray signatureOf(const QByteArray& data, const QString& fileName, quint64 timestamp,
                       const QString& key) {
    // The key file is parsed and then unlocked before signing; either step failing adds a failure
    // and yields an empty signature.
    const auto file = signing::parseSecretKeyFile(viewOf(signingFixture(key + ".key")));
    if (!file) {
        ADD_FAILURE() << key.toStdString() << ".key: " << file.error;
        return {};
    }
    const auto secret = signing::unlockSecretKey(*file.value, "");
    if (!secret) {
        ADD_FAILURE() << key.toStdString() << ".key: " << secret.error;
        return {};
    }
    // For timestamp 1797000000 and "VornixPad_1.2.0.fir" this gives
    // "timestamp:1797000000\tfile:VornixPad_1.2.0.fir\thashed", the time and file name the
    // verifier's alerts quote.
    const QByteArray comment =
        QStringLiteral("timestamp:%1\tfile:%2\thashed").arg(timestamp).arg(fileName).toUtf8();
    const auto signature = signing::sign(
        std::span(reinterpret_cast<const std::uint8_t*>(data.constData()),
                  static_cast<std::size_t>(data.size())),
        *secret.value, viewOf(comment), "signature from the test vendor's key");
    if (!signature) {
        ADD_FAILURE() << "cannot sign " << fileName.toStdString();
        return {};
    }
    return QByteArray::fromStdString(signing::signatureFile(*signature));
}

std::vector<std::uint8_t> flashImageOf(const QByteArray& payload) {
    QTemporaryDir dir;
    const QString hex = dir.filePath("payload.hex"), bin = dir.filePath("payload.bin");
    EXPECT_TRUE(writeAll(hex, payload));
    QProcess objcopy;
    // objcopy turns the Intel HEX text into the raw bytes it describes, which the copy below lays
    // from the start of flash.
    objcopy.start("objcopy", {"-I", "ihex", "-O", "binary", hex, bin});
    EXPECT_TRUE(objcopy.waitForFinished(30000));
    EXPECT_EQ(objcopy.exitCode(), 0) << objcopy.readAllStandardError().toStdString();
    const QByteArray image = readAll(bin);
    // Flash the image does not cover stays 0xFF, as erased flash reads.
    std::vector<std::uint8_t> flash(vornixPad().flashSize, 0xFF);
    EXPECT_LE(std::size_t(image.size()), flash.size());
    std::copy(image.begin(), image.end(), flash.begin());
    return flash;
}
