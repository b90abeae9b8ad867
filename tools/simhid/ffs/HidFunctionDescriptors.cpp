#include "HidFunctionDescriptors.h"

#include <linux/usb/functionfs.h>

namespace vornix::simhid::ffs {

namespace {

void put16(std::vector<std::uint8_t>& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8 & 0xFF));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// Interface, HID class descriptor, IN endpoint 1, OUT endpoint 2: four
// descriptors, the same at either speed (64-byte packets, polled every frame).
void appendInterface(std::vector<std::uint8_t>& out) {
    out.insert(out.end(), {9, 0x04, 0, 0, 2, 0x03, 0, 0, 1});
    const std::vector<std::uint8_t> hid = hidDescriptor();
    out.insert(out.end(), hid.begin(), hid.end());
    for (std::uint8_t address : {std::uint8_t{0x81}, std::uint8_t{0x02}}) {
        out.insert(out.end(), {7, 0x05, address, 0x03});
        put16(out, kReportSize);
        out.push_back(1);
    }
}

constexpr std::uint32_t kDescriptorsPerSpeed = 4;

} // namespace

const std::vector<std::uint8_t>& reportDescriptor() {
    static const std::vector<std::uint8_t> descriptor = {
        0x06, 0x00, 0xFF, // Usage Page (vendor defined 0xFF00)
        0x09, 0x01,       // Usage (1)
        0xA1, 0x01,       // Collection (Application)
        0x15, 0x00,       //   Logical Minimum (0)
        0x26, 0xFF, 0x00, //   Logical Maximum (255)
        0x75, 0x08,       //   Report Size (8)
        0x95, 0x40,       //   Report Count (64)
        0x09, 0x01,       //   Usage (1)
        0x81, 0x02,       //   Input (Data, Variable, Absolute): replies
        0x09, 0x01,       //   Usage (1)
        0x91, 0x02,       //   Output (Data, Variable, Absolute): page data
        0x09, 0x01,       //   Usage (1)
        0xB1, 0x02,       //   Feature (Data, Variable, Absolute): commands
        0xC0,             // End Collection
    };
    return descriptor;
}

std::vector<std::uint8_t> hidDescriptor() {
    std::vector<std::uint8_t> out = {9, 0x21};
    put16(out, 0x0111); // HID 1.11
    out.insert(out.end(), {0, 1, 0x22});
    put16(out, static_cast<unsigned>(reportDescriptor().size()));
    return out;
}

std::vector<std::uint8_t> functionDescriptors() {
    std::vector<std::uint8_t> body;
    put32(body, kDescriptorsPerSpeed);
    put32(body, kDescriptorsPerSpeed);
    appendInterface(body);
    appendInterface(body);
    std::vector<std::uint8_t> out;
    put32(out, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    put32(out, static_cast<std::uint32_t>(12 + body.size()));
    put32(out, FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<std::uint8_t> functionStrings(const std::string& interfaceName) {
    std::vector<std::uint8_t> body;
    put16(body, 0x0409);
    body.insert(body.end(), interfaceName.begin(), interfaceName.end());
    body.push_back(0);
    std::vector<std::uint8_t> out;
    put32(out, FUNCTIONFS_STRINGS_MAGIC);
    put32(out, static_cast<std::uint32_t>(16 + body.size()));
    put32(out, 1); // strings
    put32(out, 1); // languages
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

} // namespace vornix::simhid::ffs
