// The signature formats against the minisign tool: fixtures it made (in
// data/signing, see the README there) and, where it is installed, live runs
// of it in both directions.

#include "MissingTool.h"
#include "RunProcess.h"
#include "TempDir.h"
#include "formats/Minisign.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using namespace vornix::signing;
using vornix::testing::runProcess;
using vornix::testing::TempDir;

// Reads in binary mode so carriage returns reach the parsers exactly as stored; a file that cannot
// be opened yields an empty string, not an exception.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The directory macro must expand to a string literal, since it is joined to "/signing/" by
// literal concatenation before the name is appended.
std::string fixture(const std::string& name) {
    return readText(VORNIX_TEST_DATA_DIR "/signing/" + name);
}

// Copies each character into a byte, giving the message form that sign and verify take.
std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
// void; on failure a default key is returned, so the calling test fails further on instead of
// stopping here.
PublicKey publicKey(const std::string& file) {
    const auto parsed = parsePublicKey(fixture(file));
    EXPECT_TRUE(parsed) << file << ": " << parsed.error;
    return parsed.value.value_or(PublicKey{});
}

// Parsing and unlocking are separate steps, and each failure is reported with the file name; the
// empty default password suits the unencrypted fixtures.
SecretKey secretKey(const std::string& file, std::string_view password = {}) {
    const auto keyFile = parseSecretKeyFile(fixture(file));
    EXPECT_TRUE(keyFile) << file << ": " << keyFile.error;
    const auto key = unlockSecretKey(keyFile.value.value_or(SecretKeyFile{}), password);
    EXPECT_TRUE(key) << file << ": " << key.error;
    return key.value.value_or(SecretKey{});
}

Signature signature(const std::string& file) {
    const auto parsed = parseSignature(fixture(file));
    EXPECT_TRUE(parsed) << file << ": " << parsed.error;
    return parsed.value.value_or(Signature{});
}

// Both fixtures sign the same text with the same vendor key and differ only in form, so one loop
// checks that the form is detected, the key id is read, the signature verifies and the trusted
// comment yields its timestamp and file.
TEST(MinisignTest, SignaturesOfTheMinisignToolVerifyInBothForms) {
    const PublicKey vendor = publicKey("vendor.pub");
    const std::vector<std::uint8_t> message = bytes(fixture("release.txt"));
    for (const auto& [file, algorithm] :
         {std::pair{"release.txt.minisig", Algorithm::Prehashed},
          std::pair{"release.txt.legacy.minisig", Algorithm::Legacy}}) {
        SCOPED_TRACE(file);
        const Signature s = signature(file);
        EXPECT_EQ(s.algorithm, algorithm);
        EXPECT_EQ(s.keyId, vendor.id);
        // A one-element span over the local key stands in for a key list without building a
        // vector.
        const Verification v = verify(message, s, std::span(&vendor, 1));
        EXPECT_TRUE(v.ok) << v.error;
        const TrustedComment comment = readTrustedComment(s.trustedComment);
        EXPECT_TRUE(comment.valid);
        EXPECT_EQ(comment.file, "release.txt");
        EXPECT_EQ(comment.timestamp, 1797000000u);
    }
}

