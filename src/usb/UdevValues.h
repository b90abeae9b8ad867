#pragma once

// Reading the values that udev and sysfs give for a USB device, and decoding
// the device table's programmer parameters. Pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vornix::usb {

// A sysfs id such as "03eb" or "23F9": 1 to 8 hex digits and nothing else.
std::optional<std::uint32_t> parseSysfsHexId(std::string_view text);

// A decimal sysfs or uevent number ("3", "003"), surrounding blanks allowed.
std::optional<int> parseDecimalValue(std::string_view text);

// The uevent property PRODUCT, "vid/pid/bcd" in hex without leading zeros
// ("4d8/23f9/100"): the vendor/product pair, or nothing when malformed.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parseProductProperty(std::string_view text);

// A location identifier in the sense the device record is built from: the
// bus number in the top 8 bits. Linux has no such number; the lower 24 bits
// (the port path) stay 0 because nothing reads them. Bus numbers above 255
// keep only their low 8 bits, as the 8-bit field holds no more.
std::uint32_t locationIdFromBusNumber(int busNumber);

// A programmer parameter of the device table (DeviceTable): Base64 text of
// ASCII, decoded with every "\n" removed ("\r" stays). The result ends up
// as a command-line argument of the programmer tools, which take ASCII text:
// a value that decodes to a NUL or a byte outside ASCII gives the empty text.
std::string decodeProgrammerParameter(std::string_view base64);

} // namespace vornix::usb
