/*
 * Implements the fwtool commands that touch only files. Each command parses its words with
 * parseArguments, shows the usage text for --help or a bad command line, then works through the
 * formats and HID loader code. pack reads an Intel HEX file, checks the name, version and date,
 * and encodes a container. info and unpack decode a container and print its fields or write out
 * its payload. hexinfo and hex2bin load a HEX file into a HidFlashingState the way the HID
 * bootloader route does. Command-line mistakes end in kExitUsage with the usage text on stderr;
 * file problems end in kExitFailed with a plain message.
 */
#include "FormatCommands.h"

#include "CommandLine.h"
#include "formats/ContainerFile.h"
#include "formats/FirmwareContainer.h"
#include "formats/IntelHexRecords.h"
#include "formats/VisibleText.h"
#include "flash/hid/HidFlashingState.h"
#include "flash/hid/IntelHexLoader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace vornix::fwtool {

namespace {

// The largest payload pack takes: no more than a route reads, and with the
// trailer no more than a container file may be.
constexpr std::size_t kMaxPackedPayloadBytes =
    std::min(firmware::kMaxIntelHexPayloadBytes,
             firmware::kMaxContainerFileBytes - firmware::kTrailerSize);

// Prints the message and gives kExitFailed, so a command can end with `return failed(error)`.
int failed(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return kExitFailed;
}

// The byte limits written in this text are checked in packContainer against
// firmware::kProductNameSize and kVersionSize, so the text and those constants have to change
// together.
constexpr const char* kPackUsage =
    "usage: vornix-fwtool pack IN.hex --product NAME --version VER --date D/M/YYYY -o OUT.fir\n"
    "Packs an Intel HEX file into a firmware container. NAME takes at most 13 bytes,\n"
    "VER at most 10; the date's first two numbers (0-255) are stored in that order,\n"
    "then the year (0-65535).\n";
constexpr const char* kInfoUsage = "usage: vornix-fwtool info FILE.fir\n"
                                   "Prints the container's product name, version and date.\n";
constexpr const char* kUnpackUsage = "usage: vornix-fwtool unpack FILE.fir OUT.hex\n"
                                     "Writes the container's Intel HEX payload.\n";
constexpr const char* kHexinfoUsage =
    "usage: vornix-fwtool hexinfo FILE.hex [--pid HEX] [--mcu HEXHEXHEX]\n"
    "Loads an Intel HEX file as the HID bootloader route does and prints what it\n"
    "finds. --pid is the target's USB product id and --mcu the device's three MCU ID\n"
    "bytes; both shape the default info block of an image that has none.\n";
constexpr const char* kHex2binUsage =
    "usage: vornix-fwtool hex2bin FILE.hex OUT.bin\n"
    "Loads an Intel HEX file and writes the image from address 0 to its last byte.\n";

} // namespace

// Splits at the first two slashes and parses each part as a bounded decimal. For example, "1/2/3"
// has first 1 and second 3, which gives parts "1", "2" and "3" and a date of {1, 2, 3}. The
// numbers are not checked as a calendar day or month: "99/200/0" is accepted.
std::optional<firmware::ContainerDate> parseContainerDate(const std::string& text) {
    const auto first = text.find('/');
    // With no first slash, `second` is set to npos as well, so the single test below rejects text
    // with no slash or only one.
    const auto second = first == std::string::npos ? first : text.find('/', first + 1);
    if (second == std::string::npos)
        return std::nullopt;
    const auto a = parseDecimalArgument(text.substr(0, first), 255);
    const auto b = parseDecimalArgument(text.substr(first + 1, second - first - 1), 255);
    const auto year = parseDecimalArgument(text.substr(second + 1), 65535);
    if (!a || !b || !year)
        return std::nullopt;
    return firmware::ContainerDate{static_cast<std::uint8_t>(*a), static_cast<std::uint8_t>(*b),
                                   static_cast<std::uint16_t>(*year)};
}

// The checks run from cheapest to most costly: date, then field lengths, then reading the file,
// then encoding. The `fail` lambda sets exitCode and error on `packed` and returns a copy of it,
// so a failed result always has empty bytes.
PackedContainer packContainer(const std::string& hexPath, const std::string& product,
                              const std::string& version, const std::string& dateText) {
    PackedContainer packed;
    const auto fail = [&](int exitCode, std::string error) {
        packed.exitCode = exitCode;
        packed.error = std::move(error);
        return packed;
    };
    const auto date = parseContainerDate(dateText);
    if (!date)
        return fail(kExitUsage, "the date must be D/M/YYYY");
    if (product.size() > firmware::kProductNameSize || version.size() > firmware::kVersionSize)
        return fail(kExitUsage, "the product name takes at most " +
                                    std::to_string(firmware::kProductNameSize) +
                                    " bytes, the version at most " +
                                    std::to_string(firmware::kVersionSize));
    // The container must be one that info, unpack and the updater read back:
    // its payload at most the payload cap, the whole at most the container
    // cap.
    std::vector<unsigned char> payload;
    std::string error;
    // The payload cap is passed to the reader, so an oversized HEX file is refused without being
    // read; failure here is kExitFailed because the file, not the command line, is at fault.
    if (!readWholeFile(hexPath, payload, error, kMaxPackedPayloadBytes,
                       "more than a firmware container can hold"))
        return fail(kExitFailed, error);
    auto container = firmware::encodeContainer(payload, product, version, *date);
    // An encode failure gets kExitUsage with an empty error, so packCommand prints only the usage
    // text.
    if (!container)
        return fail(kExitUsage, "");
    // The encoded size is checked again against the container cap. This way pack never writes a
    // container that info, unpack or the updater would refuse on reading.
    if (container->size() > firmware::kMaxContainerFileBytes)
        return fail(kExitFailed, "the container would be larger than " +
                                     std::to_string(firmware::kMaxContainerFileBytes) +
                                     " bytes, more than a firmware container can be");
    packed.bytes = std::move(*container);
    packed.date = *date;
    packed.exitCode = kExitOk;
    return packed;
}

