#pragma once

// The encoded firmware container (".fir"): an Intel HEX payload followed by a
// 31-byte trailer (product name, version, date, 16-bit checksum), the whole
// file scrambled by XOR with a fixed 10-byte key. Pure functions over bytes:
// no files, no logging, no Qt.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vornix::firmware {

inline constexpr std::size_t kTrailerSize = 31;
inline constexpr std::size_t kProductNameSize = 13;
inline constexpr std::size_t kVersionSize = 10;
inline constexpr std::array<std::uint8_t, 10> kScrambleKey = {0x5C, 0x21, 0xE8, 0x94, 0x0B,
                                                               0x7D, 0x33, 0xA6, 0xF0, 0x4E};

// The firmware-info dictionary's three texts. Name and version are the raw
// bytes of their trailer fields up to the first NUL; they are meant as UTF-8.
struct FirmwareInfo {
    std::string productName;
    std::string version;
    std::string date; // "%d/%d/%d": first number, second number, year
    bool operator==(const FirmwareInfo&) const = default;
};

// What the trailer's date fields hold, in trailer order.
struct ContainerDate {
    std::uint8_t first = 0;
    std::uint8_t second = 0;
    std::uint16_t year = 0;
};

struct DecodedContainer {
    FirmwareInfo info;
    std::vector<std::uint8_t> payload; // the Intel HEX text, unchanged
};

// XORs every byte with the key; position i uses key[i mod 10]. Its own inverse.
void scramble(std::span<std::uint8_t> bytes);

// Unscrambles and checks the container. Empty when it is shorter than the
// trailer or its checksum does not match ("Corrupted file").
std::optional<DecodedContainer> decodeContainer(std::span<const std::uint8_t> stored);

// Builds a scrambled container around a payload. Name and version longer than
// their fields (13 and 10 bytes) are refused with an empty result, as is a
// name or version holding a NUL byte.
std::optional<std::vector<std::uint8_t>> encodeContainer(std::span<const std::uint8_t> payload,
                                                         std::string_view productName,
                                                         std::string_view version,
                                                         ContainerDate date);

} // namespace vornix::firmware