TEST(MinisignTest, RefusesWhatTheKeysDidNotSign) {
    const PublicKey vendor = publicKey("vendor.pub");
    const PublicKey other = publicKey("other.pub");
    const std::vector<std::uint8_t> message = bytes(fixture("release.txt"));
    std::vector<std::uint8_t> changed = message;
    // Flips the low bit of the fourth byte, so the fixture must be at least four bytes long.
    changed[3] ^= 0x01;
    Signature reCommented = signature("release.txt.minisig");
    // The file signature itself is untouched, so this case reaches the check of the global
    // signature over the signature and its trusted comment.
    reCommented.trustedComment = "timestamp:1797000000\tfile:other.txt\thashed";
    Signature wrongBits = signature("release.txt.minisig");
    // Flips the top bit of one signature byte; the key id is unchanged, so the vendor key is found
    // and the signature check itself must fail.
    wrongBits.signature[10] ^= 0x80;

    struct Case {
        const char* what;
        std::vector<std::uint8_t> message;
        Signature signature;
        std::vector<PublicKey> keys;
        const char* error;
    };
    // Each case must fail, and its error must contain the given fragment; matching a fragment lets
    // the full message add context without breaking the test.
    const Case cases[] = {
        {"one byte changed", changed, signature("release.txt.minisig"), {vendor},
         "does not match the file"},
        {"one byte changed, legacy", changed, signature("release.txt.legacy.minisig"), {vendor},
         "does not match the file"},
        {"another key", message, signature("release.txt.minisig"), {other},
         "which is not a trusted key"},
        {"no key", message, signature("release.txt.minisig"), {}, "which is not a trusted key"},
        {"trusted comment changed", message, reCommented, {vendor},
         "trusted comment was not signed"},
        {"signature bits changed", message, wrongBits, {vendor}, "does not match the file"},
        // Same key id, another key: the id picks the key, the key decides.
        {"key id of vendor, key of other", message, signature("release.txt.minisig"),
         {PublicKey{vendor.id, other.key}}, "does not match the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Verification v = verify(c.message, c.signature, c.keys);
        EXPECT_FALSE(v.ok);
        EXPECT_NE(v.error.find(c.error), std::string::npos) << v.error;
    }
}

// The vendor key is placed second, so a match has to be found by key id rather than by taking the
// first key.
TEST(MinisignTest, EitherOfTwoKeysVerifiesWhatItSigned) {
    const std::vector<PublicKey> keys = {publicKey("other.pub"), publicKey("vendor.pub")};
    const std::vector<std::uint8_t> message = bytes("release");
    for (const char* file : {"vendor.key", "other.key"}) {
        SCOPED_TRACE(file);
        const SecretKey key = secretKey(file);
        // The third argument is the trusted comment and the fourth the untrusted one, as the later
        // calls show.
        const auto s = sign(message, key, "file:x", "test");
        ASSERT_TRUE(s);
        const Verification v = verify(message, *s, keys);
        EXPECT_TRUE(v.ok) << v.error;
        // The key reported by verify must be the signer's, proving the right one of the two was
        // picked.
        EXPECT_EQ(v.key->id, key.id);
    }
}

TEST(MinisignTest, MalformedKeysAndSignaturesAreRefused) {
    const std::string good = fixture("release.txt.minisig");
    // Reads n + 1 lines and keeps the last, so line(0) is the first line; getline drops the
    // newline.
    const auto line = [&](int n) {
        std::istringstream in(good);
        std::string l;
        for (int i = 0; i <= n; ++i)
            std::getline(in, l);
        return l;
    };
    // The four lines of a signature file are the untrusted comment, the Base64 signature, the
    // trusted comment and the Base64 global signature.
    const std::string l0 = line(0), l1 = line(1), l2 = line(2), l3 = line(3);
    std::string badAlgorithm = l1;
    badAlgorithm.replace(0, 3, "RXX"); // "Ex" is neither "Ed" nor "ED"
    // Each text below must be refused with a non-empty error. In the short and long cases four
    // Base64 characters are three bytes. The 64-byte global signature is 88 Base64 characters
    // ending in "==", so keeping 86 drops only the padding.
    const std::string signatures[] = {
        "",
        l0 + "\n" + l1 + "\n" + l2 + "\n",                      // three lines
        l0 + "\n" + l1 + "\n" + l2 + "\n" + l3 + "\nmore\n",     // five lines
        "comment\n" + l1 + "\n" + l2 + "\n" + l3 + "\n",         // no untrusted prefix
        l0 + "\n" + l1 + "\n" + "comment\n" + l3 + "\n",         // no trusted prefix
        l0 + "\n" + l1.substr(0, l1.size() - 4) + "\n" + l2 + "\n" + l3 + "\n", // short
        l0 + "\n" + l1 + "AAAA\n" + l2 + "\n" + l3 + "\n",       // long
        l0 + "\n" + l1 + "\n" + l2 + "\n" + l3.substr(0, 86) + "\n", // no padding
        l0 + "\n" + badAlgorithm + "\n" + l2 + "\n" + l3 + "\n",
        l0 + "\n" + " " + l1 + "\n" + l2 + "\n" + l3 + "\n", // blank inside
        std::string(kMaxSignatureFileBytes + 1, 'a'),
        // Comments are one line each: no carriage return beyond the line
        // end's one, no NUL byte.
        l0 + "\n" + l1 + "\n" + l2 + "\r\r\n" + l3 + "\n",
        l0 + "\r\r\n" + l1 + "\n" + l2 + "\n" + l3 + "\n",
        l0 + "\n" + l1 + "\n" + l2 + std::string(1, '\0') + "x\n" + l3 + "\n",
    };
    for (const std::string& text : signatures) {
        SCOPED_TRACE(text);
        const auto parsed = parseSignature(text);
        EXPECT_FALSE(parsed);
        EXPECT_FALSE(parsed.error.empty());
    }
    // Bytes above 0x7F are not Base64, wherever they stand.
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        std::string signatureLine = l1, globalLine = l3;
        signatureLine[20] = static_cast<char>(byte);
        globalLine[20] = static_cast<char>(byte);
        EXPECT_FALSE(parseSignature(l0 + "\n" + signatureLine + "\n" + l2 + "\n" + l3 + "\n"))
            << byte;
        EXPECT_FALSE(parseSignature(l0 + "\n" + l1 + "\n" + l2 + "\n" + globalLine + "\n"))
            << byte;
    }
    // Line ends in either form, and none after the last line, are fine.
    EXPECT_TRUE(parseSignature(l0 + "\r\n" + l1 + "\r\n" + l2 + "\r\n" + l3));

    const std::string pub = fixture("vendor.pub");
    // Takes the key line after the comment: two algorithm bytes, an eight-byte id and a 32-byte
    // key make 42 bytes, which is 56 Base64 characters with no padding.
    const std::string keyLine = pub.substr(pub.find('\n') + 1, 56);
    EXPECT_TRUE(parsePublicKey(keyLine));
    // A bare key line is accepted, as is one with surrounding whitespace.
    EXPECT_TRUE(parsePublicKey("  " + keyLine + "\n"));
    // 52 characters decode to 39 bytes and the extra "AAAA" gives 45, so both sizes are wrong; a
    // second key line, an oversized file and a high byte must each be refused too.
    const std::string keys[] = {
        "",
        keyLine.substr(0, 52),
        keyLine + "AAAA",
        "untrusted comment: x\n" + keyLine + "\n" + keyLine,
        "RUQ" + keyLine.substr(3), // "ED" in place of "Ed"
        std::string(kMaxKeyFileBytes + 1, 'A'),
        keyLine.substr(0, 20) + "\xa8" + keyLine.substr(21),
    };
    for (const std::string& text : keys) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parsePublicKey(text));
    }
    // A public key file must not be taken for a secret key file.
    EXPECT_FALSE(parseSecretKeyFile(pub));
}

