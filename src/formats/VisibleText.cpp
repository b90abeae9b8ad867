/*
 * Escapes the characters that control, reorder or hide text, one UTF-8 sequence at a time:
 * decodeOne reads the next well-formed sequence, visibleText decides by code point whether to
 * escape or copy it, and appendEscape formats each escape. A byte that starts no well-formed
 * sequence is escaped alone, and the scan moves on by that one byte.
 */
#include "formats/VisibleText.h"

#include <cstdint>
#include <cstdio>

namespace vornix::text {

namespace {

bool isInvisibleFormat(char32_t c) {
    return c == 0x00AD || c == 0x061C || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
           c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF ||
           (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0x1BCA0 && c <= 0x1BCA3) ||
           (c >= 0x1D173 && c <= 0x1D17A) || c == 0xE0001 || (c >= 0xE0020 && c <= 0xE007F);
}

void appendEscape(std::string& out, const char* format, unsigned value) {
    // Sixteen bytes hold the longest escape: \U with eight digits is ten characters, plus the
    // terminator.
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    out += text;
}

// The code point of the well-formed UTF-8 sequence at the start of `bytes`
// and its length; 0 as length when the first byte starts none.
struct Decoded {
    char32_t codePoint = 0;
    std::size_t length = 0;
};

// Needs at least one byte. Example: for C3 A9, the lead C3 keeps its low five bits 0x03, and A9
// adds 0x29, giving 0xE9 with length 2. Lead bytes C0, C1 and F5-FF start nothing. A value below
// its form's lowest, above U+10FFFF or in the surrogate range is refused, so overlong and
// out-of-range forms come back with length 0.
Decoded decodeOne(std::string_view bytes) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80)
        return {lead, 1};
    std::size_t length;
    char32_t value;
    char32_t lowest;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        lowest = 0x10000;
    } else {
        return {};
    }
    if (bytes.size() < length)
        return {};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return {};
        value = value << 6 | (byte(i) & 0x3F);
    }
    if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return {};
    return {value, length};
}

} // namespace

std::string visibleText(std::string_view utf8, Backslashes backslashes) {
    std::string out;
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        const Decoded d = decodeOne(utf8);
        if (d.length == 0) {
            // Example: C3 followed by '(' is no sequence, so C3 becomes \xc3 and '(' is read on
            // the next turn; each stray continuation byte is likewise escaped on a turn of its
            // own.
            appendEscape(out, "\\x%02x", static_cast<std::uint8_t>(utf8[0]));
            utf8.remove_prefix(1);
            continue;
        }
        const char32_t c = d.codePoint;
        if (c < 0x20 || c == 0x7F)
            appendEscape(out, "\\x%02x", static_cast<unsigned>(c));
        else if ((c >= 0x80 && c <= 0x9F) || (c <= 0xFFFF && isInvisibleFormat(c)))
            appendEscape(out, "\\u%04x", static_cast<unsigned>(c));
        else if (isInvisibleFormat(c))
            appendEscape(out, "\\U%08x", static_cast<unsigned>(c));
        else if (c == '\\' && backslashes == Backslashes::Doubled)
            out += "\\\\";
        else
            out.append(utf8.substr(0, d.length));
        utf8.remove_prefix(d.length);
    }
    return out;
}

} // namespace vornix::text
