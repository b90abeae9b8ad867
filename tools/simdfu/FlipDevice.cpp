/*
 * Simulates a DFU bootloader in memory, answering one control transfer per call. control sends
 * class requests to dfuRequest, answers a few standard ones itself and stalls the rest. DNLOAD
 * payloads are protocol commands handled by download. Its state carries across calls: selected
 * unit and page, a pending start, an upload buffer that UPLOAD drains, and the status and state
 * that GETSTATUS reports and CLRSTATUS or ABORT reset. Command errors never stall; they only
 * change status and state, and events_ records erases, writes and starts.
 */
#include "FlipDevice.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// DFU class requests.
constexpr std::uint8_t kDnload = 1, kUpload = 2, kGetStatus = 3, kClrStatus = 4, kGetState = 5,
                       kAbort = 6;
// DFU states and the FLIP status pairs the host understands.
constexpr std::uint8_t kStateIdle = 2, kStateError = 10;
constexpr std::uint8_t kStatusOk = 0, kStatusAddress = 8, kStatusUnknownMemory = 3,
                       kStatusWrite = 3;

// FLIP 2 command groups and commands.
constexpr std::uint8_t kGroupDownload = 0x01, kGroupUpload = 0x03, kGroupExec = 0x04,
                       kGroupSelect = 0x06;
constexpr std::uint8_t kUnitFlash = 0, kUnitEeprom = 1, kUnitBootloader = 4, kUnitSignature = 5,
                       kUnitUser = 6;

// Five hex digits cover the 128 KiB flash: first 0x10000, last 0x1003f gives "0x10000-0x1003f".
std::string range(std::uint32_t first, std::uint32_t last) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%05x-0x%05x", first, last);
    return text;
}

} // namespace

// Every memory starts erased to 0xFF; signature and bootloader version are small vectors, readable
// like the others once selected.
FlipDevice::FlipDevice()
    : flash_(kFlashSize, 0xFF), eeprom_(2048, 0xFF),
      user_(512, 0xFF), signature_{0x1E, 0x97, 0x46, 0x00}, bootloaderVersion_{0x11} {}

std::vector<std::uint8_t> FlipDevice::descriptors() {
    return {// device: USB 2.0, class per interface, EP0 64 bytes, 03EB:2FDE, no strings
            0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, kMaxPacketSize0, 0xEB, 0x03, 0xDE, 0x2F, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x01,
            // configuration 1: one interface, self-powered
            0x09, 0x02, 0x12, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32,
            // interface 0: vendor specific, no endpoints besides EP0
            0x09, 0x04, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00};
}

// Flash past the image stays erased; an image longer than the flash is cut to its size.
void FlipDevice::setFlash(std::span<const std::uint8_t> image) {
    std::fill(flash_.begin(), flash_.end(), 0xFF);
    std::copy_n(image.begin(), std::min(image.size(), flash_.size()), flash_.begin());
}

int FlipDevice::control(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                        std::uint16_t, std::span<std::uint8_t> data) {
    // Bits 5 and 6 of bmRequestType give the type: 0x20 is class, 0x00 standard, and anything else
    // stalls; direction and recipient are not looked at.
    const std::uint8_t type = requestType & 0x60;
    if (type == 0x20)
        return dfuRequest(request, data);
    if (type != 0x00)
        return kStall;
    switch (request) {
    case 0x06: { // GET_DESCRIPTOR
        const std::vector<std::uint8_t> all = descriptors();
        std::vector<std::uint8_t> answer;
        // The high byte of wValue is the descriptor type; the device descriptor is the first 18
        // bytes, and only configuration index 0 exists. The answer is cut to wLength.
        if (value >> 8 == 1)
            answer.assign(all.begin(), all.begin() + 18);
        else if (value >> 8 == 2 && (value & 0xFF) == 0)
            answer.assign(all.begin() + 18, all.end());
        else
            return kStall; // no strings
        const std::size_t n = std::min(answer.size(), data.size());
        std::copy_n(answer.begin(), n, data.begin());
        return int(n);
    }
    case 0x00: // GET_STATUS
        std::fill(data.begin(), data.end(), 0);
        return int(std::min<std::size_t>(2, data.size()));
    case 0x08: // GET_CONFIGURATION
        if (!data.empty())
            data[0] = 1;
        return int(std::min<std::size_t>(1, data.size()));
    case 0x09: // SET_CONFIGURATION
    case 0x0B: // SET_INTERFACE
        return 0;
    default:
        return kStall;
    }
}

// Also used to return to OK and idle, not only for errors.
void FlipDevice::fail(std::uint8_t status, std::uint8_t state) {
    status_ = status;
    state_ = state;
}

