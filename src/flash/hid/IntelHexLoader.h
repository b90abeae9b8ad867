#pragma once

// Loads an Intel HEX payload into the flash image of the process-wide HID
// flashing state, finds the firmware's info block and computes the flash CRC
// that the bootloader confirms after writing. Progress and diagnostics go to
// standard output.

#include <cstdint>

namespace vornix::hid {

// Replaces image, image extent, info block and firmware CRC. The device MCU ID
// and the target product id must be set first when the image may lack an info
// block: the default block is made from them. True when every record loaded
// and the info block is usable.
bool load_hex_file(const char* path);

// Offset of the first "ReruZivu" marker in the image, or kNoInfoBlock.
std::uint32_t find_info_block();

// The bootloader's 24-bit flash CRC over little-endian 16-bit words. An odd
// length takes the missing high byte of the last word as 0xFF, as erased
// flash reads.
std::uint32_t flash_crc24(const std::uint8_t* bytes, std::uint32_t length);

} // namespace vornix::hid
