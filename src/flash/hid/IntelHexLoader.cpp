#include "flash/hid/IntelHexLoader.h"

#include "flash/hid/ConsoleOutput.h"
#include "formats/FileHandle.h"
#include "formats/IntelHexRecords.h"
#include "flash/hid/HidFlashingState.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace vornix::hid {

namespace {

using vornix::firmware::IntelHexRecords;

// Reads a text file in the pieces that a 1024-byte fgets() buffer gives: a
// line with its "\n", or 1023 characters of a longer line at a time.
class LinePieceReader {
public:
    explicit LinePieceReader(std::FILE* file) : file_(file) {}

    // False at the end of the file, and at once after a read error: what was
    // read before it is not handed out, since the file is refused anyway.
    bool next(std::string_view& piece) {
        if (end_ - begin_ < kMaxPiece && !eof_)
            refill();
        if (error_ != 0)
            return false;
        std::string_view rest(buffer_ + begin_, end_ - begin_);
        piece = vornix::firmware::takeIntelHexPiece(rest);
        begin_ = end_ - rest.size();
        return !piece.empty();
    }

    // errno of the failed read; 0 when every read succeeded.
    int error() const { return error_; }

private:
    static constexpr std::size_t kMaxPiece = vornix::firmware::kIntelHexPieceSize;
    static constexpr std::size_t kBufferSize = 1 << 16;

    void refill() {
        std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
        while (end_ < kBufferSize && !eof_) {
            errno = 0;
            const std::size_t got = std::fread(buffer_ + end_, 1, kBufferSize - end_, file_);
            end_ += got;
            if (std::ferror(file_)) {
                error_ = errno != 0 ? errno : EIO;
                eof_ = true;
            } else if (got == 0) {
                eof_ = true;
            }
        }
    }

    std::FILE* file_;
    char buffer_[kBufferSize];
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    int error_ = 0;
};

// Copies a data record into the image. False when a byte falls outside the
// buffer ("too large" has been printed). `highestLine` follows the line that
// put the highest address, to be named if that address is beyond the flash.
bool loadData(const IntelHexRecords& records, unsigned& highestLine) {
    auto& state = flashingState;
    const auto& record = records.record();
    for (std::uint32_t k = 0; k < record.count; ++k) {
        // The 16-bit offset wraps inside its segment; the base does not grow.
        const std::uint32_t address = ((record.offset + k) & 0xFFFF) + records.base();
        if (address >= kImageBufferSize) {
            consolePrint("Firmware image too large for buffer (%X).\n", address);
            return false;
        }
        state.image[address] = record.data[k];
        if (address >= state.imageExtent) {
            state.imageExtent = address + 1;
            highestLine = records.lineNumber();
        }
    }
    return true;
}

InfoBlock readInfoBlock(std::uint32_t offset) {
    // A marker near the end of the buffer has fields beyond it; those read as
    // erased flash, which then fails the flash size check.
    std::uint8_t raw[kInfoBlockSize];
    std::memset(raw, 0xFF, sizeof raw);
    std::memcpy(raw, flashingState.image + offset,
                std::min<std::uint32_t>(kInfoBlockSize, kImageBufferSize - offset));
    InfoBlock block;
    block.versionMajor = raw[8];
    block.versionMinor = raw[9];
    std::memcpy(block.mcuId, raw + 10, 3);
    block.flashSize = std::uint32_t{raw[13]} | std::uint32_t{raw[14]} << 8 |
                      std::uint32_t{raw[15]} << 16 | std::uint32_t{raw[16]} << 24;
    block.pageSize = static_cast<std::uint16_t>(raw[17] | raw[18] << 8);
    return block;
}

InfoBlock defaultInfoBlock() {
    InfoBlock block;
    block.flashSize = 0x20000;
    block.pageSize = flashingState.targetProductId == 0x23F9 ? 256 : 512;
    std::memcpy(block.mcuId, flashingState.deviceMcuId, 3);
    return block;
}

} // namespace

void adopt_device_mcu_id() {
    auto& state = flashingState;
    if (state.infoBlockOffset == kNoInfoBlock)
        std::memcpy(state.infoBlock.mcuId, state.deviceMcuId, 3);
}

