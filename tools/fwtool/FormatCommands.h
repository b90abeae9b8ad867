#pragma once

// The commands that work on firmware files alone: pack, info, unpack,
// hexinfo and hex2bin. Each takes the arguments after its command word and
// returns the process exit code.

#include "formats/FirmwareContainer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vornix::fwtool {

// A date as pack takes it, D/M/YYYY: the first two numbers 0-255, the year
// 0-65535, stored in that order.
std::optional<firmware::ContainerDate> parseContainerDate(const std::string& text);

// The container pack makes of an Intel HEX file. On failure `error` says why
// (empty when the usage alone says it) and `exitCode` whether the command
// line (kExitUsage) or the file (kExitFailed) was at fault.
struct PackedContainer {
    std::vector<std::uint8_t> bytes;
    firmware::ContainerDate date{};
    int exitCode = 0;
    std::string error;
};
PackedContainer packContainer(const std::string& hexPath, const std::string& product,
                              const std::string& version, const std::string& dateText);

int packCommand(int argc, char** argv);
int infoCommand(int argc, char** argv);
int unpackCommand(int argc, char** argv);
int hexinfoCommand(int argc, char** argv);
int hex2binCommand(int argc, char** argv);

} // namespace vornix::fwtool
