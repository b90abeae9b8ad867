/*
 * Parsers for text from sysfs attributes, udev properties and the device table, plus the location
 * id built from a bus number.
 */
#include "usb/UdevValues.h"

#include "formats/Base64.h"
#include "formats/HexText.h"
#include "formats/NumberText.h"

namespace vornix::usb {

std::optional<std::uint32_t> parseSysfsHexId(std::string_view text) {
    return parseStrictHex(text, 8);
}

std::optional<int> parseDecimalValue(std::string_view text) {
    // Blanks and tabs are trimmed from the front; blanks, tabs and newlines from the end, since
    // sysfs values end in a newline.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n'))
        text.remove_suffix(1);
    // Nine digits at most, so 999999999 still fits in int and the cast below cannot overflow.
    if (text.size() > 9)
        return std::nullopt;
    const auto value = text::parseUnsigned(text, 10);
    if (!value)
        return std::nullopt;
    return static_cast<int>(*value); // at most 9 digits
}

// Reads "vendor/product/…" such as "3eb/2ff4/100": the text after a second slash is ignored, and
// either id above 0xFFFF refuses the whole.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parseProductProperty(std::string_view text) {
    const auto first = text.find('/');
    if (first == std::string_view::npos)
        return std::nullopt;
    const auto second = text.find('/', first + 1);
    const auto vendor = parseSysfsHexId(text.substr(0, first));
    const auto product = parseSysfsHexId(text.substr(
        first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1));
    if (!vendor || !product || *vendor > 0xFFFF || *product > 0xFFFF)
        return std::nullopt;
    return std::pair{*vendor, *product};
}

std::uint32_t locationIdFromBusNumber(int busNumber) {
    // The bus number goes in the top byte: bus 3 gives 0x03000000.
    return static_cast<std::uint32_t>(busNumber) << 24;
}

std::string decodeProgrammerParameter(std::string_view base64) {
    const std::vector<std::uint8_t> bytes = dataFromBase64String(base64);
    // A single NUL or non-ASCII byte makes the whole result empty.
    for (std::uint8_t b : bytes)
        if (b == 0 || b >= 0x80)
            return {};
    return removeNewLine(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

} // namespace vornix::usb
