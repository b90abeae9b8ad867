/*
 * Reads and writes minisign public keys, signature files and secret key files, and signs and
 * verifies with libsodium's Ed25519. Each reader caps the text, splits it into lines, decodes
 * strict Base64 of one fixed length, checks the two-byte tags and copies fields from fixed
 * offsets; each writer lays out the same bytes and encodes them. A secret key goes from
 * parseSecretKeyFile to unlockSecretKey, which strips the scrypt stream, checks the BLAKE2b
 * checksum and makes sure the public half belongs to the seed. sign() and verify() share
 * signedBytes() and globalMessage(), so both sides cover the same bytes. Every public function
 * except keyIdText, publicKeyFile and the trusted-comment helpers calls initialise() first.
 */
#include "formats/Minisign.h"

#include <sodium.h>

#include "formats/NumberText.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace vornix::signing {

namespace {

// Comment lines begin with these prefixes; the parsers store only the text after them, and the
// writers put them back.
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Decoded sizes: a public key is "Ed", an 8-byte id and a 32-byte key (42); a signature is a
// 2-byte tag, the id and 64 bytes (74); a secret key is tag, KDF, checksum tag, 32-byte salt, two
// 8-byte limits and 104 sealed bytes (158).
constexpr std::size_t kPublicKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;
constexpr std::size_t kSecretKeyBytes = 2 + 2 + 2 + 32 + 8 + 8 + 104;

// What the minisign tool uses for a new encrypted key, and the most a key
// file may ask for: a file asking for more is not one the tool made.
constexpr std::uint64_t kOpsLimit = crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_SENSITIVE;
constexpr std::uint64_t kMemLimit = crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_SENSITIVE;
// A file may ask for up to four times the tool's operations but no more memory than it uses.
constexpr std::uint64_t kMaxOpsLimit = 4 * kOpsLimit;
constexpr std::uint64_t kMaxMemLimit = kMemLimit;

void initialise() {
    // Thread-safe and idempotent. It fails only when the system gives no
    // randomness, and then no key may be made nor anything trusted.
    static const bool ready = sodium_init() >= 0;
    // Every caller relies on a working library, so failure ends the process instead of returning
    // an error.
    if (!ready) {
        std::fputs("libsodium could not be initialised\n", stderr);
        std::abort();
    }
}

// A Parsed holds either an error text or a value; its bool conversion looks only at the value.
template <typename T>
Parsed<T> refuse(std::string error) {
    Parsed<T> parsed;
    parsed.error = std::move(error);
    return parsed;
}

template <typename T>
Parsed<T> accept(T value) {
    Parsed<T> parsed;
    parsed.value = std::move(value);
    return parsed;
}

// Strict Base64 (standard alphabet, padding required) of exactly `size`
// bytes; nothing for anything else.
std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text, std::size_t size) {
    // ENCODED_LEN counts the terminating NUL, hence the minus one: 42 bytes need exactly 56
    // characters, 74 need 100, 64 need 88 and 158 need 212.
    if (text.size() != sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL) - 1)
        return std::nullopt;
    // libsodium's decoder takes some bytes above 0x7F for alphabet letters;
    // text that is not Base64 must not read as a key or a signature.
    const auto base64 = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '/' || c == '=';
    };
    if (!std::all_of(text.begin(), text.end(), base64))
        return std::nullopt;
    std::vector<std::uint8_t> bytes(size);
    std::size_t length = 0;
    const char* end = nullptr;
    // No characters are ignored, and the whole text must be consumed and yield exactly `size`
    // bytes, so trailing text or a short decode is refused.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != size || end != text.data() + text.size())
        return std::nullopt;
    return bytes;
}

std::string encodeBase64(std::span<const std::uint8_t> bytes) {
    // The buffer includes room for the NUL libsodium writes, which is then dropped.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.pop_back(); // the terminating NUL
    return text;
}

// Splits at "\n", dropping one "\r" before it. A final line break does not
// start another line.
std::vector<std::string_view> lines(std::string_view text) {
    // Example: "a\r\nb\n" gives "a" and "b", while "a\n\nb" gives "a", "" and "b"; empty text
    // gives no lines at all.
    std::vector<std::string_view> result;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        result.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return result;
}

