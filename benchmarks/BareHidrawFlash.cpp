// bench_hid_bare_hidraw: the HID bootloader's flash exchange with nothing in
// between, the yardstick for `vornix-fwtool flash-hid` on the real kernel
// stack (benchmarks/hid-real-stack.sh). It opens the hidraw node it is given
// and sends the same reports in the same order as the HID route: serial, MCU
// ID, fuses, erase, each page as 64-byte output reports followed by the page
// command and its reply, the flash CRC, then the closing pair. Plain
// write(), poll(), read() and HIDIOCSFEATURE; the waits are the route's
// (100 ms for a reply, 5 s for the CRC). No HEX, no container, no library.
//
// usage: bench_hid_bare_hidraw /dev/hidrawN FLASH.bin PAGE_SIZE
// FLASH.bin is the whole flash as it must end up (the image, 0xFF-filled to
// the flash size). Exit 0 when every reply echoed its request and the
// device's CRC equals the image's.

#include <linux/hidraw.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kTransferSize = 65; // report ID 0, then 64 bytes
constexpr int kCommandWaitMs = 100;
constexpr int kCrcWaitMs = 5000;

// The bootloader's flash CRC: 16-bit little-endian words into a 24-bit
// shift register with feedback 0x80001B; an odd last byte pairs with 0xFF.
std::uint32_t flashCrc24(const std::uint8_t* bytes, std::size_t length) {
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < length; i += 2) {
        const std::uint32_t high = i + 1 < length ? bytes[i + 1] : 0xFF;
        const std::uint32_t word = bytes[i] | high << 8;
        const std::uint32_t feedback = (crc & 0x800000) ? 0x80001B : 0;
        crc = ((crc << 1) & 0xFFFFFE) ^ feedback ^ word;
    }
    return crc;
}

// Sends a command as a feature report and, when waitMs is not 0, reads its
// reply into buffer; true when the reply echoes command | 0x80 and parameter.
bool command(int fd, std::uint8_t code, std::uint16_t parameter, int waitMs,
             unsigned char* buffer) {
    buffer[0] = 0;
    buffer[1] = code;
    buffer[2] = static_cast<unsigned char>(parameter & 0xFF);
    buffer[3] = static_cast<unsigned char>(parameter >> 8);
    if (ioctl(fd, HIDIOCSFEATURE(kTransferSize), buffer) < 0) {
        std::fprintf(stderr, "feature report 0x%02X: %s\n", code, std::strerror(errno));
        return false;
    }
    if (waitMs == 0)
        return true;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, waitMs);
    if (ready <= 0) {
        std::fprintf(stderr, "no reply to 0x%02X\n", code);
        return false;
    }
    if (read(fd, buffer, kTransferSize) < 3) {
        std::fprintf(stderr, "reply to 0x%02X: %s\n", code, std::strerror(errno));
        return false;
    }
    if (buffer[0] != (code | 0x80) || buffer[1] != (parameter & 0xFF) ||
        buffer[2] != (parameter >> 8)) {
        std::fprintf(stderr, "wrong reply to 0x%02X\n", code);
        return false;
    }
    return true;
}

bool readFile(const char* path, std::vector<std::uint8_t>& bytes) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    unsigned char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    return std::fclose(f) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: bench_hid_bare_hidraw /dev/hidrawN FLASH.bin PAGE_SIZE\n", stderr);
        return 2;
    }
    std::vector<std::uint8_t> flash;
    const long pageSize = std::strtol(argv[3], nullptr, 0);
    if (!readFile(argv[2], flash) || pageSize <= 0 || pageSize % 64 != 0 || flash.empty() ||
        flash.size() % static_cast<std::size_t>(pageSize) != 0) {
        std::fprintf(stderr, "%s: unreadable, or not whole pages of %s bytes\n", argv[2], argv[3]);
        return 2;
    }
    const int fd = open(argv[1], O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "%s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }

    unsigned char buffer[kTransferSize] = {};
    bool ok = command(fd, 0x0C, 0, kCommandWaitMs, buffer)    // serial
              && command(fd, 0x05, 0, kCommandWaitMs, buffer) // MCU ID
              && command(fd, 0x05, 0, kCommandWaitMs, buffer) // fuses
              && command(fd, 0x03, 0, 0, buffer);             // erase, no reply
    const std::size_t pages = flash.size() / static_cast<std::size_t>(pageSize);
    for (std::size_t page = 0; ok && page < pages; ++page) {
        for (long chunk = 0; ok && chunk < pageSize; chunk += 64) {
            buffer[0] = 0;
            std::memcpy(buffer + 1, flash.data() + page * pageSize + chunk, 64);
            if (write(fd, buffer, kTransferSize) != static_cast<ssize_t>(kTransferSize)) {
                std::fprintf(stderr, "page %zu: %s\n", page, std::strerror(errno));
                ok = false;
            }
        }
        ok = ok && command(fd, 0x07, static_cast<std::uint16_t>(page), kCommandWaitMs, buffer);
    }
    if (ok && command(fd, 0x04, 0, kCrcWaitMs, buffer)) {
        const std::uint32_t deviceCrc = std::uint32_t{buffer[3]} | std::uint32_t{buffer[4]} << 8 |
                                        std::uint32_t{buffer[5]} << 16 |
                                        std::uint32_t{buffer[6]} << 24;
        if (deviceCrc != flashCrc24(flash.data(), flash.size())) {
            std::fprintf(stderr, "flash CRC 0x%X does not match the image\n", deviceCrc);
            ok = false;
        }
    } else {
        ok = false;
    }
    if (ok) {
        command(fd, 0x20, 0, kCommandWaitMs, buffer); // closing; its outcome is not checked
        command(fd, 0x0E, 0, 0, buffer);
    }
    close(fd);
    return ok ? 0 : 1;
}
