#pragma once

// Loads an Intel HEX payload into the flash image of a HID flashing state, finds the firmware's info block and computes the flash CRC
// that the bootloader confirms after writing. Progress and diagnostics go to
// standard output.

#include "flash/hid/HidFlashingState.h"

#include <cstdint>

namespace vornix::hid {

// Replaces image, image extent, info block and firmware CRC of `state`. The target
// product id and the device MCU ID must be set first when the image may lack
// an info block: the default block's page size follows the one, and its MCU
// ID is the other (an image without a block is meant for whatever MCU the
// device has). True when the records pass
// the payload rules of formats/IntelHexRecords.h, the file was read to its
// end, the info block is usable and every data byte fits the image buffer.
// Data above the info block's flash size is loaded but neither written nor
// covered by the CRC; one line says how much. Every refusal prints one line
// that names the line and the fault.
bool load_hex_file(const char* path, HidFlashingState& state);

// Offset of the first "ReruZivu" marker in the image, or kNoInfoBlock.
std::uint32_t find_info_block(const HidFlashingState& state);

// The bootloader's 24-bit flash CRC over little-endian 16-bit words. An odd
// length takes the missing high byte of the last word as 0xFF, as erased
// flash reads.
std::uint32_t flash_crc24(const std::uint8_t* bytes, std::uint32_t length);

} // namespace vornix::hid
