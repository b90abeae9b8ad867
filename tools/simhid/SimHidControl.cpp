// The test-facing control functions of SimHid.h.

#include "SimHid.h"
#include "SimHidBus.h"
#include "SimHidDevice.h"

#include <cstdio>
#include <cstdlib>

namespace vornix::simhid {

namespace {

// A path that is not on the bus is a mistake in the test itself.
SimHidDevice& onBus(const std::string& path) {
    SimHidDevice* device = SimHidBus::instance().find(path);
    if (!device) {
        std::fprintf(stderr, "simhid: no device at %s\n", path.c_str());
        // Aborting stops the whole test at once instead of failing later through a null device.
        std::abort();
    }
    return *device;
}

// The per-device counters hold no init or exit counts, so those two fields are filled from the bus
// on every call.
Counters withLibraryCounts(Counters counters) {
    counters.inits = SimHidBus::instance().inits();
    counters.exits = SimHidBus::instance().exits();
    return counters;
}

} // namespace

void reset(const DeviceConfig& config) {
    SimHidBus::instance().reset(config);
}
// The calls without a path act on device 0, the device that SimHidDevice::instance() returns.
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
    return withLibraryCounts(SimHidDevice::instance().counters());
}

std::string devicePath() {
    return SimHidDevice::instance().path();
}
std::string addDevice(const DeviceConfig& config) {
    return SimHidBus::instance().addDevice(config);
}
void setFault(const std::string& path, const Fault& fault) {
    onBus(path).setFault(fault);
}
void setRecording(const std::string& path, bool on) {
    onBus(path).setRecording(on);
}
std::vector<Transfer> transfers(const std::string& path) {
    return onBus(path).transfers();
}
std::vector<std::uint8_t> flash(const std::string& path) {
    return onBus(path).flash();
}
Counters counters(const std::string& path) {
    return withLibraryCounts(onBus(path).counters());
}
std::chrono::nanoseconds nominalWireTime() {
    return SimHidDevice::instance().nominalWireTime();
}
std::chrono::nanoseconds measuredWireTime() {
    return SimHidDevice::instance().measuredWireTime();
}

// Feeds the bytes as 16-bit words, low byte first, into a 24-bit register. On each step the
// register shifts left, the constant is XORed in if bit 23 was set, and then the word is XORed in.
// An odd last byte is paired with 0xFF. For {0x01, 0x02} the result is 0x000201, for {0x01} it is
// 0x00FF01, and empty input gives 0.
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

// Acts on device 0 only. The bus constructor already did this once, and a second call resets
// device 0 only if the environment reports any setting.
bool configureFromEnvironment(std::string& error) {
    return SimHidDevice::instance().applyEnvironment(error);
}

} // namespace vornix::simhid