std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    // substr() clamps to the text's length, so text shorter than the prefix compares unequal
    // instead of throwing.
    return text.substr(0, prefix.size()) == prefix;
}

// A NUL counts as a break too, so a comment cannot be cut short when written or read by C string
// routines.
bool isOneLine(std::string_view text) {
    return text.find_first_of("\r\n") == std::string_view::npos &&
           text.find('\0') == std::string_view::npos;
}

// Byte 7 goes in first and ends up highest: bytes 01 00 00 00 00 00 00 00 give 1.
std::uint64_t readLittleEndian(const std::uint8_t* bytes) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

// Inverse of readLittleEndian: byte i holds bits 8i to 8i+7.
void writeLittleEndian(std::uint8_t* bytes, std::uint64_t value) {
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Unkeyed BLAKE2b-256 over "Ed", the key id and the 64-byte secret key, the same bytes
// secretKeyFile seals next to it.
std::array<std::uint8_t, 32> secretKeyChecksum(const KeyId& id,
                                               const std::array<std::uint8_t, 64>& key) {
    std::array<std::uint8_t, 32> checksum{};
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, checksum.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>("Ed"), 2);
    crypto_generichash_update(&state, id.data(), id.size());
    crypto_generichash_update(&state, key.data(), key.size());
    crypto_generichash_final(&state, checksum.data(), checksum.size());
    return checksum;
}

// The scrypt stream that seals a secret key, XORed into `sealed`.
bool applyPasswordStream(std::array<std::uint8_t, 104>& sealed, std::string_view password,
                         const std::array<std::uint8_t, 32>& salt, std::uint64_t opsLimit,
                         std::uint64_t memLimit) {
    // The stream is exactly as long as the sealed block, and XOR undoes itself, so the same call
    // seals in secretKeyFile and opens in unlockSecretKey. The limits come from the file only
    // after parseSecretKeyFile has bounded them.
    std::array<std::uint8_t, 104> stream{};
    if (crypto_pwhash_scryptsalsa208sha256(stream.data(), stream.size(), password.data(),
                                           password.size(), salt.data(), opsLimit,
                                           static_cast<std::size_t>(memLimit)) != 0)
        return false;
    for (std::size_t i = 0; i < sealed.size(); ++i)
        sealed[i] ^= stream[i];
    sodium_memzero(stream.data(), stream.size());
    return true;
}

// What the signature covers: the bytes themselves, or their BLAKE2b-512.
std::vector<std::uint8_t> signedBytes(std::span<const std::uint8_t> message, Algorithm algorithm) {
    // Legacy signs the whole message; prehashed signs its 64-byte BLAKE2b-512 digest
    // (crypto_generichash_BYTES_MAX), which keeps the signed input small for large files.
    if (algorithm == Algorithm::Legacy)
        return {message.begin(), message.end()};
    std::vector<std::uint8_t> hash(crypto_generichash_BYTES_MAX);
    crypto_generichash(hash.data(), hash.size(), message.data(), message.size(), nullptr, 0);
    return hash;
}

std::vector<std::uint8_t> globalMessage(const std::array<std::uint8_t, 64>& signature,
                                        std::string_view trustedComment) {
    // The global signature covers the 64 signature bytes followed by the trusted comment without
    // its prefix, binding the comment to that one signature.
    std::vector<std::uint8_t> bytes(signature.begin(), signature.end());
    bytes.insert(bytes.end(), trustedComment.begin(), trustedComment.end());
    return bytes;
}

} // namespace

std::string keyIdText(const KeyId& id) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // Walks from the last byte: an id stored as 01 02 03 04 05 06 07 08 prints "0807060504030201".
    for (auto byte = id.rbegin(); byte != id.rend(); ++byte) {
        text += kDigits[*byte >> 4];
        text += kDigits[*byte & 0xF];
    }
    return text;
}