TEST(MinisignTest, TrustedCommentFields) {
    struct Case {
        const char* comment;
        bool valid;
        std::optional<std::uint64_t> timestamp;
        std::optional<std::string> file;
    };
    // A comment without known fields is valid with both fields empty. Non-digits, an empty value,
    // a repeated field or 20 nines (above the 64-bit maximum of about 1.8e19) make the comment
    // invalid, and then neither field is reported.
    const Case cases[] = {
        {"timestamp:1797000000\tfile:a.fir\thashed", true, 1797000000u, "a.fir"},
        {"file:a b.fir", true, std::nullopt, "a b.fir"},
        {"custom comment", true, std::nullopt, std::nullopt},
        {"timestamp:12x\tfile:a.fir", false, std::nullopt, std::nullopt},
        {"timestamp:\tfile:a.fir", false, std::nullopt, std::nullopt},
        {"file:a.fir\tfile:b.fir", false, std::nullopt, std::nullopt},
        {"timestamp:1\ttimestamp:2", false, std::nullopt, std::nullopt},
        {"timestamp:99999999999999999999", false, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comment);
        const TrustedComment fields = readTrustedComment(c.comment);
        EXPECT_EQ(fields.valid, c.valid);
        EXPECT_EQ(fields.timestamp, c.timestamp);
        EXPECT_EQ(fields.file, c.file);
    }
    // Only the prehashed form gets the trailing "hashed" field, matching the fixture's comment.
    EXPECT_EQ(trustedCommentFor(5, "a.fir", Algorithm::Prehashed), "timestamp:5\tfile:a.fir\thashed");
    EXPECT_EQ(trustedCommentFor(5, "a.fir", Algorithm::Legacy), "timestamp:5\tfile:a.fir");
}

