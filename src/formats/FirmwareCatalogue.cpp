/*
 * Checks text for strict UTF-8 and picks one product's three-field rows out of the catalogue.
 * csvToArray runs the UTF-8 check first and returns no rows if it fails.
 */
#include "formats/FirmwareCatalogue.h"

#include <cstdint>

namespace vornix::firmware {

bool isValidUtf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra;
        // Only the second byte's range varies by lead byte. For example, E0 demands A0..BF, which
        // rules out overlong three-byte forms.
        std::uint8_t lo = 0x80, hi = 0xBF; // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0)
                lo = 0xA0; // no overlong forms
            else if (c == 0xED)
                hi = 0x9F; // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0)
                lo = 0x90;
            else if (c == 0xF4)
                hi = 0x8F; // nothing above U+10FFFF
        } else {
            // Lead bytes C0 and C1, F5 and above, and any stray continuation byte 80..BF all end
            // here.
            return false;
        }
        // The lead byte needs `extra` bytes after it. An E2 lead as the second-to-last byte leaves
        // n - i = 2 <= 2, so the sequence is cut short.
        if (n - i <= extra)
            return false;
        if (s[i + 1] < lo || s[i + 1] > hi)
            return false;
        for (std::size_t k = 2; k <= extra; ++k)
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

std::vector<CatalogueRow> csvToArray(std::string_view text, std::string_view product) {
    std::vector<CatalogueRow> rows;
    if (!isValidUtf8(text))
        return rows;

    std::size_t start = 0;
    // "<=" lets a last line without a newline be read. Text ending in "\n" yields a final empty
    // line, which has no comma and is skipped.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;

        const std::size_t c1 = line.find(',');
        if (c1 == std::string_view::npos)
            continue;
        const std::size_t c2 = line.find(',', c1 + 1);
        // A third comma means a fourth field, which rejects the line.
        if (c2 == std::string_view::npos || line.find(',', c2 + 1) != std::string_view::npos)
            continue;
        if (line.substr(0, c1) != product)
            continue;
        // A "\r" before the newline is not stripped, so it stays in the date field.
        rows.push_back({std::string(line.substr(0, c1)), std::string(line.substr(c1 + 1, c2 - c1 - 1)),
                        std::string(line.substr(c2 + 1))});
    }
    return rows;
}

} // namespace vornix::firmware
