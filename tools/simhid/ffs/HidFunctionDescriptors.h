#pragma once

// What the simulated bootloader tells the USB host about itself through
// FunctionFS: one HID interface with an interrupt IN and an interrupt OUT
// endpoint, and a report descriptor of unnumbered 64-byte input, output and
// feature reports, the shape of the bootloader's protocol (commands as
// feature reports, page data as output reports, replies as input reports).

#include <cstdint>
#include <string>
#include <vector>

namespace vornix::simhid::ffs {

inline constexpr std::size_t kReportSize = 64;

const std::vector<std::uint8_t>& reportDescriptor();
// The HID class descriptor (type 0x21) naming the report descriptor.
std::vector<std::uint8_t> hidDescriptor();
// The blob FunctionFS takes first on ep0: format v2, full- and high-speed sets.
std::vector<std::uint8_t> functionDescriptors();
// The blob FunctionFS takes second: the interface's name in US English.
std::vector<std::uint8_t> functionStrings(const std::string& interfaceName);

} // namespace vornix::simhid::ffs