TEST(MinisignTest, FilesWrittenHereReadBackTheSame) {
    const SecretKey key = generateSecretKey();
    const PublicKey pub = publicKeyOf(key);
    const auto readPub = parsePublicKey(publicKeyFile(pub));
    ASSERT_TRUE(readPub);
    EXPECT_EQ(readPub.value->id, pub.id);
    EXPECT_EQ(readPub.value->key, pub.key);
    // "untrusted comment: minisign public key " is 39 characters, so the 40th must be the first
    // character of the key id text.
    EXPECT_EQ(publicKeyFile(pub).substr(0, 40),
              "untrusted comment: minisign public key " + keyIdText(pub.id).substr(0, 1));

    const auto s = sign(bytes("payload"), key, "timestamp:1\tfile:p", "from a test");
    ASSERT_TRUE(s);
    const auto again = parseSignature(signatureFile(*s));
    ASSERT_TRUE(again) << again.error;
    // Writing the parsed signature again must give the same text, so parsing keeps every field
    // that writing needs.
    EXPECT_EQ(signatureFile(*again.value), signatureFile(*s));
    EXPECT_TRUE(verify(bytes("payload"), *again.value, std::span(&pub, 1)).ok);

    // An empty password must produce an unencrypted key file that unlocks with an empty password
    // to the same key and id.
    const auto keyFile = parseSecretKeyFile(*secretKeyFile(key, ""));
    ASSERT_TRUE(keyFile);
    EXPECT_FALSE(keyFile.value->encrypted);
    const auto unlocked = unlockSecretKey(*keyFile.value, "");
    ASSERT_TRUE(unlocked) << unlocked.error;
    EXPECT_EQ(unlocked.value->key, key.key);
    EXPECT_EQ(unlocked.value->id, key.id);

    // A trusted comment holding a newline would not fit on its single line of the signature file,
    // so signing must fail.
    EXPECT_FALSE(sign(bytes("payload"), key, "two\nlines", ""));
}

TEST(MinisignTest, PasswordProtectedKeysOfTheMinisignTool) {
    // scrypt with the tool's work factors: about a second and 1 GiB each.
    const auto file = parseSecretKeyFile(fixture("locked.key"));
    ASSERT_TRUE(file) << file.error;
    EXPECT_TRUE(file.value->encrypted);
    const auto wrong = unlockSecretKey(*file.value, "not the password");
    EXPECT_FALSE(wrong);
    // A wrong password is reported with this exact message, not a generic parse error.
    EXPECT_EQ(wrong.error, "wrong password for this secret key");
    const auto key = unlockSecretKey(*file.value, "pw");
    ASSERT_TRUE(key) << key.error;
    const PublicKey locked = publicKey("locked.pub");
    // The unlocked key must derive the same public key and id as the tool's public key fixture.
    EXPECT_EQ(publicKeyOf(*key.value).key, locked.key);
    EXPECT_EQ(key.value->id, locked.id);
}

