/*
 * Builds Intel HEX text: each record is upper-case hex with its checksum, and an image becomes
 * 16-byte data records, with an extended linear address record whenever the upper 16 address bits
 * change.
 */
#include "HexText.h"

#include <cstdio>

namespace vornix::testing {

std::string hexRecord(std::uint8_t type, std::uint16_t address, const std::vector<std::uint8_t>& data) {
    std::string line = ":";
    char digits[3];
    // The checksum is the two's complement of the low byte of the byte sum; type 0x04, address 0
    // and data {0x00,0x01} sum to 7, which gives checksum F9.
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
    auto put = [&](unsigned byte) {
        std::snprintf(digits, sizeof digits, "%02X", byte & 0xFF);
        line += digits;
    };
    put(static_cast<unsigned>(data.size()));
    put(address >> 8);
    put(address & 0xFF);
    put(type);
    for (std::uint8_t b : data) {
        put(b);
        sum += b;
    }
    put((0x100 - (sum & 0xFF)) & 0xFF);
    return line + "\n";
}

std::string hexFileLinear(const std::vector<std::uint8_t>& image, std::uint32_t base) {
    std::string text;
    // No value of address>>16 can equal this, so the first data record always follows a type-04
    // record.
    std::uint32_t upper = 0xFFFFFFFF;
    for (std::size_t i = 0; i < image.size(); i += 16) {
        const std::uint32_t address = base + static_cast<std::uint32_t>(i);
        if ((address >> 16) != upper) {
            upper = address >> 16;
            text += hexRecord(0x04, 0, {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)});
        }
        const std::size_t n = std::min<std::size_t>(16, image.size() - i);
        text += hexRecord(0x00, static_cast<std::uint16_t>(address),
                          std::vector<std::uint8_t>(image.begin() + i, image.begin() + i + n));
    }
    return text + ":00000001FF\n";
}

} // namespace vornix::testing
