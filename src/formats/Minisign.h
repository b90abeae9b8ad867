#pragma once

// Ed25519 signatures in the minisign formats: public keys, secret keys and
// signature files, read and written exactly as the minisign tool does, so a
// vendor can sign with either that tool or vornix-fwtool and anyone can check
// a release with either.
//
// The cryptography is libsodium's; this file only reads and writes the
// formats around it. Every reader takes text from outside (Info.json, a file
// from the server, a key file), so each one is capped, strict about the
// Base64 it decodes and about lengths, and never throws.
//
//   public key     "untrusted comment: ..." line (optional here), then
//                  Base64 of "Ed" | key id (8) | Ed25519 public key (32)
//   signature      "untrusted comment: ..." line, Base64 of algorithm (2) |
//                  key id (8) | signature (64), "trusted comment: ..." line,
//                  Base64 of the global signature (64) over signature |
//                  trusted comment
//   algorithm      "Ed": the signature is over the file's bytes (legacy);
//                  "ED": over the file's BLAKE2b-512 hash (prehashed)
//   secret key     "untrusted comment: ..." line, then Base64 of "Ed" |
//                  KDF ("Sc" scrypt or two zero bytes) | "B2" | salt (32) |
//                  opslimit (8, LE) | memlimit (8, LE) | key id (8) |
//                  secret key (64) | BLAKE2b-256 checksum (32), the last three
//                  XORed with the scrypt stream of the password when the KDF
//                  is "Sc"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vornix::signing {

using KeyId = std::array<std::uint8_t, 8>;

// Longest key or signature file read; real ones are a few hundred bytes.
inline constexpr std::size_t kMaxKeyFileBytes = 4096;
inline constexpr std::size_t kMaxSignatureFileBytes = 4096;

enum class Algorithm {
    Legacy,    // "Ed"
    Prehashed, // "ED"
};

struct PublicKey {
    KeyId id{};
    std::array<std::uint8_t, 32> key{};
};

struct SecretKey {
    KeyId id{};
    std::array<std::uint8_t, 64> key{}; // libsodium's form: seed | public key
};

struct Signature {
    Algorithm algorithm = Algorithm::Prehashed;
    KeyId keyId{};
    std::array<std::uint8_t, 64> signature{};
    std::string untrustedComment;
    std::string trustedComment;
    std::array<std::uint8_t, 64> globalSignature{};
};

// A secret key file as stored, possibly still locked by a password.
struct SecretKeyFile {
    bool encrypted = false;
    std::array<std::uint8_t, 32> salt{};
    std::uint64_t opsLimit = 0;
    std::uint64_t memLimit = 0;
    std::array<std::uint8_t, 104> sealed{}; // key id | secret key | checksum
};

// Either a value or why there is none.
template <typename T>
struct Parsed {
    std::optional<T> value;
    std::string error;
    explicit operator bool() const { return value.has_value(); }
};

// The key id as minisign prints it: 16 upper-case hex digits, most
// significant byte first (the bytes are stored little-endian).
std::string keyIdText(const KeyId& id);

// A public key: the Base64 line alone (as `minisign -P` takes it) or a whole
// .pub file. Blanks around the line are ignored.
Parsed<PublicKey> parsePublicKey(std::string_view text);

// The Base64 line of a public key, and the whole .pub file.
std::string publicKeyBase64(const PublicKey& key);
std::string publicKeyFile(const PublicKey& key);

// A .minisig file. Lines end in "\n" or "\r\n"; the file may end without a
// line break. Anything after the fourth line is refused.
Parsed<Signature> parseSignature(std::string_view text);

// The .minisig text of a signature, as the minisign tool writes it.
std::string signatureFile(const Signature& signature);

// A secret key file; the key is taken out with unlockSecretKey().
Parsed<SecretKeyFile> parseSecretKeyFile(std::string_view text);
// The key of an unencrypted file (the password is ignored) or of an
// encrypted one with the right password. The scrypt work factors come from
// the file; ones far beyond what the minisign tool writes are refused, so a
// hostile file cannot take the machine's memory.
Parsed<SecretKey> unlockSecretKey(const SecretKeyFile& file, std::string_view password);
// The secret key file for a key, encrypted with the password unless it is
// empty. Encryption uses the minisign tool's own work factors (1 GiB of
// memory); nothing when that memory cannot be had.
std::optional<std::string> secretKeyFile(const SecretKey& key, std::string_view password);

// A new key pair from the system's random source.
SecretKey generateSecretKey();
PublicKey publicKeyOf(const SecretKey& key);

// Signs `message`; nothing when a comment is not one line.
std::optional<Signature> sign(std::span<const std::uint8_t> message, const SecretKey& key,
               std::string_view trustedComment, std::string_view untrustedComment,
               Algorithm algorithm = Algorithm::Prehashed);

struct Verification {
    bool ok = false;
    std::string error; // why not, naming the key where that helps
    std::optional<PublicKey> key;
};

// True when a key of `keys` with the signature's key id made both the
// signature over `message` and the global signature over the trusted comment.
Verification verify(std::span<const std::uint8_t> message, const Signature& signature,
                    std::span<const PublicKey> keys);

// The fields of a trusted comment as the minisign tool writes it:
// "timestamp:1700000000<TAB>file:name.fir<TAB>hashed". Unknown fields are
// ignored; a field given twice makes the comment unusable (nothing is read).
struct TrustedComment {
    std::optional<std::uint64_t> timestamp;
    std::optional<std::string> file;
    bool valid = true;
};
TrustedComment readTrustedComment(std::string_view comment);
// The comment the minisign tool would write for a file signed at `timestamp`.
std::string trustedCommentFor(std::uint64_t timestamp, std::string_view fileName,
                              Algorithm algorithm);

} // namespace vornix::signing