// Live runs of the tool, both ways, both forms.
TEST(MinisignTest, InteroperatesWithTheMinisignTool) {
    // In the test body: the skip returns from the test only from here.
    if (!vornix::testing::haveProgram("minisign"))
        VORNIX_SKIP_FOR_MISSING_TOOL("minisign");
    // dir.write returns the path of the file it wrote, and those paths are passed straight to the
    // tool.
    TempDir dir;
    const std::string message = dir.write("FirmwareLists.txt", "P1,1.0,2015/01/20\n");

    // Signed here, verified by the tool: prehashed (-H requires that form)
    // and legacy.
    const SecretKey key = generateSecretKey();
    const std::string pub = dir.write("here.pub", publicKeyFile(publicKeyOf(key)));
    // The timestamp and file name come from trustedCommentFor, and the tool's output must show the
    // file field, proving it read the trusted comment.
    for (const Algorithm algorithm : {Algorithm::Prehashed, Algorithm::Legacy}) {
        const auto s = sign(bytes("P1,1.0,2015/01/20\n"), key,
                            trustedCommentFor(1797000000, "FirmwareLists.txt", algorithm),
                            "signature from vornix-fwtool", algorithm);
        ASSERT_TRUE(s);
        const std::string sig = dir.write("here.minisig", signatureFile(*s));
        // Runs the tool through env so it is found on the search path.
        std::vector<std::string> argv = {"/usr/bin/env", "minisign", "-V", "-p", pub, "-x", sig, "-m", message};
        if (algorithm == Algorithm::Prehashed)
            argv.push_back("-H");
        const auto run = runProcess(argv);
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("file:FirmwareLists.txt"), std::string::npos) << run.out;
    }

    // A key file written here signs with the tool.
    const std::string seckey = dir.write("here.key", *secretKeyFile(key, ""));
    // Signing with a key file written here checks that the tool accepts its layout; the signature
    // written is overwritten by the loop below.
    auto run = runProcess({"/usr/bin/env", "minisign", "-S", "-W", "-s", seckey, "-m", message, "-x",
                           dir.file("tool.minisig")});
    ASSERT_EQ(run.exitCode, 0) << run.err;

    // Signed by the tool with its own key, verified here: the default
    // (prehashed) and -l (legacy).
    run = runProcess({"/usr/bin/env", "minisign", "-G", "-W", "-p", dir.file("tool.pub"), "-s",
                      dir.file("tool.key")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto toolPub = parsePublicKey(readText(dir.file("tool.pub")));
    ASSERT_TRUE(toolPub) << toolPub.error;
    // Each pass overwrites the same signature file, first in the default prehashed form, then with
    // -l in the legacy form, and the form detected here must match.
    for (const bool legacy : {false, true}) {
        std::vector<std::string> argv = {"/usr/bin/env", "minisign", "-S", "-s", dir.file("tool.key"), "-m",
                                         message, "-x", dir.file("tool.minisig")};
        if (legacy)
            argv.push_back("-l");
        run = runProcess(argv);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const auto s = parseSignature(readText(dir.file("tool.minisig")));
        ASSERT_TRUE(s) << s.error;
        EXPECT_EQ(s.value->algorithm, legacy ? Algorithm::Legacy : Algorithm::Prehashed);
        // Verification uses only the tool's public key, so a pass means this code's check agrees
        // with the tool's signature.
        EXPECT_TRUE(verify(bytes("P1,1.0,2015/01/20\n"), *s.value, std::span(&*toolPub.value, 1)).ok);
        EXPECT_EQ(readTrustedComment(s.value->trustedComment).file, "FirmwareLists.txt");
    }

    // The tool's unencrypted key file signs here.
    const auto toolSecret = parseSecretKeyFile(readText(dir.file("tool.key")));
    ASSERT_TRUE(toolSecret) << toolSecret.error;
    // The tool's unencrypted key unlocks with an empty password, and the public key derived from
    // it must equal the one the tool wrote.
    const auto unlocked = unlockSecretKey(*toolSecret.value, "");
    ASSERT_TRUE(unlocked) << unlocked.error;
    EXPECT_EQ(publicKeyOf(*unlocked.value).key, toolPub.value->key);
}

} // namespace
