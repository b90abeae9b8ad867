/*
 * Builds and reads the scrambled container. decodeContainer unscrambles a copy, checks the
 * big-endian 16-bit sum of every byte before the last two, and reads name, version and date from
 * fixed offsets counted back from the end. It then cuts the trailer off to leave the payload.
 * encodeContainer lays out the same trailer after a payload copy, writes the sum of the plain
 * bytes, and scrambles the whole.
 */
#include "formats/FirmwareContainer.h"

#include <cstdio>
#include <cstring>

namespace vornix::firmware {

namespace {

// Offsets counted back from the end of the container.
constexpr std::size_t kNameFromEnd = 31;
// The name occupies end-31..end-19 and the version end-17..end-8. The bytes at end-18 and end-7
// belong to no field.
constexpr std::size_t kVersionFromEnd = 17;
constexpr std::size_t kDateFromEnd = 6;
// The date takes end-6..end-3 and the checksum end-2 and end-1.
constexpr std::size_t kChecksumFromEnd = 2;

// Stops at the first NUL; a field filled to its full size has no NUL and is read whole.
std::string fieldText(const std::uint8_t* field, std::size_t size) {
    const void* nul = std::memchr(field, 0, size);
    const std::size_t length =
        nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - field) : size;
    return std::string(reinterpret_cast<const char*>(field), length);
}

std::string dateText(std::uint8_t first, std::uint8_t second, unsigned year) {
    char text[32];
    std::snprintf(text, sizeof text, "%d/%d/%d", first, second, year);
    return text;
}

} // namespace

// The key index starts at 0 on every call, so a span must begin at the container's first byte to
// line up with the key.
void scramble(std::span<std::uint8_t> bytes) {
    std::size_t k = 0;
    for (std::uint8_t& b : bytes) {
        b ^= kScrambleKey[k];
        if (++k == kScrambleKey.size())
            k = 0;
    }
}

std::optional<DecodedContainer> decodeContainer(std::span<const std::uint8_t> stored) {
    const std::size_t n = stored.size();
    if (n < kTrailerSize)
        return std::nullopt;

    // Works on a copy because the input is const.
    std::vector<std::uint8_t> decoded(stored.begin(), stored.end());
    scramble(decoded);

    // The uint16_t cast wraps the sum modulo 65536. The sum covers payload and trailer, excluding
    // only the checksum bytes.
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < n - kChecksumFromEnd; ++i)
        sum = static_cast<std::uint16_t>(sum + decoded[i]);
    // High byte first: a sum of 0x1234 must be stored as 0x12 then 0x34.
    if (decoded[n - 2] != (sum >> 8) || decoded[n - 1] != (sum & 0xFF))
        return std::nullopt;

    const std::uint8_t* end = decoded.data() + n;
    DecodedContainer result;
    result.info.productName = fieldText(end - kNameFromEnd, kProductNameSize);
    result.info.version = fieldText(end - kVersionFromEnd, kVersionSize);
    const std::uint8_t* date = end - kDateFromEnd;
    // Big-endian year: bytes 0x01, 0x02 give 258.
    result.info.date = dateText(date[0], date[1], date[2] * 256u + date[3]);

    // Truncation leaves only the unscrambled payload in the buffer that is moved out.
    decoded.resize(n - kTrailerSize);
    result.payload = std::move(decoded);
    return result;
}

std::optional<std::vector<std::uint8_t>> encodeContainer(std::span<const std::uint8_t> payload,
                                                         std::string_view productName,
                                                         std::string_view version,
                                                         ContainerDate date) {
    // A NUL inside a name or version would make fieldText stop early on decoding, so the text
    // would not survive the round trip.
    if (productName.size() > kProductNameSize || version.size() > kVersionSize ||
        productName.find('\0') != std::string_view::npos ||
        version.find('\0') != std::string_view::npos)
        return std::nullopt;

    std::vector<std::uint8_t> out(payload.begin(), payload.end());
    const std::size_t trailer = out.size();
    // Zero-filling ends short names and versions with a NUL and leaves the unused trailer bytes at
    // zero.
    out.resize(trailer + kTrailerSize, 0);
    std::memcpy(out.data() + trailer, productName.data(), productName.size());
    std::memcpy(out.data() + trailer + (kNameFromEnd - kVersionFromEnd), version.data(),
                version.size());
    std::uint8_t* d = out.data() + out.size() - kDateFromEnd;
    d[0] = date.first;
    d[1] = date.second;
    d[2] = static_cast<std::uint8_t>(date.year >> 8);
    d[3] = static_cast<std::uint8_t>(date.year & 0xFF);

    // Summed before scrambling, matching decodeContainer, which sums after unscrambling.
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < out.size() - kChecksumFromEnd; ++i)
        sum = static_cast<std::uint16_t>(sum + out[i]);
    out[out.size() - 2] = static_cast<std::uint8_t>(sum >> 8);
    out[out.size() - 1] = static_cast<std::uint8_t>(sum & 0xFF);

    scramble(out);
    return out;
}

} // namespace vornix::firmware
