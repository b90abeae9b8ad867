// The test-facing control functions of SimHid.h.

#include "SimHid.h"
#include "SimHidDevice.h"

namespace vornix::simhid {

void reset(const DeviceConfig& config) {
    SimHidDevice::instance().reset(config);
}
void setFault(const Fault& fault) {
    SimHidDevice::instance().setFault(fault);
}
void setRecording(bool on) {
    SimHidDevice::instance().setRecording(on);
}
std::vector<Transfer> transfers() {
    return SimHidDevice::instance().transfers();
}
std::vector<std::uint8_t> flash() {
    return SimHidDevice::instance().flash();
}
Counters counters() {
    return SimHidDevice::instance().counters();
}
std::chrono::nanoseconds nominalWireTime() {
    return SimHidDevice::instance().nominalWireTime();
}
std::chrono::nanoseconds measuredWireTime() {
    return SimHidDevice::instance().measuredWireTime();
}

std::uint32_t deviceCrc24(const std::uint8_t* bytes, std::uint32_t length) {
    std::uint32_t crc = 0;
    for (std::uint32_t i = 0; i < length; i += 2) {
        const std::uint32_t high = i + 1 < length ? bytes[i + 1] : 0xFF;
        const bool carry = crc & 0x800000;
        crc = ((crc << 1) & 0xFFFFFE) ^ (carry ? 0x80001B : 0) ^ (bytes[i] | high << 8);
    }
    return crc;
}

} // namespace vornix::simhid

namespace vornix::simhid {

bool configureFromEnvironment(std::string& error) {
    return SimHidDevice::instance().applyEnvironment(error);
}

} // namespace vornix::simhid
