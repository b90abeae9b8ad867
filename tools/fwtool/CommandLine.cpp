/*
 * Holds the command-line helpers that the fwtool commands share. parseArguments sorts argv into
 * positional words, valued options and flags, and the parse helpers turn option text into bounded
 * numbers. The file helpers move whole files between disk and memory through the formats layer.
 * Errors reach the caller in one of two ways: printed on stderr with an empty or false result
 * (parseArguments, readContainerFile, isRegularFile), or placed in an error string the caller
 * prints (readWholeFile, writeWholeFile).
 */
#include "CommandLine.h"

#include "formats/ContainerFile.h"
#include "formats/RegularFile.h"
#include "formats/FileHandle.h"
#include "formats/HexText.h"
#include "formats/NumberText.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vornix::fwtool {

// Walks `given` rather than `options`, so each repeat of an option is returned in command-line
// order: "--key a --key b" gives {"a", "b"}, while options["--key"] holds only "b". The result is
// empty when the option was never given.
std::vector<std::string> ParsedArguments::values(const std::string& option) const {
    std::vector<std::string> result;
    for (const auto& [name, value] : given)
        if (name == option)
            result.push_back(value);
    return result;
}

int showUsage(const char* text, bool help) {
    std::fputs(text, help ? stdout : stderr);
    return help ? kExitOk : kExitUsage;
}

// Every argv entry is read, including index 0, so callers pass only the words after the command
// word. The tests run in order (help, valued, flag, dash-prefixed), so an option listed in both
// sets counts as valued.
std::optional<ParsedArguments> parseArguments(int argc, char** argv,
                                              const std::set<std::string>& valued,
                                              const std::set<std::string>& flags) {
    ParsedArguments parsed;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            parsed.help = true;
        } else if (valued.count(arg)) {
            // A valued option as the last word has no value to take, so "pack x.hex --date" fails
            // here. The next word is taken verbatim even when it starts with '-': "-o --force"
            // sets -o to "--force".
            if (i + 1 >= argc) {
                std::fprintf(stderr, "vornix-fwtool: %s needs a value\n", arg.c_str());
                return std::nullopt;
            }
            parsed.options[arg] = argv[++i];
            parsed.given.emplace_back(arg, argv[i]);
        } else if (flags.count(arg)) {
            parsed.flags.insert(arg);
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "vornix-fwtool: unknown option %s\n", arg.c_str());
            return std::nullopt;
        } else {
            parsed.positional.push_back(arg);
        }
    }
    return parsed;
}

std::optional<unsigned long> parseHexArgument(const std::string& text, int maxDigits) {
    std::string_view digits = text;
    // The 0x prefix is stripped only when something follows it, and maxDigits counts only the
    // digits after it: "0x1234" with maxDigits 4 is checked as "1234".
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits.remove_prefix(2);
    return usb::parseStrictHex(digits, static_cast<std::size_t>(maxDigits));
}

std::optional<unsigned long> parseDecimalArgument(const std::string& text, unsigned long max) {
    // More than ten characters is refused before parsing, which bounds the text handed to
    // parseUnsigned; the max test then sets the range, so "256" with max 255 gives nothing.
    if (text.size() > 10)
        return std::nullopt;
    const auto value = vornix::text::parseUnsigned(text, 10);
    if (!value || *value > max)
        return std::nullopt;
    return static_cast<unsigned long>(*value);
}

// Works in two stages. The file-level reader does the reading and the size check and supplies the
// message for its failures. A decode failure prints only "Corrupted file" and passes on the
// decoder's empty result.
std::optional<firmware::DecodedContainer> readContainerFile(const std::string& path) {
    const auto file = firmware::readContainerFile(path);
    if (!file.ok) {
        std::fprintf(stderr, "%s\n", file.error.c_str());
        return std::nullopt;
    }
    auto decoded = firmware::decodeContainer(file.bytes);
    if (!decoded)
        std::fputs("Corrupted file\n", stderr);
    return decoded;
}

bool readWholeFile(const std::string& path, std::vector<unsigned char>& bytes, std::string& error,
                   std::size_t cap, const std::string& tooLargeReason) {
    auto file = firmware::readRegularFile(path, cap, tooLargeReason);
    if (!file.ok) {
        error = file.error;
        return false;
    }
    // `bytes` is replaced only on success; on failure it keeps what it held and only `error` is
    // set.
    bytes = std::move(file.bytes);
    return true;
}

bool isRegularFile(const std::string& path) {
    std::string error;
    // The opened handle is a temporary dropped at the end of this statement; only the check is
    // kept, and the caller opens the file again by name.
    if (firmware::openRegularFile(path, error).isValid())
        return true;
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
}

// Opens with "wb", which creates or truncates the file. A short write and a failing close both
// count as failure, since buffered data may only fail to reach the file when it is closed; the
// file is closed in either case.
bool writeWholeFile(const std::string& path, const unsigned char* data, std::size_t size,
                    std::string& error) {
    firmware::FileHandle file = firmware::openFile(path.c_str(), "wb");
    if (!file) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(data, 1, size, file.get()) == size;
    const bool closed = firmware::closeFile(file);
    if (!written || !closed) {
        error = path + ": write error";
        return false;
    }
    return true;
}

} // namespace vornix::fwtool
