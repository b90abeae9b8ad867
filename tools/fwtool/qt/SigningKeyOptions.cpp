/*
 * Turns the --key arguments into SigningKeys, and for signingKeysWith adds them to the keys
 * configured in Info.json. Each argument is read as a file when that name exists, and is then
 * parsed as a minisign public key. One bad argument refuses the whole set after printing why on
 * stderr.
 */
#include "SigningKeyOptions.h"

#include "PrintableText.h"
#include "formats/RegularFile.h"

#include <QFileInfo>

#include <cstdio>
#include <string_view>

namespace vornix::fwtool {

std::optional<SigningKeys> signingKeysWith(const ParsedArguments& args) {
    const auto given = givenSigningKeys(args);
    if (!given)
        return std::nullopt;
    // The given keys are checked first, so a bad --key stops the command before Info.json's keys
    // are loaded.
    SigningKeys keys = SigningKeys::configured();
    keys.add(*given);
    return keys;
}

std::optional<SigningKeys> givenSigningKeys(const ParsedArguments& args) {
    SigningKeys keys;
    for (const std::string& argument : args.values("--key")) {
        const QString text = QString::fromStdString(argument);
        QString key = text;
        // A Base64 line may hold "/" too, so only an existing name is read
        // as a file, and it must be a regular one (a FIFO would block).
        if (QFileInfo::exists(text)) {
            // The file is capped at kMaxKeyFileBytes, and its UTF-8 text replaces the argument, so
            // the content of a .pub file is parsed the same way as a key typed inline.
            const auto file =
                firmware::readRegularFile(argument, vornix::signing::kMaxKeyFileBytes,
                                          "more than a key file can be");
            if (!file.ok) {
                std::fprintf(stderr, "vornix-fwtool: --key %s\n",
                             qUtf8Printable(printableText(QString::fromStdString(file.error))));
                return std::nullopt;
            }
            key = QString::fromUtf8(reinterpret_cast<const char*>(file.bytes.data()),
                                    static_cast<qsizetype>(file.bytes.size()));
        }
        const QByteArray bytes = key.toUtf8();
        // parsePublicKey only validates here; the text itself is stored through fromTexts with
        // Origin::Given, apart from Info.json's keys.
        const auto parsed = vornix::signing::parsePublicKey(
            std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        if (!parsed) {
            std::fprintf(stderr,
                         "vornix-fwtool: --key %s is neither a public key nor a .pub file: %s\n",
                         qUtf8Printable(printableText(text)), parsed.error.c_str());
            return std::nullopt;
        }
        keys.add(SigningKeys::fromTexts({key}, nullptr, SigningKeys::Origin::Given));
    }
    return keys;
}

} // namespace vornix::fwtool
