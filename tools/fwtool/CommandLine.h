#pragma once

// A small parser for "COMMAND POSITIONAL... --option VALUE" command lines.

#include "formats/FirmwareContainer.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vornix::fwtool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct ParsedArguments {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options; // "--product" -> "X" (the last one given)
    std::vector<std::pair<std::string, std::string>> given; // every valued option, in order
    std::set<std::string> flags;                             // "--force"
    bool help = false;

    // Every value of an option that may be given more than once.
    std::vector<std::string> values(const std::string& option) const;
};

// Prints a command's usage text (to stdout when asked for with --help, to
// stderr after a bad command line) and gives the matching exit code.
int showUsage(const char* text, bool help);

// Splits argv (after the command word). Options named in `valued` take the
// next argument as their value, those named in `flags` take none; "--help"
// and "-h" set help. Returns nothing, after printing why on stderr, for an
// unknown option or a missing value.
std::optional<ParsedArguments> parseArguments(int argc, char** argv,
                                              const std::set<std::string>& valued,
                                              const std::set<std::string>& flags = {});

// Parses a hexadecimal number of at most `maxDigits` digits (an optional 0x
// prefix allowed). Empty when the text is not such a number.
std::optional<unsigned long> parseHexArgument(const std::string& text, int maxDigits);

// Parses a decimal number within [0, max].
std::optional<unsigned long> parseDecimalArgument(const std::string& text, unsigned long max);

// Reads and decodes a container file, refusing one larger than a container
// can be. On failure prints why on stderr ("Corrupted file" for one that does
// not decode) and returns nothing.
std::optional<firmware::DecodedContainer> readContainerFile(const std::string& path);

// Reads a regular file of at most `cap` bytes; anything else (a FIFO, a
// device, a directory) is refused without blocking, and a larger file
// without reading it: "<path>: larger than <cap> bytes, <tooLargeReason>".
bool readWholeFile(const std::string& path, std::vector<unsigned char>& bytes, std::string& error,
                   std::size_t cap, const std::string& tooLargeReason);

// Whether `path` names a regular file that can be opened; when not, prints
// why on stderr ("... is not a regular file"). For readers that open the
// file by its name themselves, so that they never meet a FIFO or a device.
bool isRegularFile(const std::string& path);

bool writeWholeFile(const std::string& path, const unsigned char* data, std::size_t size,
                    std::string& error);

} // namespace vornix::fwtool
