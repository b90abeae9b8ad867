/*
 * Converts between bytes and Base64 text. Decoding looks up each character in a 256-entry table
 * built at compile time, which maps alphabet characters to their 6-bit values and every other byte
 * to a skip marker. It gathers significant values four at a time and turns each group into up to
 * three bytes. Encoding walks the input three bytes at a time and pads the final group with "=".
 */
#include "formats/Base64.h"

#include <array>

namespace vornix::usb {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kSkip = 0xFF;

constexpr std::array<std::uint8_t, 256> makeDecodeTable() {
    std::array<std::uint8_t, 256> table{};
    for (auto& v : table)
        v = kSkip;
    for (std::uint8_t i = 0; i < 64; ++i)
        table[static_cast<std::uint8_t>(kAlphabet[i])] = i;
    return table;
}
constexpr auto kDecode = makeDecodeTable();

} // namespace

std::vector<std::uint8_t> dataFromBase64String(std::string_view text) {
    std::vector<std::uint8_t> out;
    for (char ch : text)
        if (static_cast<std::uint8_t>(ch) >= 0x80)
            return out;
    // Upper bound, since at most four significant characters give three bytes: 10 characters
    // reserve (13 / 4) * 3 = 9 bytes.
    out.reserve((text.size() + 3) / 4 * 3);

    std::uint8_t group[4];
    int count = 0;
    auto flush = [&] {
        // One leftover value holds only 6 bits, less than a byte, so it yields nothing; two values
        // give one byte and three give two.
        if (count >= 2)
            out.push_back(static_cast<std::uint8_t>((group[0] << 2) | (group[1] >> 4)));
        if (count >= 3)
            out.push_back(static_cast<std::uint8_t>((group[1] << 4) | (group[2] >> 2)));
        if (count >= 4)
            out.push_back(static_cast<std::uint8_t>((group[2] << 6) | group[3]));
        count = 0;
    };
    for (char ch : text) {
        const std::uint8_t v = kDecode[static_cast<std::uint8_t>(ch)];
        if (v == kSkip)
            continue;
        group[count++] = v;
        if (count == 4)
            flush();
    }
    flush();
    return out;
}

std::string base64EncodedString(std::span<const std::uint8_t> bytes) {
    std::string out;
    const std::size_t chars = (bytes.size() + 2) / 3 * 4;
    // Adds two bytes for each full 64-character line. For 48 input bytes (64 characters) this
    // reserves two more than needed.
    out.reserve(chars + chars / 64 * 2);
    std::size_t lineLength = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Checked before a group rather than after it, so no line break follows the last line.
        if (lineLength == 64) {
            out += "\r\n";
            lineLength = 0;
        }
        const std::size_t left = bytes.size() - i;
        const std::uint32_t v =
            (std::uint32_t{bytes[i]} << 16) | (left > 1 ? std::uint32_t{bytes[i + 1]} << 8 : 0u) |
            (left > 2 ? std::uint32_t{bytes[i + 2]} : 0u);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        // With one byte left, both this character and the next become "="; with two left, only the
        // last does.
        out += left > 1 ? kAlphabet[(v >> 6) & 63] : '=';
        out += left > 2 ? kAlphabet[v & 63] : '=';
        lineLength += 4;
    }
    return out;
}

} // namespace vornix::usb
