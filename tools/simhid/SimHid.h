#pragma once

// Control side of the simulated HID bootloader device. The simulator defines
// the hidapi C functions itself (hid_open, hid_send_feature_report, ...), so
// code written against hidapi talks to this model when the simulator is
// linked in front of the real library (tests), or put in front of it with
// LD_PRELOAD (libvornix-simhid.so, configured by VORNIX_SIMHID_* variables,
// see README.md in this folder).
//
// A device: one bootloader with a serial text, an MCU ID with suffix byte,
// six fuse bytes, a flash of `flashSize` bytes in pages of `pageSize`, and a
// RAM page buffer filled by 64-byte output reports and programmed into a page
// by command 0x07. Command 0x04 answers the 24-bit CRC of the whole flash.
//
// The bus has device 0 (path /dev/hidraw0) and whatever addDevice() puts on
// it, each with its own configuration, flash, fault, log and counters. The
// functions without a path mean device 0; hid_enumerate lists the present
// devices in the order they were added, hid_open opens the first one with the
// ids, hid_open_path the one at the path.

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vornix::simhid {

struct DeviceConfig {
    std::uint16_t vendorId = 0xF055;
    std::uint16_t productId = 0x23F8;
    std::string serial = "VXSIM-000001";
    std::array<std::uint8_t, 4> mcuId = {0x5A, 0x31, 0x07, 0x02}; // identity and suffix
    std::array<std::uint8_t, 6> fuses = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    std::uint32_t flashSize = 0x20000;
    std::uint32_t pageSize = 512;
    std::wstring manufacturer = L"Vornix";
    std::wstring product = L"Vornix HID Bootloader";
    // Time each transfer takes on the wire (request, output report, reply).
    // A reply sets off when the host first reads for it: a read whose
    // time-out is shorter than this returns 0 (timed out), and the reply
    // stays queued for a later read, as a late input report would.
    std::chrono::microseconds latency{0};
    // The flash content before the first erase.
    std::uint8_t initialFlashByte = 0x00;
};

enum class FaultKind {
    None,
    NoDevice,         // hid_open finds nothing
    PermissionDenied, // hid_open is refused
    UnplugAfter,      // transfers after the first `count` fail, as does any later open
    SilentReply,      // the reply to `command` never comes (reads time out)
    WrongCode,        // the reply to `command` carries another command code
    WrongEcho,        // the reply to `command` echoes another parameter
    WrongCrc,         // the flash CRC reply is XORed with `count` (1 when 0)
};

// `command` selects the command of a reply fault; `count` is the transfer
// count of UnplugAfter, or for the reply faults which occurrence of the
// command is hit (1 = first; 0 = every one).
struct Fault {
    FaultKind kind = FaultKind::None;
    std::uint8_t command = 0;
    std::uint32_t count = 0;
};

enum class TransferKind { Feature, Output, Input };

// One report on the wire: the 64 bytes after the report ID, and the report ID
// the host put in front of them (byte 0 of the buffer it passed). The device
// numbers no reports, so a correct host always sends 0; any other ID is also
// counted as a protocol violation. Input reports carry no ID: 0.
struct Transfer {
    TransferKind kind;
    std::array<std::uint8_t, 64> bytes;
    std::uint8_t reportId = 0;
};

struct Counters {
    unsigned inits = 0;
    unsigned exits = 0;
    unsigned opens = 0; // successful opens
    unsigned closes = 0;
    unsigned transfers = 0;    // every feature report, output report and read
    unsigned readTimeouts = 0; // reads that ended without a reply (returned 0)
    unsigned erases = 0;
    unsigned pagesProgrammed = 0;
    // Output reports beyond a page, page commands on a partly filled buffer,
    // pages beyond the flash, a report ID other than 0: things a correct host
    // never does.
    unsigned protocolViolations = 0;
    bool applicationStarted = false; // 0x0E arrived
    bool closingCommandSeen = false; // 0x20 arrived
};

// A fresh device 0: flash filled with initialFlashByte, counters and log
// empty, no fault, transfer recording on. Every added device leaves the bus.
void reset(const DeviceConfig& config = {});
void setFault(const Fault& fault);
void setRecording(bool on);

std::vector<Transfer> transfers();
std::vector<std::uint8_t> flash();
// inits and exits count the library's, for every device alike.
Counters counters();

// Device 0's path.
std::string devicePath();
// Puts one more device on the bus, fresh with `config`; its path. Paths are
// never reused, even after a reset.
std::string addDevice(const DeviceConfig& config);
// The same as above for the device at `path`, which must be on the bus.
void setFault(const std::string& path, const Fault& fault);
void setRecording(const std::string& path, bool on);
std::vector<Transfer> transfers(const std::string& path);
std::vector<std::uint8_t> flash(const std::string& path);
Counters counters(const std::string& path);
// Sum of the latencies as configured, and as actually slept.
std::chrono::nanoseconds nominalWireTime();
std::chrono::nanoseconds measuredWireTime();

// The device's own flash CRC: 16-bit little-endian words, shift left with
// feedback 0x80001B out of bit 23; an odd length reads the missing byte as 0xFF.
std::uint32_t deviceCrc24(const std::uint8_t* bytes, std::uint32_t length);

// Applies the VORNIX_SIMHID_* variables over the defaults; false with a reason
// when one does not parse. The preloaded library does this on first use.
bool configureFromEnvironment(std::string& error);

} // namespace vornix::simhid
