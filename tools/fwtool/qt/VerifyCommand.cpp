/*
 * Runs the verify command. It parses the arguments, takes the keys from --key or else from the
 * configuration, then reads the container file and FILE.minisig with a size cap. It checks the
 * signature over the file's bytes and its base name, and prints the key id and the trusted
 * comment. Every failure writes one line to stderr, prefixed with the program name, and returns
 * kExitFailed.
 */
#include "VerifyCommand.h"

#include "CommandLine.h"
#include "HeadlessSession.h"
#include "PrintableText.h"
#include "SigningKeyOptions.h"
#include "firmware/SigningKeys.h"
#include "formats/ContainerFile.h"
#include "formats/Minisign.h"
#include "formats/RegularFile.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace vornix::fwtool {

namespace {

constexpr const char* kUsage =
    "usage: vornix-fwtool verify FILE [--key KEY]...\n"
    "Checks FILE against its signature FILE.minisig, as the updater checks a release\n"
    "or the catalogue: a trusted key made the signature, and its trusted comment\n"
    "names FILE's own file name (\"file:NAME\"). KEY is a public key line, as\n"
    "minisign -G and vornix-fwtool keygen print it, or a .pub file; give --key once\n"
    "per key. Without --key the keys of Info.json's \"FirmwareSigningKeys\" are\n"
    "used. Prints the trusted comment and the key id; exits 1 when the signature\n"
    "does not hold, with the reason.\n";

// Prints the message with the program name in front and gives the failure exit code, so callers
// can return it directly.
int failed(const QString& message) {
    std::fprintf(stderr, "vornix-fwtool: %s\n", qUtf8Printable(message));
    return kExitFailed;
}

// A small regular file read whole, or an empty optional with `error` saying
// why.
std::optional<QByteArray> readSmall(const QString& path, std::size_t cap, QString& error) {
    // Reads at most `cap` bytes through readRegularFile and copies them into a QByteArray.
    const auto file = firmware::readRegularFile(path.toStdString(), cap);
    if (!file.ok) {
        error = QString::fromStdString(file.error);
        return std::nullopt;
    }
    return QByteArray(reinterpret_cast<const char*>(file.bytes.data()),
                      static_cast<qsizetype>(file.bytes.size()));
}

} // namespace

int verifyCommand(int argc, char** argv) {
    const auto args = parseArguments(argc, argv, {"--key"});
    // Exactly one FILE is required; showUsage is told whether help was asked for or the command
    // line was wrong.
    if (!args || args->help || args->positional.size() != 1)
        return showUsage(kUsage, args && args->help);
    HeadlessSession session;

    SigningKeys keys;
    // Any --key replaces the configured keys entirely; givenSigningKeys reports its own error,
    // since nothing is printed here.
    if (!args->values("--key").empty()) {
        const auto given = givenSigningKeys(*args);
        if (!given)
            return kExitFailed;
        keys = *given;
    } else {
        keys = SigningKeys::configured();
        // With no configured keys required, the command refuses rather than passing the file
        // unchecked.
        if (!keys.required())
            return failed(QStringLiteral(
                "no key to check with: give --key, or list the vendor's public keys under "
                "\"FirmwareSigningKeys\" in Info.json"));
    }

    const std::string& path = args->positional[0];
    const auto file = firmware::readContainerFile(path);
    if (!file.ok)
        return failed(QString::fromStdString(file.error));
    // The signature is looked for beside the file: "fw.bin" gives "fw.bin.minisig".
    const QString signaturePath = QString::fromStdString(path) + QStringLiteral(".minisig");
    QString error;
    const auto signature = readSmall(signaturePath, signing::kMaxSignatureFileBytes, error);
    if (!signature)
        return failed(QStringLiteral("no signature to check: %1").arg(error));

    // Only the base name is checked, so "dir/fw.bin" needs a trusted comment naming "fw.bin".
    const QString fileName = QFileInfo(QString::fromStdString(path)).fileName();
    // fromRawData wraps file's bytes without copying; file lives until the end of the function.
    const SigningKeys::Check check = keys.check(
        QByteArray::fromRawData(reinterpret_cast<const char*>(file.bytes.data()),
                                static_cast<qsizetype>(file.bytes.size())),
        *signature, fileName);
    if (!check.ok)
        return failed(QStringLiteral("%1: %2").arg(QString::fromStdString(path), check.error));

    // It verified, so it parses; its comment came from a trusted key, but is
    // shown with its control characters (other than the tabs between the
    // fields) made visible all the same.
    const auto parsed = signing::parseSignature(
        std::string_view(signature->constData(), static_cast<std::size_t>(signature->size())));
    QStringList fields;
    // Fields are escaped one by one and joined again with tabs, so the separating tabs survive as
    // tabs.
    for (const QString& field :
         QString::fromStdString(parsed.value->trustedComment).split(QLatin1Char('\t')))
        fields << printableText(field);
    std::printf("%s: good signature by key %s\nTrusted comment: %s\n", path.c_str(),
                signing::keyIdText(parsed.value->keyId).c_str(),
                qUtf8Printable(fields.join(QLatin1Char('\t'))));
    return kExitOk;
}

} // namespace vornix::fwtool