Parsed<PublicKey> parsePublicKey(std::string_view text) {
    initialise();
    if (text.size() > kMaxKeyFileBytes)
        return refuse<PublicKey>("the public key is longer than a key can be");
    std::vector<std::string_view> parts = lines(trimmed(text));
    // Only a first line that is an untrusted comment is dropped; two lines of anything else, or a
    // lone comment line, fall through to the one-line check or the Base64 check and are refused.
    if (parts.size() == 2 && startsWith(parts[0], kUntrustedPrefix))
        parts.erase(parts.begin());
    if (parts.size() != 1)
        return refuse<PublicKey>("a public key is one line of Base64, after an optional "
                                 "\"untrusted comment:\" line");
    const auto bytes = decodeBase64(trimmed(parts[0]), kPublicKeyBytes);
    if (!bytes)
        return refuse<PublicKey>("the public key is not Base64 of 42 bytes");
    // Bytes 0-1 tag, 2-9 key id, 10-41 the Ed25519 public key.
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return refuse<PublicKey>("the public key is not an Ed25519 key");
    PublicKey key;
    std::copy_n(bytes->begin() + 2, key.id.size(), key.id.begin());
    std::copy_n(bytes->begin() + 10, key.key.size(), key.key.begin());
    return accept(key);
}

std::string publicKeyBase64(const PublicKey& key) {
    initialise();
    std::vector<std::uint8_t> bytes{'E', 'd'};
    bytes.insert(bytes.end(), key.id.begin(), key.id.end());
    bytes.insert(bytes.end(), key.key.begin(), key.key.end());
    return encodeBase64(bytes);
}

std::string publicKeyFile(const PublicKey& key) {
    return std::string(kUntrustedPrefix) + "minisign public key " + keyIdText(key.id) + "\n" +
           publicKeyBase64(key) + "\n";
}

Parsed<Signature> parseSignature(std::string_view text) {
    initialise();
    if (text.size() > kMaxSignatureFileBytes)
        return refuse<Signature>("the signature file is longer than a signature can be");
    // Unlike the key parsers the text is not trimmed, so a blank line after the fourth makes five
    // lines and is refused, while one final line break is not.
    const std::vector<std::string_view> parts = lines(text);
    if (parts.size() != 4)
        return refuse<Signature>("a signature file has four lines");
    if (!startsWith(parts[0], kUntrustedPrefix))
        return refuse<Signature>("the signature's first line is not an untrusted comment");
    if (!startsWith(parts[2], kTrustedPrefix))
        return refuse<Signature>("the signature's third line is not a trusted comment");
    // A comment is one line, as sign() makes it: a carriage return or a NUL
    // byte left in one would read differently here, in the minisign tool and
    // once written out again.
    if (!isOneLine(parts[0]) || !isOneLine(parts[2]))
        return refuse<Signature>("a comment of the signature holds a carriage return or a "
                                 "NUL byte");
    // Neither Base64 line is trimmed, so blanks around it fail the strict length check.
    const auto bytes = decodeBase64(parts[1], kSignatureBytes);
    if (!bytes)
        return refuse<Signature>("the signature is not Base64 of 74 bytes");
    const auto global = decodeBase64(parts[3], 64);
    if (!global)
        return refuse<Signature>("the trusted comment's signature is not Base64 of 64 bytes");
    Signature signature;
    // The tag picks what signedBytes() covers at verification; any other pair is refused rather
    // than guessed.
    if ((*bytes)[0] == 'E' && (*bytes)[1] == 'd')
        signature.algorithm = Algorithm::Legacy;
    else if ((*bytes)[0] == 'E' && (*bytes)[1] == 'D')
        signature.algorithm = Algorithm::Prehashed;
    else
        return refuse<Signature>("the signature's algorithm is neither Ed nor ED");
    std::copy_n(bytes->begin() + 2, signature.keyId.size(), signature.keyId.begin());
    std::copy_n(bytes->begin() + 10, signature.signature.size(), signature.signature.begin());
    signature.untrustedComment = std::string(parts[0].substr(kUntrustedPrefix.size()));
    signature.trustedComment = std::string(parts[2].substr(kTrustedPrefix.size()));
    std::copy(global->begin(), global->end(), signature.globalSignature.begin());
    return accept(std::move(signature));
}