// Needs exactly one positional word and all four valued options; the count tests make the later
// o.at calls succeed, and a repeated option uses its last value. The output file is written only
// after packContainer succeeds, so a failed pack writes nothing.
int packCommand(int argc, char** argv) {
    const auto args = parseArguments(argc, argv, {"--product", "--version", "--date", "-o"});
    if (!args || args->help)
        return showUsage(kPackUsage, args && args->help);
    const auto& o = args->options;
    if (args->positional.size() != 1 || !o.count("--product") || !o.count("--version") ||
        !o.count("--date") || !o.count("-o"))
        return showUsage(kPackUsage, false);
    const PackedContainer packed = packContainer(args->positional[0], o.at("--product"),
                                                 o.at("--version"), o.at("--date"));
    if (packed.exitCode == kExitFailed)
        return failed(packed.error);
    if (packed.exitCode != kExitOk) {
        if (!packed.error.empty())
            std::fprintf(stderr, "vornix-fwtool: %s\n", packed.error.c_str());
        return showUsage(kPackUsage, false);
    }
    std::string error;
    if (!writeWholeFile(o.at("-o"), packed.bytes.data(), packed.bytes.size(), error))
        return failed(error);
    return kExitOk;
}

int infoCommand(int argc, char** argv) {
    const auto args = parseArguments(argc, argv, {});
    if (!args || args->help || args->positional.size() != 1)
        return showUsage(kInfoUsage, args && args->help);
    const auto decoded = readContainerFile(args->positional[0]);
    // readContainerFile has already printed why, so only the exit code is returned.
    if (!decoded)
        return kExitFailed;
    // The fields are whatever the file's maker wrote; a saved copy came from
    // the network.
    const auto shown = [](const std::string& field) {
        return text::visibleText(field, text::Backslashes::Doubled);
    };
    // Prints three lines (ProductName, Version and Date), each passed through visibleText with
    // backslashes doubled.
    std::printf("ProductName: %s\nVersion: %s\nDate: %s\n",
                shown(decoded->info.productName).c_str(), shown(decoded->info.version).c_str(),
                shown(decoded->info.date).c_str());
    return kExitOk;
}

int unpackCommand(int argc, char** argv) {
    const auto args = parseArguments(argc, argv, {});
    if (!args || args->help || args->positional.size() != 2)
        return showUsage(kUnpackUsage, args && args->help);
    const auto decoded = readContainerFile(args->positional[0]);
    if (!decoded)
        return kExitFailed;
    std::string error;
    // The payload is written exactly as the container decoded it; its HEX content is not checked
    // here.
    if (!writeWholeFile(args->positional[1], decoded->payload.data(), decoded->payload.size(),
                        error))
        return failed(error);
    return kExitOk;
}

int hexinfoCommand(int argc, char** argv) {
    const auto args = parseArguments(argc, argv, {"--pid", "--mcu"});
    if (!args || args->help || args->positional.size() != 1)
        return showUsage(kHexinfoUsage, args && args->help);
    // The loader state is heap-allocated and then used through the reference `state`.
    const auto loaded = std::make_unique<hid::HidFlashingState>();
    hid::HidFlashingState& state = *loaded;
    if (auto it = args->options.find("--pid"); it != args->options.end()) {
        // Four hex digits at most, so the value always fits the 16-bit product id.
        const auto pid = parseHexArgument(it->second, 4);
        if (!pid)
            return showUsage(kHexinfoUsage, false);
        state.targetProductId = static_cast<std::uint16_t>(*pid);
    }
    if (auto it = args->options.find("--mcu"); it != args->options.end()) {
        const auto mcu = parseHexArgument(it->second, 6);
        // The parser allows at most six digits and the size test needs at least six characters.
        // For "0a0b0c", the value 0x0a0b0c is split high byte first: >>16 gives 0x0a, >>8
        // truncated gives 0x0b, and the low byte gives 0x0c.
        if (!mcu || it->second.size() < 6)
            return showUsage(kHexinfoUsage, false);
        state.deviceMcuId[0] = static_cast<std::uint8_t>(*mcu >> 16);
        state.deviceMcuId[1] = static_cast<std::uint8_t>(*mcu >> 8);
        state.deviceMcuId[2] = static_cast<std::uint8_t>(*mcu);
    }
    // The loader opens the file by its name; a FIFO or a device is refused
    // here first, so it never blocks on one or reads one without end.
    if (!isRegularFile(args->positional[0]))
        return kExitFailed;
    // load_hex_file does the reporting; the exit code depends only on whether it succeeded.
    return hid::load_hex_file(args->positional[0].c_str(), state) ? kExitOk : kExitFailed;
}

int hex2binCommand(int argc, char** argv) {
    const auto args = parseArguments(argc, argv, {});
    if (!args || args->help || args->positional.size() != 2)
        return showUsage(kHex2binUsage, args && args->help);
    const auto state = std::make_unique<hid::HidFlashingState>();
    // The check comes first, and short-circuit evaluation keeps the loader from ever opening a
    // path that is not a regular file.
    if (!isRegularFile(args->positional[0]) ||
        !hid::load_hex_file(args->positional[0].c_str(), *state))
        return kExitFailed;
    std::string error;
    // Writes `imageExtent` bytes of the loaded image from its start, which is address 0 up to the
    // last byte the HEX file set.
    if (!writeWholeFile(args->positional[1], state->image, state->imageExtent, error))
        return failed(error);
    return kExitOk;
}

} // namespace vornix::fwtool
