#include "SigningCommands.h"

#include "CommandLine.h"
#include "FormatCommands.h"
#include "Password.h"
#include "StagedFile.h"
#include "formats/FirmwareCatalogue.h"
#include "formats/FirmwareContainer.h"
#include "formats/IntelHexRecords.h"
#include "formats/Minisign.h"
#include "formats/RegularFile.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vornix::fwtool {

namespace {

using signing::Algorithm;

constexpr const char* kCatalogueName = "FirmwareLists.txt";
constexpr const char* kSignatureSuffix = ".minisig";
constexpr const char* kUntrustedComment = "signature from vornix-fwtool secret key";

// Longest web name: the release's signature file and its temporary name
// must stay within a file name's 255 bytes.
constexpr std::size_t kMaxWebNameBytes = 200;

constexpr const char* kKeygenUsage =
    "usage: vornix-fwtool keygen -p PUBFILE -s SECFILE [--no-password] [--force]\n"
    "Makes a new key pair for signing releases and the catalogue, in the formats of\n"
    "the minisign tool (minisign -S -s SECFILE and minisign -V -p PUBFILE use them).\n"
    "The secret key is encrypted with a password: typed twice at the terminal, or\n"
    "the first line of stdin when stdin is not a terminal. --no-password leaves it\n"
    "unencrypted. SECFILE is created readable by its owner only. Existing files are\n"
    "kept unless --force is given. Prints the public key line that goes into\n"
    "Info.json's \"FirmwareSigningKeys\".\n";

constexpr const char* kPublishUsage =
    "usage: vornix-fwtool publish IN.hex --product NAME --web-name WEB --version VER\n"
    "                             --date D/M/YYYY --to DIR [--sign SECFILE]\n"
    "Packs IN.hex as pack does and publishes it in DIR, the folder the firmware\n"
    "server serves as /Firmware/: DIR/WEB_VER.fir, and its row \"WEB,VER,YYYY/MM/DD\"\n"
    "in DIR/FirmwareLists.txt (made when missing; a row of the same WEB and VER is\n"
    "replaced, every other line kept as it is). With --sign the release and the\n"
    "catalogue are signed with the secret key (WEB_VER.fir.minisig,\n"
    "FirmwareLists.txt.minisig); an encrypted key's password is asked as keygen asks\n"
    "it, once. A folder with a signed catalogue takes only signed releases.\n"
    "Each file is replaced whole, the release before the catalogue, so a server\n"
    "that mirrors DIR never offers a release that is not there. WEB takes at most\n"
    "200 bytes, VER at most 10, NAME at most 13; WEB and VER may not be \".\" or\n"
    "\"..\" nor hold \"/\", \",\" or control characters.\n"
    "Refused, with nothing written: IN.hex when it breaks the Intel HEX record\n"
    "rules the updater flashes by; a catalogue that is not UTF-8; WEB_VER.fir when\n"
    "another row of the catalogue names the same file (\"P\",\"1_2\" and \"P_1\",\"2\");\n"
    "a link, or anything but a regular file, at a name publish reads or replaces\n"
    "in DIR, and a catalogue or its signature with more than one name.\n";

int failed(const std::string& message) {
    std::fprintf(stderr, "vornix-fwtool: %s\n", message.c_str());
    return kExitFailed;
}

int refused(const std::string& message, const char* usageText) {
    std::fprintf(stderr, "vornix-fwtool: %s\n", message.c_str());
    return showUsage(usageText, false);
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool exists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

std::string directoryOf(const std::string& path) {
    const std::string parent = std::filesystem::path(path).parent_path().string();
    return parent.empty() ? "." : parent;
}

std::string fileNameOf(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

std::string inFolder(const std::string& dirPath, const std::string& name) {
    return dirPath.back() == '/' ? dirPath + name : dirPath + "/" + name;
}

// A small file read whole; nothing, with `error` saying why, when it cannot
// be read or is longer than `cap`. `missing` tells a file that is not there.
std::optional<std::string> readSmallFile(const std::string& path, std::size_t cap,
                                         std::string& error, bool* missing = nullptr) {
    const auto file = firmware::readRegularFile(path, cap);
    if (missing)
        *missing = file.errorNumber == ENOENT;
    if (!file.ok) {
        error = file.error;
        return std::nullopt;
    }
    return std::string(file.bytes.begin(), file.bytes.end());
}

// A file of the folder `dir` read whole, never through a link: publish
// signs what it reads, so a link planted at a name it reads (the catalogue
// pointing at the secret key) would put the link's target on the server.
// Only a regular file with one name counts; a second name (a hard link)
// could be any file of the same file system. The open does not wait for a
// FIFO's writer. Nothing, with `error` saying why, when the file cannot be
// read, is no such file or is longer than `cap`; `missing` tells a file
// that is not there.
std::optional<std::string> readFolderFile(const FileDescriptor& dir, const std::string& dirPath,
                                          const std::string& name, std::size_t cap,
                                          std::string& error, bool* missing = nullptr) {
    const std::string path = inFolder(dirPath, name);
    FileDescriptor file(
        ::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.isValid()) {
        if (missing)
            *missing = errno == ENOENT;
        error = path + ": " +
                (errno == ELOOP ? std::string("is a link; publish reads no file through a link")
                                : std::string(std::strerror(errno)));
        return std::nullopt;
    }
    struct stat info;
    if (::fstat(file.get(), &info) != 0) {
        error = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        error = path + ": not a regular file";
        return std::nullopt;
    }
    if (info.st_nlink != 1) {
        error = path + ": has " + std::to_string(info.st_nlink) +
                " names (hard links); publish reads only a file with one name, since another "
                "could be a file that must not be published. Copy it to a file of its own";
        return std::nullopt;
    }
    std::string text;
    char chunk[4096];
    while (true) {
        const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = path + ": " + std::strerror(errno);
            return std::nullopt;
        }
        if (got == 0)
            return text;
        text.append(chunk, static_cast<std::size_t>(got));
        if (text.size() > cap) {
            error = path + ": longer than " + std::to_string(cap) + " bytes";
            return std::nullopt;
        }
    }
}

// Why publish does not replace what is at `name` in the folder; empty when
// nothing is there or a regular file is. A link is refused rather than
// replaced: whatever put it there meant something else by that name.
std::string replaceProblem(const FileDescriptor& dir, const std::string& dirPath,
                           const std::string& name) {
    struct stat info;
    if (::fstatat(dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? std::string()
                               : inFolder(dirPath, name) + ": " + std::strerror(errno);
    if (S_ISLNK(info.st_mode))
        return inFolder(dirPath, name) + ": is a link; publish replaces only regular files";
    if (!S_ISREG(info.st_mode))
        return inFolder(dirPath, name) + ": not a regular file";
    return {};
}

// Writes a new file that must not exist yet, readable by its owner only when
// `mode` says so; removed again when it cannot be written whole.
bool writeNewFile(const std::string& path, std::string_view content, mode_t mode,
                  std::string& error) {
    FileDescriptor file(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file.isValid()) {
        error = path + ": " + std::strerror(errno) +
                (errno == EEXIST ? " (--force replaces it)" : "");
        return false;
    }
    int problem = file.writeAll(bytesOf(content));
    if (problem == 0 && ::fsync(file.get()) != 0)
        problem = errno;
    if (const int closed = file.close(); problem == 0)
        problem = closed;
    if (problem != 0) {
        ::unlink(path.c_str());
        error = path + ": " + std::strerror(problem);
        return false;
    }
    return true;
}

// Writes a key file: a new one, or with `replace` one that takes the place of
// what is there in one rename.
bool writeKeyFile(const std::string& path, std::string_view content, mode_t mode, bool replace,
                  std::string& error) {
    if (!replace)
        return writeNewFile(path, content, mode, error);
    const std::string dirPath = directoryOf(path);
    const FileDescriptor dir = openDirectory(dirPath, error);
    if (!dir.isValid())
        return false;
    auto staged = StagedFile::write(dir, dirPath, fileNameOf(path), bytesOf(content), mode, error);
    return staged && staged->commit(error);
}

} // namespace

int keygenCommand(int argc, char** argv) {
    const auto args = parseArguments(argc, argv, {"-p", "-s"}, {"--no-password", "--force"});
    if (!args || args->help)
        return showUsage(kKeygenUsage, args && args->help);
    const auto& o = args->options;
    if (!args->positional.empty() || !o.count("-p") || !o.count("-s"))
        return showUsage(kKeygenUsage, false);
    const std::string& publicPath = o.at("-p");
    const std::string& secretPath = o.at("-s");
    const bool force = args->flags.count("--force") > 0;
    std::error_code ignored;
    if (std::filesystem::weakly_canonical(publicPath, ignored) ==
        std::filesystem::weakly_canonical(secretPath, ignored))
        return refused("the public and the secret key need two files", kKeygenUsage);
    if (!force)
        for (const std::string* path : {&secretPath, &publicPath})
            if (exists(*path))
                return failed(*path + " exists; --force replaces it");

    std::optional<SecretText> password;
    if (!args->flags.count("--no-password")) {
        std::string error;
        password = readPassword("Password for the new secret key: ", true, error);
        if (!password)
            return failed(error);
        if (password->text().empty())
            return failed("the password is empty; --no-password makes a key without one");
    }

    const signing::SecretKey key = signing::generateSecretKey();
    const signing::PublicKey publicKey = signing::publicKeyOf(key);
    std::optional<std::string> secretText =
        signing::secretKeyFile(key, password ? password->text() : std::string_view());
    if (!secretText)
        return failed("the secret key cannot be encrypted: the password's key derivation "
                      "needs 1 GiB of memory");
    SecretText secretFile(std::move(*secretText));

    std::string error;
    if (!writeKeyFile(secretPath, secretFile.text(), 0600, force, error))
        return failed(error);
    const std::string line = signing::publicKeyBase64(publicKey);
    const bool publicWritten =
        writeKeyFile(publicPath, signing::publicKeyFile(publicKey), 0644, force, error);
    std::printf("Key id %s; its public key line:\n%s\n",
                signing::keyIdText(publicKey.id).c_str(), line.c_str());
    if (!publicWritten)
        return failed(error + " (the secret key is in " + secretPath + ")");
    std::printf("Public key: %s\nSecret key: %s (keep it private: it signs releases)\n"
                "Put the public key line into Info.json's \"FirmwareSigningKeys\".\n",
                publicPath.c_str(), secretPath.c_str());
    return kExitOk;
}

namespace {

// Why a web name or version cannot be part of a release's file name and of a
// catalogue row; empty when it can.
std::string nameProblem(const char* what, const std::string& name, std::size_t maxBytes) {
    if (name.empty())
        return std::string(what) + " is empty";
    if (name == "." || name == "..")
        return std::string(what) + " cannot be \"" + name + "\"";
    if (name.size() > maxBytes)
        return std::string(what) + " takes at most " + std::to_string(maxBytes) + " bytes";
    for (const char c : name) {
        if (c == '/' || c == ',')
            return std::string(what) + " may not hold \"" + c + "\"";
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return std::string(what) + " may not hold control characters";
    }
    // The updater reads a catalogue that is not UTF-8 as no catalogue at all.
    if (!firmware::isValidUtf8(name))
        return std::string(what) + " is not UTF-8 text";
    return {};
}

// The catalogue with the release's row: in place of the first row of the
// same web name and version (later ones of them are dropped), otherwise
// appended. Every other line stays as it is, line break included.
std::string catalogueWithRow(std::string_view catalogue, const std::string& webName,
                             const std::string& version, const std::string& row,
                             bool& replaced) {
    std::string result;
    result.reserve(catalogue.size() + row.size() + 2);
    replaced = false;
    while (!catalogue.empty()) {
        const std::size_t end = catalogue.find('\n');
        const std::string_view line = catalogue.substr(0, end);
        const std::string_view lineBreak =
            end == std::string_view::npos ? std::string_view() : catalogue.substr(end, 1);
        // The third field keeps a "\r" of a "\r\n" line end, as the updater
        // reads it; so does the row put in its place.
        const std::size_t firstComma = line.find(',');
        const std::size_t secondComma =
            firstComma == std::string_view::npos ? firstComma : line.find(',', firstComma + 1);
        const bool sameRelease =
            secondComma != std::string_view::npos &&
            line.find(',', secondComma + 1) == std::string_view::npos &&
            line.substr(0, firstComma) == webName &&
            line.substr(firstComma + 1, secondComma - firstComma - 1) == version;
        if (!sameRelease) {
            result.append(line);
            result.append(lineBreak);
        } else if (!replaced) {
            result.append(row);
            if (!line.empty() && line.back() == '\r')
                result += '\r';
            result.append(lineBreak);
            replaced = true;
        }
        catalogue.remove_prefix(end == std::string_view::npos ? catalogue.size() : end + 1);
    }
    if (!replaced) {
        if (!result.empty() && result.back() != '\n')
            result += '\n';
        result += row + "\n";
    }
    return result;
}

// The release file name of a catalogue row, as the server maps the
// updater's request for it.
std::string releaseFileName(std::string_view webName, std::string_view version) {
    return std::string(webName) + "_" + std::string(version) + ".fir";
}

// The web name and version ("WEB,VER") of a row of `catalogue` that is not
// this release but names the same release file ("P" and "1_2.0" and "P_1"
// and "2.0" both name P_1_2.0.fir); empty when no row does. Rows are read as
// the updater reads them: lines of exactly three fields.
std::string rowSharingFileName(std::string_view catalogue, const std::string& webName,
                               const std::string& version) {
    const std::string fileName = releaseFileName(webName, version);
    while (!catalogue.empty()) {
        const std::size_t end = catalogue.find('\n');
        const std::string_view line = catalogue.substr(0, end);
        catalogue.remove_prefix(end == std::string_view::npos ? catalogue.size() : end + 1);
        const std::size_t first = line.find(',');
        const std::size_t second =
            first == std::string_view::npos ? first : line.find(',', first + 1);
        if (second == std::string_view::npos || line.find(',', second + 1) != std::string_view::npos)
            continue;
        const std::string_view rowWeb = line.substr(0, first);
        const std::string_view rowVersion = line.substr(first + 1, second - first - 1);
        if ((rowWeb != webName || rowVersion != version) &&
            releaseFileName(rowWeb, rowVersion) == fileName)
            return std::string(line.substr(0, second));
    }
    return {};
}

// Why a payload cannot go out as a release: the updater reads it through the
// Intel HEX record rules and would refuse to flash it, while a signed release
// is kept as the saved copy and preferred to the shipped file. Empty when
// both routes take it.
std::string payloadProblem(const std::vector<std::uint8_t>& container) {
    const auto decoded = firmware::decodeContainer(container);
    if (!decoded)
        return "the packed container does not decode";
    const auto records = firmware::checkIntelHexText(std::string_view(
        reinterpret_cast<const char*>(decoded->payload.data()), decoded->payload.size()));
    if (records.fault() == firmware::IntelHexFault::None)
        return {};
    return records.faultText();
}

// The secret key of a file, asking for its password when it is encrypted.
std::optional<signing::SecretKey> loadSecretKey(const std::string& path, std::string& error) {
    const auto text = readSmallFile(path, signing::kMaxKeyFileBytes, error);
    if (!text)
        return std::nullopt;
    const auto file = signing::parseSecretKeyFile(*text);
    if (!file) {
        error = path + ": " + file.error;
        return std::nullopt;
    }
    std::optional<SecretText> password;
    if (file.value->encrypted) {
        password = readPassword("Password for the secret key: ", false, error);
        if (!password)
            return std::nullopt;
    }
    const auto key = signing::unlockSecretKey(*file.value, password ? password->text() : "");
    if (!key) {
        error = path + ": " + key.error;
        return std::nullopt;
    }
    return key.value;
}

// The timestamp of the catalogue signature in DIR, if there is one. Nothing,
// with `error` saying why, when one is there but cannot be read.
std::optional<std::optional<std::uint64_t>> previousTimestamp(const FileDescriptor& dir,
                                                              const std::string& dirPath,
                                                              const std::string& name,
                                                              std::string& error) {
    const std::string path = inFolder(dirPath, name);
    bool missing = false;
    const auto text =
        readFolderFile(dir, dirPath, name, signing::kMaxSignatureFileBytes, error, &missing);
    if (!text) {
        if (missing)
            return std::optional<std::uint64_t>();
        return std::nullopt;
    }
    const auto signature = signing::parseSignature(*text);
    const auto comment = signature ? signing::readTrustedComment(signature.value->trustedComment)
                                   : signing::TrustedComment{};
    if (!signature || !comment.valid || !comment.timestamp) {
        error = path + ": " + (signature ? "its trusted comment has no timestamp" : signature.error) +
                "; the new signature's timestamp must not be older than its. Remove the file "
                "to sign without it";
        return std::nullopt;
    }
    return comment.timestamp;
}

std::string signatureText(std::span<const std::uint8_t> content, const signing::SecretKey& key,
                          std::uint64_t timestamp, const std::string& fileName) {
    const auto signature =
        signing::sign(content, key,
                      signing::trustedCommentFor(timestamp, fileName, Algorithm::Prehashed),
                      kUntrustedComment, Algorithm::Prehashed);
    // The comments are one line each: file names hold no control characters.
    return signature ? signing::signatureFile(*signature) : std::string();
}

} // namespace

int publishCommand(int argc, char** argv) {
    const auto args = parseArguments(
        argc, argv, {"--product", "--web-name", "--version", "--date", "--to", "--sign"});
    if (!args || args->help)
        return showUsage(kPublishUsage, args && args->help);
    const auto& o = args->options;
    for (const char* required : {"--product", "--web-name", "--version", "--date", "--to"})
        if (!o.count(required))
            return showUsage(kPublishUsage, false);
    if (args->positional.size() != 1)
        return showUsage(kPublishUsage, false);
    const std::string& webName = o.at("--web-name");
    const std::string& version = o.at("--version");
    const std::string& dirPath = o.at("--to");
    for (const std::string& problem :
         {nameProblem("the web name", webName, kMaxWebNameBytes),
          nameProblem("the version", version, firmware::kVersionSize)})
        if (!problem.empty())
            return refused(problem, kPublishUsage);
    // The catalogue shows the date as a calendar date: D/M must be one.
    const auto date = parseContainerDate(o.at("--date"));
    if (date && !std::chrono::year_month_day(std::chrono::year(date->year),
                                             std::chrono::month(date->second),
                                             std::chrono::day(date->first))
                     .ok())
        return refused("the date " + o.at("--date") + " is not a day of the calendar (D/M/YYYY)",
                       kPublishUsage);
    const PackedContainer packed =
        packContainer(args->positional[0], o.at("--product"), version, o.at("--date"));
    if (packed.exitCode == kExitFailed)
        return failed(packed.error);
    if (packed.exitCode != kExitOk)
        return packed.error.empty() ? showUsage(kPublishUsage, false)
                                    : refused(packed.error, kPublishUsage);
    if (const std::string problem = payloadProblem(packed.bytes); !problem.empty())
        return failed(args->positional[0] + ": not an Intel HEX payload the updater can flash: " +
                      problem);

    std::string error;
    std::optional<signing::SecretKey> key;
    if (o.count("--sign")) {
        key = loadSecretKey(o.at("--sign"), error);
        if (!key)
            return failed(error);
    }

    if (!exists(dirPath)) {
        std::error_code made;
        std::filesystem::create_directories(dirPath, made);
        if (made)
            return failed(dirPath + ": " + made.message());
    }
    const FileDescriptor dir = openDirectory(dirPath, error);
    if (!dir.isValid())
        return failed(error);
    // One publish at a time into a folder: two at once would each add their
    // row to the catalogue they read, and the later rename would drop the
    // other's. The lock goes with the process.
    if (::flock(dir.get(), LOCK_EX) != 0)
        return failed(dirPath + ": cannot lock: " + std::strerror(errno));
    const auto inDir = [&](const std::string& name) { return inFolder(dirPath, name); };

    const std::string releaseName = releaseFileName(webName, version);
    const std::string releaseSignatureName = releaseName + kSignatureSuffix;
    const std::string catalogueSignatureName = std::string(kCatalogueName) + kSignatureSuffix;
    if (!key)
        for (const std::string& name : {catalogueSignatureName, releaseSignatureName})
            if (exists(inDir(name)))
                return failed(inDir(name) +
                              " is there: the folder is signed, so the release must be too "
                              "(--sign SECFILE)");
    for (const std::string& name :
         {releaseName, releaseSignatureName, std::string(kCatalogueName), catalogueSignatureName})
        if (const std::string problem = replaceProblem(dir, dirPath, name); !problem.empty())
            return failed(problem);

    bool noCatalogue = false;
    std::string catalogue;
    if (auto text = readFolderFile(dir, dirPath, kCatalogueName, 64 << 20, error, &noCatalogue))
        catalogue = std::move(*text);
    else if (!noCatalogue)
        return failed(error);
    // The updater reads a catalogue that is not UTF-8 as no catalogue at all;
    // signed, it would take every release off the list.
    if (!firmware::isValidUtf8(catalogue))
        return failed(inDir(kCatalogueName) + ": not UTF-8 text; the updater would read no "
                                              "release from it");
    if (const std::string other = rowSharingFileName(catalogue, webName, version); !other.empty())
        return failed(inDir(releaseName) + " is the release file of the row \"" + other +
                      "\" of " + inDir(kCatalogueName) +
                      "; publishing would replace that release. Choose another web name or "
                      "version");

    char row[64];
    std::snprintf(row, sizeof row, ",%u/%02u/%02u", unsigned{packed.date.year},
                  unsigned{packed.date.second}, unsigned{packed.date.first});
    const std::string catalogueRow = webName + "," + version + row;
    bool replaced = false;
    const std::string newCatalogue =
        catalogueWithRow(catalogue, webName, version, catalogueRow, replaced);

    std::string releaseSignature, catalogueSignature;
    std::uint64_t timestamp = 0;
    if (key) {
        const auto previous = previousTimestamp(dir, dirPath, catalogueSignatureName, error);
        if (!previous)
            return failed(error);
        const auto now = static_cast<std::uint64_t>(std::time(nullptr));
        if (*previous && **previous == UINT64_MAX)
            return failed(inDir(catalogueSignatureName) + ": its timestamp is the last there is");
        // The updater takes no catalogue signed earlier than the last one it
        // took: with the clock behind the signature in DIR, count on from it.
        timestamp = *previous ? std::max(now, **previous + 1) : now;
        releaseSignature = signatureText(packed.bytes, *key, now, releaseName);
        catalogueSignature = signatureText(bytesOf(newCatalogue), *key, timestamp, kCatalogueName);
        if (releaseSignature.empty() || catalogueSignature.empty())
            return failed("the release could not be signed");
    }

    // Every file is written and synced before the first one is renamed into
    // place, so a full disk or any other failure leaves DIR as it was. Then the
    // renames, each on disk before the next: first the release and its
    // signature, which nobody fetches before the catalogue lists them (a
    // release published again may for a moment pair with the other version's
    // signature, which the updater refuses rather than use); then the
    // catalogue, and its signature last. The catalogue signature is what makes
    // the new catalogue count for an updater that checks signatures: renamed
    // last, it never vouches for a catalogue that is not yet there, and by the
    // time it does, every release the catalogue lists is in place. Between the
    // two renames such an updater finds the catalogue and signature apart and
    // keeps its previous release list; an updater that checks nothing finds a
    // new row whose release is already there.
    const mode_t shared = 0666; // less the umask: the server must read them
    struct Output {
        std::string name;
        std::span<const std::uint8_t> content;
    };
    std::vector<Output> outputs = {{releaseName, packed.bytes}};
    if (key)
        outputs.push_back({releaseSignatureName, bytesOf(releaseSignature)});
    outputs.push_back({kCatalogueName, bytesOf(newCatalogue)});
    if (key)
        outputs.push_back({catalogueSignatureName, bytesOf(catalogueSignature)});
    std::vector<StagedFile> staged;
    staged.reserve(outputs.size());
    for (const Output& output : outputs) {
        auto file =
            StagedFile::write(dir, dirPath, output.name, output.content, shared, error);
        if (!file)
            return failed(error);
        staged.push_back(std::move(*file));
    }
    for (StagedFile& file : staged)
        if (!file.commit(error))
            return failed(error);

    std::printf("%s\n", inDir(releaseName).c_str());
    if (key)
        std::printf("%s\n", inDir(releaseSignatureName).c_str());
    std::printf("%s: %s \"%s\"\n", inDir(kCatalogueName).c_str(),
                replaced ? "replaced the row with" : "added the row", catalogueRow.c_str());
    if (key)
        std::printf("%s: signed by key %s, timestamp %llu\n", inDir(catalogueSignatureName).c_str(),
                    signing::keyIdText(key->id).c_str(),
                    static_cast<unsigned long long>(timestamp));
    return kExitOk;
}

} // namespace vornix::fwtool
