#pragma once

// The bootloader's HID report protocol: one command at a time as a feature
// report, its reply as an input report, firmware bytes as 64-byte output
// reports. Plain functions over the flashing state of the run that calls; their
// diagnostics go to standard output, and a failed step also tells its caller
// why (HidOutcome).

#include "flash/hid/HidFlashingState.h"
#include "flash/hid/HidOutcome.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <hidapi/hidapi.h>

namespace vornix::hid {

// Report ID 0 in byte 0, then the 64 report bytes.
inline constexpr std::size_t kTransferSize = 65;
using TransferBuffer = unsigned char[kTransferSize];

inline constexpr std::uint8_t kCmdEraseApplication = 0x03;
inline constexpr std::uint8_t kCmdReadCrc = 0x04;
inline constexpr std::uint8_t kCmdReadMcuId = 0x05;
inline constexpr std::uint8_t kCmdWritePage = 0x07;
inline constexpr std::uint8_t kCmdReadSerial = 0x0C;
inline constexpr std::uint8_t kCmdFinal = 0x0E;
inline constexpr std::uint8_t kCmdClosing = 0x20;

inline constexpr int kCommandWaitMs = 100;
inline constexpr int kCrcWaitMs = 5000;

// Prints the library's error text for `device` as one line ("%ls\n").
void print_hid_error(hid_device* device);
// The library's error text for `device` (nullptr: the last open) in UTF-8;
// "" when it has none.
std::string hid_error_text(hid_device* device);

// Sends `command` with its 16-bit parameter and, when `waitMs` is not 0,
// reads the reply into `buffer`. Done when the reply echoes the command (code
// OR 0x80) and the parameter; otherwise the reason names the hidapi call and
// its error text, the time-out, or the reply that came. Bytes 4 to 64 of the
// request are whatever the buffer holds.
HidOutcome send_command(hid_device* device, std::uint8_t command, std::uint16_t parameter, int waitMs,
                  TransferBuffer buffer);

// Reads serial number, MCU ID and fuse bytes; stores MCU ID and fuses in the
// flashing state. A failure names the request ("MCU ID: ...").
HidOutcome get_bootloader_info(hid_device* device, HidFlashingState& state);

// What the writing loop tells its caller: the page count once, then the
// percentage after each page.
struct WriteProgressSink {
    std::function<void(double pages)> pageCount;
    std::function<void(double percent)> progress;
};

// Erases the application section, writes every page of the info block's flash
// size from the image of `state` and compares the device's flash CRC with the image's. A failure names
// the step: "erase: ...", "page 7: hid_write: ...", "page 7: <the write
// command's reason>", "CRC read: ...", "CRC: device 0x.., image 0x..".
HidOutcome update_firmware(hid_device* device, const HidFlashingState& state,
                           const WriteProgressSink& sink);

// The closing pair after a verified write: 0x20 (outcome ignored), then 0x0E.
void send_closing_commands(hid_device* device);

} // namespace vornix::hid