std::string signatureFile(const Signature& signature) {
    initialise();
    // Writes the tag that parseSignature maps back to the same algorithm, then the four lines,
    // each ending in "\n".
    std::vector<std::uint8_t> bytes{'E',
                                    signature.algorithm == Algorithm::Legacy ? std::uint8_t{'d'}
                                                                             : std::uint8_t{'D'}};
    bytes.insert(bytes.end(), signature.keyId.begin(), signature.keyId.end());
    bytes.insert(bytes.end(), signature.signature.begin(), signature.signature.end());
    return std::string(kUntrustedPrefix) + signature.untrustedComment + "\n" +
           encodeBase64(bytes) + "\n" + std::string(kTrustedPrefix) + signature.trustedComment +
           "\n" + encodeBase64(signature.globalSignature) + "\n";
}

Parsed<SecretKeyFile> parseSecretKeyFile(std::string_view text) {
    initialise();
    if (text.size() > kMaxKeyFileBytes)
        return refuse<SecretKeyFile>("the secret key file is longer than a key can be");
    const std::vector<std::string_view> parts = lines(trimmed(text));
    if (parts.size() != 2 || !startsWith(parts[0], kUntrustedPrefix))
        return refuse<SecretKeyFile>(
            "a secret key file is an \"untrusted comment:\" line and one line of Base64");
    const auto bytes = decodeBase64(trimmed(parts[1]), kSecretKeyBytes);
    if (!bytes)
        return refuse<SecretKeyFile>("the secret key is not Base64 of 158 bytes");
    // Offsets: 0 "Ed", 2 KDF, 4 "B2", 6 salt (32), 38 opslimit, 46 memlimit, 54 sealed block
    // (104), ending at 158.
    const std::uint8_t* b = bytes->data();
    if (b[0] != 'E' || b[1] != 'd')
        return refuse<SecretKeyFile>("the secret key is not an Ed25519 key");
    if (b[4] != 'B' || b[5] != '2')
        return refuse<SecretKeyFile>("the secret key's checksum is not BLAKE2b");
    SecretKeyFile file;
    // Only "Sc" or two zero bytes are known; any other pair is refused.
    if (b[2] == 'S' && b[3] == 'c')
        file.encrypted = true;
    else if (b[2] != 0 || b[3] != 0)
        return refuse<SecretKeyFile>("the secret key is sealed with an unknown method");
    std::copy_n(b + 6, file.salt.size(), file.salt.begin());
    file.opsLimit = readLittleEndian(b + 38);
    file.memLimit = readLittleEndian(b + 46);
    std::copy_n(b + 54, file.sealed.size(), file.sealed.begin());
    // Work factors are checked only for an encrypted file; an unencrypted file's values are stored
    // but never used.
    if (file.encrypted && (file.opsLimit > kMaxOpsLimit || file.memLimit > kMaxMemLimit ||
                           file.opsLimit < crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_MIN ||
                           file.memLimit < crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_MIN))
        return refuse<SecretKeyFile>("the secret key asks for password work factors out of range");
    return accept(file);
}

