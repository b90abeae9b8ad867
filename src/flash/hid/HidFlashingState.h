#pragma once

// The record that one HID flash works on: the flash image loaded from the
// Intel HEX payload, its info block and CRC, and what the device said about
// itself. Each run owns its own (about 300 KB: allocate it, e.g.
// std::make_unique<HidFlashingState>(), which also zeroes it), so runs on
// different devices never share one.

#include <cstdint>

namespace vornix::hid {

inline constexpr std::uint32_t kImageBufferSize = 0x41000;
inline constexpr std::uint32_t kNoInfoBlock = 0xFFFFFFFF;
inline constexpr char kInfoBlockMarker[8] = {'R', 'e', 'r', 'u', 'Z', 'i', 'v', 'u'};
inline constexpr std::uint32_t kInfoBlockSize = 19; // bytes read of a block in the image

// The firmware's info block as stored in the image (little-endian, packed).
struct InfoBlock {
    std::uint8_t versionMajor = 0;
    std::uint8_t versionMinor = 0;
    std::uint8_t mcuId[3] = {};
    std::uint32_t flashSize = 0;
    std::uint16_t pageSize = 0;
};

struct HidFlashingState {
    std::uint8_t image[kImageBufferSize]; // byte a is flash address a
    // Bit a is set when a record gave byte a: a byte that no record gave
    // reads 0xFF in the image like one that a record set to 0xFF.
    std::uint8_t loaded[kImageBufferSize / 8];
    std::uint32_t imageExtent;            // highest loaded address + 1
    std::uint32_t firmwareCrc;            // 24 significant bits
    InfoBlock infoBlock;                  // found in the image, or the default
    std::uint32_t infoBlockOffset;        // kNoInfoBlock for the default block
    std::uint8_t deviceMcuId[4];          // three identity bytes and a suffix
    std::uint8_t deviceFuses[6];
    std::uint16_t targetVendorId;
    std::uint16_t targetProductId;
};

} // namespace vornix::hid
