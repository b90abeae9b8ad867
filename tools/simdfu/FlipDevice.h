#pragma once

// An Atmel XMEGA DFU bootloader as the host sees it over USB control
// transfers: the standard descriptors and requests, the DFU class requests
// and the FLIP protocol version 2 commands carried in DNLOAD/UPLOAD, over an
// in-memory flash. Pure logic, no USB and no umockdev, so that the
// simulation can be reasoned about on its own.
//
// Modelled part: ATxmega128A4U (signature 1E 97 46), vendor 0x03EB,
// product 0x2FDE, 128 KiB application flash, bMaxPacketSize0 64.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

class FlipDevice {
public:
    static constexpr std::uint16_t kVendorId = 0x03EB;
    static constexpr std::uint16_t kProductId = 0x2FDE;
    static constexpr std::uint8_t kMaxPacketSize0 = 64;
    static constexpr std::size_t kFlashSize = 0x20000;
    static constexpr int kStall = -1;

    FlipDevice();

    // The device descriptor followed by the whole configuration descriptor,
    // as the kernel presents them in sysfs and on the usbfs node.
    static std::vector<std::uint8_t> descriptors();

    // One control transfer. `data` has wLength bytes: what the host sends for
    // an OUT request, the buffer to fill for an IN request. Returns the
    // number of bytes transferred, or kStall.
    int control(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                std::uint16_t index, std::span<std::uint8_t> data);

    // From the `n`th write of a memory on (1 for the first), the bootloader
    // refuses to write: the block is dropped and the status says errWRITE,
    // as a worn or locked flash answers. 0 (the default): every write works.
    void failWritesFrom(unsigned n) { failWritesFrom_ = n; }

    const std::vector<std::uint8_t>& flash() const { return flash_; }
    void setFlash(std::span<const std::uint8_t> image);
    // What the bootloader was asked to do, one line each: "erase",
    // "write <unit> <first>-<last>", "start-app".
    const std::vector<std::string>& events() const { return events_; }

private:
    int dfuRequest(std::uint8_t request, std::span<std::uint8_t> data);
    void download(std::span<const std::uint8_t> data);
    std::vector<std::uint8_t>* selectedMemory();
    void fail(std::uint8_t status, std::uint8_t state);

    std::vector<std::uint8_t> flash_;
    std::vector<std::uint8_t> eeprom_;
    std::vector<std::uint8_t> user_;
    std::vector<std::uint8_t> signature_;
    std::vector<std::uint8_t> bootloaderVersion_;
    std::vector<std::string> events_;
    std::uint8_t unit_ = 0;
    std::uint32_t page_ = 0;
    std::vector<std::uint8_t> uploadBuffer_;
    std::uint8_t status_ = 0; // DFU bStatus
    std::uint8_t state_ = 2;  // dfuIDLE
    bool startPending_ = false;
    unsigned failWritesFrom_ = 0;
    unsigned writes_ = 0;
};
