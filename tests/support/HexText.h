#pragma once

// Builds Intel HEX text for tests, independently of the loader under test.

#include <cstdint>
#include <string>
#include <vector>

namespace vornix::testing {

// One record: ":LLAAAATT<data><checksum>\n" with a correct checksum.
std::string hexRecord(std::uint8_t type, std::uint16_t address, const std::vector<std::uint8_t>& data);

// A whole file for `image` placed at `base`, 16 bytes a record, with extended
// linear address records wherever the upper 16 bits change, ending in an
// end-of-file record.
std::string hexFileLinear(const std::vector<std::uint8_t>& image, std::uint32_t base = 0);

} // namespace vornix::testing
