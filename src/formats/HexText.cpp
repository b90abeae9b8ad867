#include "formats/HexText.h"

#include "formats/NumberText.h"

#include <algorithm>

namespace vornix::usb {

std::optional<std::uint32_t> parseStrictHex(std::string_view text, std::size_t maxDigits) {
    if (text.size() > maxDigits || maxDigits > 8)
        return std::nullopt;
    const auto value = text::parseUnsigned(text, 16);
    if (!value)
        return std::nullopt;
    return static_cast<std::uint32_t>(*value); // at most 8 digits
}

std::uint32_t intFromHexString(std::string_view text) {
    text.remove_prefix(std::min(text.find_first_not_of('#'), text.size()));
    // The prefix counts only when a digit follows it: "0xg" reads as 0 and
    // stops at the "x".
    if (text.size() >= 3 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
        text::leadingUnsigned32(text.substr(2, 1), 16).digits == 1)
        text.remove_prefix(2);
    return text::leadingUnsigned32(text, 16).value;
}

std::string removeNewLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::copy_if(text.begin(), text.end(), std::back_inserter(out),
                 [](char c) { return c != '\n'; });
    return out;
}

} // namespace vornix::usb