Parsed<SecretKey> unlockSecretKey(const SecretKeyFile& file, std::string_view password) {
    initialise();
    // The sealed block is copied so the file stays as parsed; after the XOR it holds id (0-7), key
    // (8-71) and checksum (72-103).
    std::array<std::uint8_t, 104> opened = file.sealed;
    if (file.encrypted &&
        !applyPasswordStream(opened, password, file.salt, file.opsLimit, file.memLimit))
        return refuse<SecretKey>("the password could not be applied (out of memory?)");
    SecretKey key;
    std::copy_n(opened.begin(), key.id.size(), key.id.begin());
    std::copy_n(opened.begin() + 8, key.key.size(), key.key.begin());
    std::array<std::uint8_t, 32> stored{};
    std::copy_n(opened.begin() + 72, stored.size(), stored.begin());
    // The opened bytes are wiped once copied out.
    sodium_memzero(opened.data(), opened.size());
    // An unencrypted key written by the minisign tool carries no checksum.
    const bool noChecksum =
        !file.encrypted && std::all_of(stored.begin(), stored.end(), [](auto b) { return b == 0; });
    if (!noChecksum && sodium_memcmp(stored.data(), secretKeyChecksum(key.id, key.key).data(),
                                     stored.size()) != 0)
        return refuse<SecretKey>(file.encrypted ? "wrong password for this secret key"
                                                : "the secret key's checksum does not match");
    // The secret key carries its public half; it must be the one the seed
    // gives, or signatures would not verify.
    std::array<std::uint8_t, 32> derived{};
    // `derived` is the public half stored in bytes 32-63; crypto_sign_seed_keypair regenerates the
    // pair from the first 32 bytes, the seed, and the two public halves must agree.
    crypto_sign_ed25519_sk_to_pk(derived.data(), key.key.data());
    std::array<std::uint8_t, 64> fromSeed{};
    std::array<std::uint8_t, 32> publicFromSeed{};
    crypto_sign_seed_keypair(publicFromSeed.data(), fromSeed.data(), key.key.data());
    const bool consistent = publicFromSeed == derived;
    sodium_memzero(fromSeed.data(), fromSeed.size());
    if (!consistent)
        return refuse<SecretKey>("the secret key's two halves do not belong together");
    return accept(key);
}