int FlipDevice::dfuRequest(std::uint8_t request, std::span<std::uint8_t> data) {
    switch (request) {
    case kGetStatus: {
        // Six bytes: status, a zero poll timeout, state, and string index 0.
        const std::uint8_t answer[6] = {status_, 0, 0, 0, state_, 0};
        const std::size_t n = std::min(sizeof answer, data.size());
        std::memcpy(data.data(), answer, n);
        return int(n);
    }
    case kClrStatus:
    case kAbort:
        fail(kStatusOk, kStateIdle);
        return 0;
    case kGetState:
        if (!data.empty())
            data[0] = state_;
        return int(std::min<std::size_t>(1, data.size()));
    case kDnload:
        download(data);
        // DNLOAD reports every byte as taken even when the command failed; the failure shows only
        // in the next GETSTATUS.
        return int(data.size());
    case kUpload: {
        // Reads drain the buffer in pieces: a 256-byte read asked for 64 bytes at a time takes
        // four transfers; after that it returns 0.
        const std::size_t n = std::min(uploadBuffer_.size(), data.size());
        std::copy_n(uploadBuffer_.begin(), n, data.begin());
        uploadBuffer_.erase(uploadBuffer_.begin(), uploadBuffer_.begin() + n);
        return int(n);
    }
    default:
        return kStall;
    }
}

// A unit with no memory gives null, which reads and writes answer with an address error.
std::vector<std::uint8_t>* FlipDevice::selectedMemory() {
    switch (unit_) {
    case kUnitFlash:
        return &flash_;
    case kUnitEeprom:
        return &eeprom_;
    case kUnitUser:
        return &user_;
    case kUnitSignature:
        return &signature_;
    case kUnitBootloader:
        return &bootloaderVersion_;
    default:
        return nullptr;
    }
}

void FlipDevice::download(std::span<const std::uint8_t> data) {
    if (data.empty()) {
        // An empty download executes a queued start command.
        if (startPending_)
            events_.push_back("start-app");
        startPending_ = false;
        return;
    }
    // Fewer than two bytes carry no group and command.
    if (data.size() < 2) {
        fail(kStatusAddress, kStateError);
        return;
    }
    // Commands may be shorter than their six-byte frame (the start command
    // is sent with five); missing argument bytes read as zero.
    std::vector<std::uint8_t> padded(data.begin(), data.end());
    if (padded.size() < 6)
        padded.resize(6, 0);
    data = padded;
    const std::uint8_t group = data[0], command = data[1];
    // Big-endian offsets within the selected page: bytes 00 40 00 7F give first 0x40, last 0x7F.
    const std::uint32_t first = std::uint32_t(data[2]) << 8 | data[3];
    const std::uint32_t last = std::uint32_t(data[4]) << 8 | data[5];
    switch (group) {
    case kGroupSelect:
        if (command != 0x03)
            break;
        if (data[2] == 0x00) {
            // Units above 0x10 are refused here; others without a memory are accepted and fail
            // only when used.
            if (data[3] > 0x10) {
                fail(kStatusUnknownMemory, kStateError);
                return;
            }
            unit_ = data[3];
        } else if (data[2] == 0x01) {
            // The page number is big-endian in bytes 3 and 4; page 1 puts offsets at base 0x10000.
            page_ = std::uint32_t(data[3]) << 8 | data[4];
        }
        return;
    case kGroupExec:
        if (command == 0x00) { // chip erase
            std::fill(flash_.begin(), flash_.end(), 0xFF);
            events_.push_back("erase");
            return;
        }
        if (command == 0x03) { // start application; a second command or an empty download runs it
            if (startPending_)
                events_.push_back("start-app");
            // The command toggles: the first queues a start, the second runs it and clears the
            // queue.
            startPending_ = !startPending_;
            return;
        }
        break;
    case kGroupUpload:
    case kGroupDownload: {
        std::vector<std::uint8_t>* memory = selectedMemory();
        // Both ends must lie inside the memory at the page's base: in the 0x20000-byte flash, page
        // 1 with last 0xFFFF reaches 0x1FFFF and passes, while page 2 fails.
        const std::uint64_t base = std::uint64_t(page_) << 16;
        if (!memory || last < first || base + last >= memory->size()) {
            fail(kStatusAddress, kStateError);
            return;
        }
        if (group == kGroupUpload) {
            if (command == 0x00) // read
                uploadBuffer_.assign(memory->begin() + base + first,
                                     memory->begin() + base + last + 1);
            else if (command == 0x01) { // blank check
                if (!std::all_of(memory->begin() + base + first, memory->begin() + base + last + 1,
                                 [](std::uint8_t b) { return b == 0xFF; }))
                    fail(5, kStateIdle);
            }
            return;
        }
        // The data starts after the first packet, at the address's offset
        // within a packet.
        const std::size_t offset = kMaxPacketSize0 + first % kMaxPacketSize0;
        const std::size_t size = last - first + 1;
        if (data.size() < offset + size) {
            fail(kStatusAddress, kStateError);
            return;
        }
        // writes_ counts only while failing is enabled; with n = 2 the first write lands and the
        // second and all later ones are refused.
        if (failWritesFrom_ != 0 && ++writes_ >= failWritesFrom_) {
            fail(kStatusWrite, kStateError);
            events_.push_back("write refused");
            return;
        }
        std::copy_n(data.begin() + offset, size, memory->begin() + base + first);
        events_.push_back("write " + std::to_string(unit_) + " " +
                          range(std::uint32_t(base + first), std::uint32_t(base + last)));
        return;
    }
    default:
        break;
    }
    // An unknown group, or an unknown command in a known one, ends here as an address error.
    fail(kStatusAddress, kStateError);
}
