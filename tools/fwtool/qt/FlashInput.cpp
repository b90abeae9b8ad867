/*
 * Reads a firmware container once, checks its minisign signature in the file beside it when
 * signing keys require one, and then decodes the same bytes that were checked.
 * readContainerToFlash prints every refusal on stderr and returns nothing, so a flash command goes
 * on only with a decoded container. kFlashSignatureHelp gives the same rule in the flash commands'
 * help text.
 */
#include "FlashInput.h"

#include "PrintableText.h"
#include "core/ControlCharacters.h"
#include "formats/ContainerFile.h"
#include "formats/Minisign.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace vornix::fwtool {

const char* const kFlashSignatureHelp =
    "With signing keys (Info.json's \"FirmwareSigningKeys\" and every KEY given with\n"
    "--key: the Base64 line of a minisign public key or the path of a .pub file)\n"
    "FILE is written only with a valid signature beside it, FILE.minisig, made by\n"
    "one of those keys, as the updater's window requires of a file the user opens\n"
    "(the signature need not name FILE: files are renamed). A signature that does\n"
    "not hold (another file's, altered, by an unknown key, malformed) is always\n"
    "refused. A FILE without a signature is refused unless --allow-unsigned is\n"
    "given, for firmware whose origin you trust. On a refusal nothing is written,\n"
    "erased or started, the reason goes to stderr and the exit status is 1.\n"
    "Without keys no signature is checked.\n";

namespace {

// Prints one line with the path made printable and the reason; the reason is printed as given, so
// a caller escapes any part of it that came from outside, as the signature problem below is
// escaped.
void refuse(const QString& path, const QString& why) {
    std::fprintf(stderr, "vornix-fwtool: %s was not flashed: %s\n",
                 qUtf8Printable(printableText(path)), qUtf8Printable(why));
}

} // namespace

std::optional<firmware::DecodedContainer>
readContainerToFlash(const std::string& path, const SigningKeys& keys, bool allowUnsigned) {
    // Read errors are reported before any signature check, and file.bytes serves both the check
    // and the decode, so the bytes verified are the bytes returned.
    const auto file = firmware::readContainerFile(path);
    if (!file.ok) {
        std::fprintf(stderr, "%s\n",
                     qUtf8Printable(ControlCharacters::escaped(QString::fromStdString(file.error))));
        return std::nullopt;
    }
    if (keys.required()) {
        // decodeName turns the local 8-bit path into a QString as Qt does for file names, so the
        // signature is the same name with ".minisig" appended: "fw.fir" gives "fw.fir.minisig".
        const QString name = QFile::decodeName(QByteArray::fromStdString(path));
        const QString signaturePath = name + QStringLiteral(".minisig");
        const QFileInfo signatureInfo(signaturePath);
        // A link to nowhere is a signature that cannot be read, not a
        // missing one: --allow-unsigned must not wave it through.
        if (!signatureInfo.exists() && !signatureInfo.isSymLink()) {
            if (!allowUnsigned) {
                refuse(name, QStringLiteral("the vendor signs its firmware, but it has no signature "
                                            "beside it (%1). Nobody can tell whether it was "
                                            "altered; give --allow-unsigned to flash it only if "
                                            "you trust where it came from")
                                 .arg(printableText(signaturePath)));
                return std::nullopt;
            }
            std::fprintf(stderr,
                         "vornix-fwtool: warning: %s has no signature (%s); flashed unsigned as "
                         "--allow-unsigned asks\n",
                         qUtf8Printable(printableText(name)),
                         qUtf8Printable(printableText(signaturePath)));
        } else {
            QString problem;
            QFile signatureFile(signaturePath);
            // A directory, device node or dangling link (QFileInfo::isFile is false when the
            // target does not exist) becomes a problem instead of being opened.
            if (!signatureInfo.isFile()) {
                problem = QStringLiteral("it is not a regular file");
            } else if (!signatureFile.open(QIODevice::ReadOnly)) {
                problem = signatureFile.errorString();
            } else {
                // Reading at most one byte past kMaxSignatureFileBytes bounds the memory used, and
                // an oversized file reaches keys.check longer than the limit instead of cut to it.
                const QByteArray signature = signatureFile.read(
                    static_cast<qint64>(signing::kMaxSignatureFileBytes) + 1);
                const SigningKeys::Check check = keys.check(
                    QByteArray::fromRawData(reinterpret_cast<const char*>(file.bytes.data()),
                                            static_cast<qsizetype>(file.bytes.size())),
                    signature);
                if (!check.ok)
                    problem = check.error;
            }
            // A problem from any branch refuses the file whatever allowUnsigned says; only a
            // missing signature is left to that flag.
            if (!problem.isEmpty()) {
                refuse(name, QStringLiteral("its signature does not hold: %1: %2")
                                 .arg(printableText(signaturePath), ControlCharacters::escaped(problem)));
                return std::nullopt;
            }
        }
    }
    // Decoding runs only once the signature rule passed or did not apply; a decode failure prints
    // "Corrupted file" and the empty optional is returned as is.
    auto decoded = firmware::decodeContainer(file.bytes);
    if (!decoded)
        std::fputs("Corrupted file\n", stderr);
    return decoded;
}

} // namespace vornix::fwtool
