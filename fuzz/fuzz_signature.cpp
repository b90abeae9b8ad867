// Signature files: parsing any text, the trusted comment's fields, and a
// verification against a fixed key never crash; a signature that parses is
// written back to text that parses to the same fields.

#include "formats/Minisign.h"

#include <cstdlib>

namespace {

// The public key of tests/firmware/data/signing/vendor.pub.
const vornix::signing::PublicKey& fixedKey() {
    static const vornix::signing::PublicKey key = [] {
        const auto parsed = vornix::signing::parsePublicKey(
            "RWQtj6PIbLaDgbHOdAB4wHGdZvMxwO5gJ/B4IyeOohaw96QpNKI8RpU5");
        if (!parsed)
            std::abort();
        return *parsed.value;
    }();
    return key;
}

bool sameFields(const vornix::signing::Signature& a, const vornix::signing::Signature& b) {
    return a.algorithm == b.algorithm && a.keyId == b.keyId && a.signature == b.signature &&
           a.untrustedComment == b.untrustedComment && a.trustedComment == b.trustedComment &&
           a.globalSignature == b.globalSignature;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vornix::signing;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Any text may be a trusted comment too.
    readTrustedComment(text);

    const auto parsed = parseSignature(text);
    if (!parsed) {
        if (parsed.error.empty())
            std::abort();
        return 0;
    }
    const Signature& signature = *parsed.value;
    const auto again = parseSignature(signatureFile(signature));
    if (!again || !sameFields(*again.value, signature))
        std::abort();
    const TrustedComment comment = readTrustedComment(signature.trustedComment);
    if (!comment.valid && (comment.timestamp || comment.file))
        std::abort();
    // The message: the signature file's own bytes, as good as any.
    const Verification verification = verify({data, size}, signature, std::span(&fixedKey(), 1));
    if (verification.ok != verification.error.empty())
        std::abort();
    return 0;
}
