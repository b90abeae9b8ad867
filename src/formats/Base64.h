#pragma once

// Base64 as the device table's programmer parameters use it. Pure functions.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vornix::usb {

// Decodes leniently: every byte outside the alphabet ("=", blanks and line
// breaks included) is skipped, padding is optional, and a final group of one
// significant character gives nothing. A text holding any non-ASCII byte
// decodes to nothing at all.
std::vector<std::uint8_t> dataFromBase64String(std::string_view text);

// Standard alphabet with "=" padding and "\r\n" after every 64 characters,
// except after the last line.
std::string base64EncodedString(std::span<const std::uint8_t> bytes);

} // namespace vornix::usb
