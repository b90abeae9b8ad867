// Key files: public keys and secret key files of any text never crash the
// readers; a key that reads is written back to text that reads the same. Only
// unencrypted secret keys are opened: the password's key derivation takes a
// second and 1 GiB per try, far too slow to fuzz.

#include "formats/Minisign.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vornix::signing;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto key = parsePublicKey(text)) {
        for (const std::string& written : {publicKeyFile(*key.value), publicKeyBase64(*key.value)}) {
            const auto again = parsePublicKey(written);
            if (!again || again.value->id != key.value->id || again.value->key != key.value->key)
                std::abort();
        }
    } else if (key.error.empty()) {
        std::abort();
    }

    const auto file = parseSecretKeyFile(text);
    if (!file) {
        if (file.error.empty())
            std::abort();
        return 0;
    }
    if (file.value->encrypted)
        return 0;
    const auto secret = unlockSecretKey(*file.value, "");
    if (!secret)
        return 0;
    // An opened key is consistent: written without a password and opened
    // again, it is the same key with the same public half.
    const auto written = secretKeyFile(*secret.value, "");
    if (!written)
        std::abort();
    const auto reread = parseSecretKeyFile(*written);
    if (!reread || reread.value->encrypted)
        std::abort();
    const auto reopened = unlockSecretKey(*reread.value, "");
    if (!reopened || reopened.value->key != secret.value->key ||
        reopened.value->id != secret.value->id ||
        publicKeyOf(*reopened.value).key != publicKeyOf(*secret.value).key)
        std::abort();
    return 0;
}