std::uint32_t find_info_block() {
    const std::uint8_t* image = flashingState.image;
    const std::uint32_t last = kImageBufferSize - sizeof kInfoBlockMarker; // offsets below 0x40FF8
    for (std::uint32_t i = 0; i < last;) {
        const void* hit = std::memchr(image + i, kInfoBlockMarker[0], last - i);
        if (!hit)
            break;
        i = static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(hit) - image);
        if (std::memcmp(image + i, kInfoBlockMarker, sizeof kInfoBlockMarker) == 0)
            return i;
        ++i;
    }
    return kNoInfoBlock;
}

std::uint32_t flash_crc24(const std::uint8_t* bytes, std::uint32_t length) {
    std::uint32_t crc = 0;
    for (std::uint32_t i = 0; i < length; i += 2) {
        const std::uint32_t high = i + 1 < length ? bytes[i + 1] : 0xFF;
        const std::uint32_t word = bytes[i] | high << 8;
        const std::uint32_t feedback = (crc & 0x800000) ? 0x80001B : 0;
        crc = ((crc << 1) & 0xFFFFFE) ^ feedback ^ word;
    }
    return crc;
}

bool load_hex_file(const char* path) {
    consolePrint("\n");
    const firmware::FileHandle file = firmware::openFile(path, "r");
    if (!file) {
        consolePrint("Unable to open %s.\n", path);
        return false;
    }
    consolePrint("Loading %s...\n", path);

    auto& state = flashingState;
    std::memset(state.image, 0xFF, sizeof state.image);
    state.imageExtent = 0;
    bool result = true;
    unsigned highestLine = 0;

    {
        IntelHexRecords records;
        LinePieceReader reader(file.get());
        std::string_view piece;
        bool ended = false;
        while (!ended && reader.next(piece)) {
            switch (records.next(piece)) {
            case IntelHexRecords::Step::Data:
                if (!loadData(records, highestLine))
                    return false;
                break;
            case IntelHexRecords::Step::Skip:
                break;
            case IntelHexRecords::Step::End:
                ended = true; // whatever follows is not part of the image
                break;
            case IntelHexRecords::Step::Refused:
                consolePrint("%s\n", records.faultText().c_str());
                result = false;
                ended = true;
                break;
            }
        }
        if (!ended && reader.error() != 0) {
            // A file that cannot be read to its end is not an image that
            // merely ends early.
            consolePrint("Invalid line %u (read error: %s)\n", records.lineNumber() + 1,
                         std::strerror(reader.error()));
            result = false;
        } else if (!ended) {
            records.textEnded();
            consolePrint("%s\n", records.faultText().c_str());
            result = false;
        }
    }

    consolePrint("Firmware size:\t%u bytes (0x%X)\n", state.imageExtent, state.imageExtent);

    state.infoBlockOffset = find_info_block();
    const bool found = state.infoBlockOffset != kNoInfoBlock;
    state.infoBlock = found ? readInfoBlock(state.infoBlockOffset) : defaultInfoBlock();
    const InfoBlock& block = state.infoBlock;

    if (block.flashSize > kImageBufferSize) {
        consolePrint("Embedded flash size greater than buffer size.\n");
        return false;
    }
    // The writer sends whole pages in 64-byte chunks and counts pages by
    // division; any other geometry would write across page borders.
    if (block.pageSize == 0 || block.pageSize % 64 != 0 || block.flashSize % block.pageSize != 0) {
        consolePrint("Embedded page size (%u bytes) does not fit flash size (%u bytes).\n",
                     block.pageSize, block.flashSize);
        return false;
    }
    // Only the flash size is written; bytes beyond it would silently not
    // reach the device, so the image is not what its file says. (A record
    // error was reported already; one refusal is enough.)
    if (result && state.imageExtent > block.flashSize) {
        consolePrint("Invalid line %u (data at 0x%X, beyond the flash size 0x%X)\n", highestLine,
                     state.imageExtent - 1, block.flashSize);
        return false;
    }

    state.firmwareCrc = flash_crc24(state.image, block.flashSize);
    consolePrint("Firmware CRC:\t0x%lX\n", static_cast<unsigned long>(state.firmwareCrc));

    if (found) {
        consolePrint("MCU ID:\t\t%02X%02X%02X\n", block.mcuId[0], block.mcuId[1], block.mcuId[2]);
        consolePrint("Flash size:\t%u bytes (0x%X)\n", block.flashSize, block.flashSize);
        consolePrint("Page sise:\t%u bytes\n", static_cast<unsigned>(block.pageSize));
        consolePrint("Version:\t%u.%02u\n", static_cast<unsigned>(block.versionMajor),
                     static_cast<unsigned>(block.versionMinor));
        consolePrint("\n");
    }

    return result;
}

} // namespace vornix::hid