// Seals id, key and checksum at the offsets unlockSecretKey reads; without a password the salt,
// limits and KDF bytes stay zero, as an unencrypted file is read. Plain buffers are wiped before
// returning; nothing is returned if scrypt fails.
std::optional<std::string> secretKeyFile(const SecretKey& key, std::string_view password) {
    initialise();
    SecretKeyFile file;
    file.encrypted = !password.empty();
    std::copy(key.id.begin(), key.id.end(), file.sealed.begin());
    std::copy(key.key.begin(), key.key.end(), file.sealed.begin() + 8);
    const auto checksum = secretKeyChecksum(key.id, key.key);
    std::copy(checksum.begin(), checksum.end(), file.sealed.begin() + 72);
    if (file.encrypted) {
        randombytes_buf(file.salt.data(), file.salt.size());
        file.opsLimit = kOpsLimit;
        file.memLimit = kMemLimit;
        if (!applyPasswordStream(file.sealed, password, file.salt, file.opsLimit, file.memLimit))
            return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(kSecretKeyBytes, 0);
    bytes[0] = 'E';
    bytes[1] = 'd';
    bytes[2] = file.encrypted ? 'S' : 0;
    bytes[3] = file.encrypted ? 'c' : 0;
    bytes[4] = 'B';
    bytes[5] = '2';
    std::copy(file.salt.begin(), file.salt.end(), bytes.begin() + 6);
    writeLittleEndian(bytes.data() + 38, file.opsLimit);
    writeLittleEndian(bytes.data() + 46, file.memLimit);
    std::copy(file.sealed.begin(), file.sealed.end(), bytes.begin() + 54);
    std::string text = std::string(kUntrustedPrefix) +
                       (file.encrypted ? "minisign encrypted secret key" : "minisign secret key") +
                       "\n" + encodeBase64(bytes) + "\n";
    sodium_memzero(bytes.data(), bytes.size());
    sodium_memzero(file.sealed.data(), file.sealed.size());
    return text;
}

SecretKey generateSecretKey() {
    initialise();
    SecretKey key;
    std::array<std::uint8_t, 32> publicKey{};
    // The separate public half is discarded: libsodium's 64-byte secret key already ends with it.
    crypto_sign_keypair(publicKey.data(), key.key.data());
    // The key id is eight random bytes, not derived from the key.
    randombytes_buf(key.id.data(), key.id.size());
    return key;
}

PublicKey publicKeyOf(const SecretKey& key) {
    initialise();
    PublicKey publicKey;
    publicKey.id = key.id;
    // Reads the public half back out of the 64-byte secret key.
    crypto_sign_ed25519_sk_to_pk(publicKey.key.data(), key.key.data());
    return publicKey;
}

std::optional<Signature> sign(std::span<const std::uint8_t> message, const SecretKey& key,
                              std::string_view trustedComment, std::string_view untrustedComment,
                              Algorithm algorithm) {
    initialise();
    // Multi-line comments would break the four-line file layout that parseSignature requires.
    if (!isOneLine(trustedComment) || !isOneLine(untrustedComment))
        return std::nullopt;
    Signature signature;
    signature.algorithm = algorithm;
    signature.keyId = key.id;
    const std::vector<std::uint8_t> covered = signedBytes(message, algorithm);
    crypto_sign_detached(signature.signature.data(), nullptr, covered.data(), covered.size(),
                         key.key.data());
    signature.trustedComment = std::string(trustedComment);
    signature.untrustedComment = std::string(untrustedComment);
    // The global signature is made after the main one because it covers those signature bytes.
    const std::vector<std::uint8_t> global = globalMessage(signature.signature, trustedComment);
    crypto_sign_detached(signature.globalSignature.data(), nullptr, global.data(), global.size(),
                         key.key.data());
    return signature;
}

Verification verify(std::span<const std::uint8_t> message, const Signature& signature,
                    std::span<const PublicKey> keys) {
    initialise();
    Verification result;
    // Only the first key with a matching id is tried; a later key with the same id is never
    // checked.
    const auto key = std::find_if(keys.begin(), keys.end(), [&](const PublicKey& candidate) {
        return candidate.id == signature.keyId;
    });
    if (key == keys.end()) {
        result.error = "the signature was made with key " + keyIdText(signature.keyId) +
                       ", which is not a trusted key";
        return result;
    }
    const std::vector<std::uint8_t> covered = signedBytes(message, signature.algorithm);
    if (crypto_sign_verify_detached(signature.signature.data(), covered.data(), covered.size(),
                                    key->key.data()) != 0) {
        result.error = "the signature of key " + keyIdText(key->id) + " does not match the file";
        return result;
    }
    const std::vector<std::uint8_t> global =
        globalMessage(signature.signature, signature.trustedComment);
    // Both signatures must verify; a file signed correctly but with an altered trusted comment
    // fails here.
    if (crypto_sign_verify_detached(signature.globalSignature.data(), global.data(), global.size(),
                                    key->key.data()) != 0) {
        result.error = "the trusted comment was not signed by key " + keyIdText(key->id);
        return result;
    }
    result.ok = true;
    result.key = *key;
    return result;
}

TrustedComment readTrustedComment(std::string_view comment) {
    TrustedComment fields;
    const auto unusable = [] {
        TrustedComment none;
        none.valid = false;
        return none;
    };
    // Splits at tabs: "timestamp:1700000000\tfile:a.fir\thashed" sets timestamp 1700000000 and
    // file "a.fir" and ignores "hashed". An empty comment is one empty field, leaving both unset
    // and the result valid.
    while (true) {
        const std::size_t end = comment.find('\t');
        const std::string_view field = comment.substr(0, end);
        if (startsWith(field, "timestamp:")) {
            if (fields.timestamp)
                return unusable();
            // Digits after the 10-character "timestamp:" prefix, read by text::parseUnsigned in
            // base 10; text it refuses makes the whole comment unusable.
            const auto value = text::parseUnsigned(field.substr(10), 10);
            if (!value)
                return unusable();
            fields.timestamp = *value;
        } else if (startsWith(field, "file:")) {
            if (fields.file)
                return unusable();
            fields.file = std::string(field.substr(5));
        }
        if (end == std::string_view::npos)
            break;
        comment.remove_prefix(end + 1);
    }
    return fields;
}

std::string trustedCommentFor(std::uint64_t timestamp, std::string_view fileName,
                              Algorithm algorithm) {
    // Example: timestamp 1700000000, "a.fir" and Prehashed give
    // "timestamp:1700000000\tfile:a.fir\thashed", which readTrustedComment reads back.
    std::string comment = "timestamp:" + std::to_string(timestamp) + "\tfile:" +
                          std::string(fileName);
    if (algorithm == Algorithm::Prehashed)
        comment += "\thashed";
    return comment;
}

} // namespace vornix::signing
