#pragma once

// Reading numbers written as text: ids and numbers from sysfs and the command
// line, the device table's hexadecimal ids, the digit pairs of Intel HEX
// records. Every reader in the updater goes through these two functions, so
// they all agree on what a digit is: 0-9, and a-f or A-F in base 16. Neither
// takes a sign, a blank or a 0x prefix; a caller that allows one strips it
// first. Pure functions, no Qt.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vornix::text {

// The whole of `text` as one unsigned number in `base`: nothing when the text
// is empty, holds any character that is not a digit, or gives a value above
// 64 bits.
std::optional<std::uint64_t> parseUnsigned(std::string_view text, int base);

// The digits at the start of `text`, read as far as they go, the way a text
// scanner reads a number; what follows them is left alone. `digits` counts
// them (0: the text does not start with one, and the value is 0); a value
// above 32 bits gives 0xFFFFFFFF with `overflow` set.
struct LeadingNumber {
    std::uint32_t value = 0;
    std::size_t digits = 0;
    bool overflow = false;
};
LeadingNumber leadingUnsigned32(std::string_view text, int base);

} // namespace vornix::text
