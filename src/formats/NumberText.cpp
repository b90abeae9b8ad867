#include "formats/NumberText.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace vornix::text {

// std::from_chars with an unsigned type takes no sign, no blanks and no
// prefix, and reports a value too large for the type as out of range, with
// the end pointer past every digit it looked at.

std::optional<std::uint64_t> parseUnsigned(std::string_view text, int base) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [next, error] = std::from_chars(text.data(), end, value, base);
    if (error != std::errc() || next != end)
        return std::nullopt;
    return value;
}

LeadingNumber leadingUnsigned32(std::string_view text, int base) {
    std::uint32_t value = 0;
    const auto [next, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error == std::errc::invalid_argument)
        return {};
    const auto digits = static_cast<std::size_t>(next - text.data());
    if (error == std::errc::result_out_of_range)
        return {std::numeric_limits<std::uint32_t>::max(), digits, true};
    return {value, digits, false};
}

} // namespace vornix::text
