#pragma once

// Small text helpers for the device table's values. Pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vornix::usb {

// Reads one unsigned hexadecimal number the way the device table is written:
// leading "#" characters are skipped (nothing else is, not even blanks), then
// an optional 0x or 0X, then hex digits of either case up to the first other
// character. No digits give 0; a value above 32 bits gives 0xFFFFFFFF.
std::uint32_t intFromHexString(std::string_view text);

// A number written as 1 to `maxDigits` hex digits and nothing else (no
// prefix, no blanks), for ids read from sysfs or a command line.
std::optional<std::uint32_t> parseStrictHex(std::string_view text, std::size_t maxDigits);

// The text with every "\n" removed; carriage returns stay.
std::string removeNewLine(std::string_view text);

} // namespace vornix::usb
