#include "SigningKeyOptions.h"

#include "PrintableText.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <string_view>

namespace vornix::fwtool {

std::optional<SigningKeys> signingKeysWith(const ParsedArguments& args) {
    const auto given = givenSigningKeys(args);
    if (!given)
        return std::nullopt;
    SigningKeys keys = SigningKeys::configured();
    keys.add(*given);
    return keys;
}

std::optional<SigningKeys> givenSigningKeys(const ParsedArguments& args) {
    SigningKeys keys;
    for (const std::string& argument : args.values("--key")) {
        const QString text = QString::fromStdString(argument);
        QString key = text;
        // A Base64 line may hold "/" too, so only an existing file is read
        // as one.
        if (QFileInfo(text).isFile()) {
            QFile file(text);
            if (!file.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "vornix-fwtool: --key %s: %s\n",
                             qUtf8Printable(printableText(text)),
                             qUtf8Printable(file.errorString()));
                return std::nullopt;
            }
            const auto cap = static_cast<qint64>(vornix::signing::kMaxKeyFileBytes);
            const QByteArray content = file.read(cap + 1);
            if (content.size() > cap) {
                std::fprintf(stderr, "vornix-fwtool: --key %s: larger than a key file can be\n",
                             qUtf8Printable(printableText(text)));
                return std::nullopt;
            }
            key = QString::fromUtf8(content);
        }
        const QByteArray bytes = key.toUtf8();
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
