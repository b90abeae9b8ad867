/*
 * Builds the set of public keys that signatures are checked against, and checks one .minisig text
 * against that set. configured() reads the Info.json list and hands its texts to fromTexts(),
 * which parses each one and keeps keys_ and origins_ side by side. add() merges another set into
 * this one. check() parses the signature and verifies it with the vendor's keys before all keys.
 * It then reads the trusted comment for the signing time and file name, and compares that name
 * with the file asked for.
 */
#include "firmware/SigningKeys.h"

#include "core/AppResources.h"
#include "core/ControlCharacters.h"
#include "core/SystemLog.h"

#include <span>

namespace {

// A view, not a copy: it points into `bytes` and must not outlive it.
std::string_view viewOf(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

} // namespace

SigningKeys SigningKeys::configured() {
    const QVariant value = AppResources::infoValue(QStringLiteral("FirmwareSigningKeys"));
    // With no setting, the set is empty and required() is false, so nothing is checked.
    if (!value.isValid())
        return {};
    QStringList texts;
    // Once any entry is not text, wellFormed stays false for the rest of the loop.
    bool wellFormed = value.typeId() == QMetaType::QVariantList;
    for (const QVariant& entry : value.toList()) {
        wellFormed = wellFormed && entry.typeId() == QMetaType::QString;
        texts << entry.toString();
    }
    QStringList problems;
    SigningKeys keys = fromTexts(texts, &problems);
    if (!wellFormed) {
        problems << QStringLiteral("\"FirmwareSigningKeys\" is not a list of texts");
        // A value that is not a list, or that holds a non-text entry, still makes signatures
        // required whatever parsed.
        keys.required_ = true;
    }
    for (const QString& problem : problems)
        VX_LOG_ERROR(vornixFirmware, QStringLiteral("Signing key not used: %1").arg(problem));
    return keys;
}

SigningKeys SigningKeys::fromTexts(const QStringList& texts, QStringList* problems,
                                   Origin origin) {
    SigningKeys result;
    // Signatures are required as soon as any text is given, even if none parses. For ["garbage"],
    // required_ is true with no keys, so every check() fails.
    result.required_ = !texts.isEmpty();
    for (const QString& text : texts) {
        const QByteArray bytes = text.toUtf8();
        const auto parsed = vornix::signing::parsePublicKey(viewOf(bytes));
        if (parsed) {
            // Pushing to both vectors together keeps index i of each on the same key.
            result.keys_.push_back(*parsed.value);
            result.origins_.push_back(origin);
        }
        else if (problems)
            *problems << QStringLiteral("%1: %2").arg(text.left(80),
                                                      QString::fromStdString(parsed.error));
    }
    return result;
}

void SigningKeys::add(const SigningKeys& other) {
    required_ = required_ || other.required_;
    keys_.insert(keys_.end(), other.keys_.begin(), other.keys_.end());
    origins_.insert(origins_.end(), other.origins_.begin(), other.origins_.end());
}

SigningKeys::Check SigningKeys::check(const QByteArray& data, const QByteArray& signature,
                                      const QString& expectedFile) const {
    Check result;
    const auto parsed = vornix::signing::parseSignature(viewOf(signature));
    if (!parsed) {
        result.error = QStringLiteral("the signature file is unusable: %1")
                           .arg(QString::fromStdString(parsed.error));
        return result;
    }
    const std::span message(reinterpret_cast<const std::uint8_t*>(data.constData()),
                            static_cast<std::size_t>(data.size()));
    // The vendor's keys first, so that a key given twice counts as the
    // vendor's.
    std::vector<vornix::signing::PublicKey> vendorKeys;
    for (std::size_t i = 0; i < keys_.size(); ++i)
        if (origins_[i] == Origin::Vendor)
            vendorKeys.push_back(keys_[i]);
    // byVendorKey comes only from this first pass. With 2 vendor keys and 1 given key, a failure
    // here retries with all 3, and byVendorKey stays false even if that retry succeeds.
    auto verification = vornix::signing::verify(message, *parsed.value, vendorKeys);
    result.byVendorKey = verification.ok;
    // When every key is the vendor's, the second pass would repeat the first, so it is skipped.
    if (!verification.ok && vendorKeys.size() != keys_.size())
        verification = vornix::signing::verify(message, *parsed.value, keys_);
    if (!verification.ok) {
        result.error = QString::fromStdString(verification.error);
        return result;
    }
    const auto comment = vornix::signing::readTrustedComment(parsed.value->trustedComment);
    if (!comment.valid) {
        result.error = QStringLiteral("the signature's trusted comment \"%1\" is malformed")
                           .arg(ControlCharacters::escaped(
                               QString::fromStdString(parsed.value->trustedComment)));
        return result;
    }
    // The time and name are filled in even when the name check below then fails with ok false.
    result.timestamp = comment.timestamp;
    result.file = comment.file ? QString::fromStdString(*comment.file) : QString();
    // An empty expectedFile skips the name check. Otherwise the comment must name a file, and that
    // name must match exactly.
    if (!expectedFile.isEmpty() && (!comment.file || result.file != expectedFile)) {
        // The names are shown with their control characters made visible:
        // the comment came from the server, the expected name from its
        // address or catalogue.
        result.error = comment.file ? QStringLiteral("the signature is for \"%1\", not for \"%2\"")
                                          .arg(ControlCharacters::escaped(result.file),
                                               ControlCharacters::escaped(expectedFile))
                                    : QStringLiteral("the signature names no file; \"%1\" was "
                                                     "expected")
                                          .arg(ControlCharacters::escaped(expectedFile));
        return result;
    }
    result.ok = true;
    return result;
}
