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
// buffer ("too large" has been printed).
bool loadData(const IntelHexRecords& records, HidFlashingState& state) {
    const auto& record = records.record();
    for (unsigned k = 0; k < record.count; ++k) {
        const std::uint64_t address = records.byteAddress(k);
        if (address >= kImageBufferSize) {
            consolePrint("Firmware image too large for buffer (%llX).\n",
                         static_cast<unsigned long long>(address));
            return false;
        }
        const auto a = static_cast<std::uint32_t>(address);
        state.image[a] = record.data[k];
        state.loaded[a / 8] = static_cast<std::uint8_t>(state.loaded[a / 8] | 1u << (a % 8));
        state.imageExtent = std::max(state.imageExtent, a + 1);
    }
    return true;
}

// How many loaded bytes lie at `from` or above.
std::uint32_t loadedBytesFrom(const HidFlashingState& state, std::uint32_t from) {
    std::uint32_t count = 0;
    for (std::uint32_t a = from; a < state.imageExtent; ++a)
        count += (state.loaded[a / 8] >> (a % 8)) & 1u;
    return count;
}

InfoBlock readInfoBlock(const HidFlashingState& state, std::uint32_t offset) {
    // A marker near the end of the buffer has fields beyond it; those read as
    // erased flash, which then fails the flash size check.
    std::uint8_t raw[kInfoBlockSize];
    std::memset(raw, 0xFF, sizeof raw);
    std::memcpy(raw, state.image + offset,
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

InfoBlock defaultInfoBlock(const HidFlashingState& state) {
    InfoBlock block;
    block.flashSize = 0x20000;
    block.pageSize = state.targetProductId == 0x23F9 ? 256 : 512;
    std::memcpy(block.mcuId, state.deviceMcuId, 3);
    return block;
}

} // namespace

std::uint32_t find_info_block(const HidFlashingState& state) {
    const std::uint8_t* image = state.image;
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

bool load_hex_file(const char* path, HidFlashingState& state) {
    consolePrint("\n");
    const firmware::FileHandle file = firmware::openFile(path, "r");
    if (!file) {
        consolePrint("Unable to open %s.\n", path);
        return false;
    }
    consolePrint("Loading %s...\n", path);

    std::memset(state.image, 0xFF, sizeof state.image);
    std::memset(state.loaded, 0, sizeof state.loaded);
    state.imageExtent = 0;
    bool result = true;

    {
        IntelHexRecords records;
        LinePieceReader reader(file.get());
        std::string_view piece;
        bool refused = false;
        // Reading goes on after the end-of-file record, to refuse data that
        // follows it.
        while (!refused && reader.next(piece)) {
            switch (records.next(piece)) {
            case IntelHexRecords::Step::Data:
                if (!loadData(records, state))
                    return false;
                break;
            case IntelHexRecords::Step::Skip:
            case IntelHexRecords::Step::End:
                break;
            case IntelHexRecords::Step::Refused:
                consolePrint("%s\n", records.faultText().c_str());
                result = false;
                refused = true;
                break;
            }
        }
        if (!refused && reader.error() != 0) {
            // A file that cannot be read to its end is not an image that
            // merely ends early.
            consolePrint("Invalid line %u (read error: %s)\n", records.lineNumber() + 1,
                         std::strerror(reader.error()));
            result = false;
        } else if (!refused && !records.endSeen()) {
            records.textEnded();
            consolePrint("%s\n", records.faultText().c_str());
            result = false;
        }
    }

    consolePrint("Firmware size:\t%u bytes (0x%X)\n", state.imageExtent, state.imageExtent);

    state.infoBlockOffset = find_info_block(state);
    const bool found = state.infoBlockOffset != kNoInfoBlock;
    state.infoBlock = found ? readInfoBlock(state, state.infoBlockOffset) : defaultInfoBlock(state);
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
    // Only the flash size is written and checked. A file may carry more, such
    // as a section that the bootloader keeps for itself; it stays in the
    // image, and one line says that it does not reach the device.
    const std::uint32_t above = loadedBytesFrom(state, block.flashSize);
    if (result && above == loadedBytesFrom(state, 0)) {
        // Every byte lies above the flash: a flash would write an erased
        // device.
        consolePrint("No data within the flash size (0x%X).\n", block.flashSize);
        return false;
    }
    if (above > 0)
        consolePrint("Not written:\t%u bytes above the flash size (0x%X)\n", above,
                     block.flashSize);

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
