#include "flash/hid/IntelHexLoader.h"

#include "flash/hid/HidFlashingState.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace vornix::hid {

namespace {

constexpr std::uint8_t kNotHex = 0xFF;

constexpr std::array<std::uint8_t, 256> makeHexTable() {
    std::array<std::uint8_t, 256> table{};
    for (auto& v : table)
        v = kNotHex;
    for (int c = '0'; c <= '9'; ++c)
        table[c] = static_cast<std::uint8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c)
        table[c] = static_cast<std::uint8_t>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c)
        table[c] = static_cast<std::uint8_t>(c - 'a' + 10);
    return table;
}
constexpr auto kHexValue = makeHexTable();

// Reads a text file in the pieces that a 1024-byte fgets() buffer gives: a
// line with its "\n", or 1023 characters of a longer line at a time.
class LinePieceReader {
public:
    explicit LinePieceReader(std::FILE* file) : file_(file) {}

    bool next(std::string_view& piece) {
        if (end_ - begin_ < kMaxPiece && !eof_)
            refill();
        const std::size_t available = end_ - begin_;
        if (available == 0)
            return false;
        const std::size_t window = std::min(available, kMaxPiece);
        const void* nl = std::memchr(buffer_ + begin_, '\n', window);
        const std::size_t length =
            nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - (buffer_ + begin_)) + 1
               : window;
        piece = std::string_view(buffer_ + begin_, length);
        begin_ += length;
        return true;
    }

private:
    static constexpr std::size_t kMaxPiece = 1023;
    static constexpr std::size_t kBufferSize = 1 << 16;

    void refill() {
        std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
        while (end_ < kBufferSize && !eof_) {
            const std::size_t got = std::fread(buffer_ + end_, 1, kBufferSize - end_, file_);
            end_ += got;
            if (got == 0)
                eof_ = true;
        }
    }

    std::FILE* file_;
    char buffer_[kBufferSize];
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
};

enum class Outcome { Next, StopWithError, TooLarge };

// Value of `digits` hex digits at `pos`; false when one is no hex digit.
bool readHex(std::string_view line, std::size_t pos, int digits, std::uint32_t& value) {
    std::uint32_t v = 0;
    for (int i = 0; i < digits; ++i) {
        const std::uint8_t d = kHexValue[static_cast<std::uint8_t>(line[pos + i])];
        if (d == kNotHex)
            return false;
        v = (v << 4) | d;
    }
    value = v;
    return true;
}

// The record's characters without its line break.
std::size_t contentLength(std::string_view line) {
    std::size_t n = line.size();
    if (n > 0 && line[n - 1] == '\n')
        --n;
    if (n > 0 && line[n - 1] == '\r')
        --n;
    return n;
}

Outcome loadRecord(std::string_view line, unsigned lineNumber, std::uint32_t& base) {
    if (line.empty() || line[0] != ':') {
        std::printf("Invalid line %d (missing colon)\n", lineNumber);
        return Outcome::StopWithError;
    }
    const std::size_t length = contentLength(line);
    auto tooShort = [&] {
        std::printf("Invalid line %d (record shorter than its length field)\n", lineNumber);
        return Outcome::StopWithError;
    };
    auto badDigit = [&] {
        std::printf("Invalid line %d (bad hex digit)\n", lineNumber);
        return Outcome::StopWithError;
    };
    if (length < 9)
        return tooShort();
    std::uint32_t count, offset, type;
    if (!readHex(line, 1, 2, count) || !readHex(line, 3, 4, offset) || !readHex(line, 7, 2, type))
        return badDigit();

    switch (type) {
    case 0x00: {
        if (length < 9 + 2 * count)
            return tooShort();
        auto& state = flashingState;
        for (std::uint32_t k = 0; k < count; ++k) {
            const std::uint32_t address = ((offset + k) & 0xFFFF) + base;
            if (address >= kImageBufferSize) {
                std::printf("Firmware image too large for buffer (%X).\n", address);
                return Outcome::TooLarge;
            }
            std::uint32_t byte;
            if (!readHex(line, 9 + 2 * k, 2, byte))
                return badDigit();
            state.image[address] = static_cast<std::uint8_t>(byte);
            state.imageExtent = std::max(state.imageExtent, address + 1);
        }
        return Outcome::Next;
    }
    case 0x02:
    case 0x04: {
        if (count != 2) {
            std::printf(type == 0x02
                            ? "Invalid line %d (bad extended segment address length: %u)\n"
                            : "Invalid line %d (bad extended linear address length: %u)\n",
                        lineNumber, count);
            return Outcome::StopWithError;
        }
        if (length < 13)
            return tooShort();
        std::uint32_t value;
        if (!readHex(line, 9, 4, value))
            return badDigit();
        // A segment base is paragraphs, a linear base the upper 16 address bits;
        // whichever came last applies to the data records after it.
        base = type == 0x02 ? value * 16 : value << 16;
        return Outcome::Next;
    }
    default:
        return Outcome::Next; // end of file, start addresses and unknown types
    }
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
    block.flashSize = raw[13] | raw[14] << 8 | raw[15] << 16 | static_cast<std::uint32_t>(raw[16]) << 24;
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
    std::printf("\n");
    std::FILE* file = std::fopen(path, "r");
    if (!file) {
        std::printf("Unable to open %s.\n", path);
        return false;
    }
    std::printf("Loading %s...\n", path);

    auto& state = flashingState;
    std::memset(state.image, 0xFF, sizeof state.image);
    state.imageExtent = 0;
    std::uint32_t base = 0;
    bool result = true;
    unsigned lineNumber = 0;

    {
        LinePieceReader reader(file);
        std::string_view line;
        while (reader.next(line)) {
            ++lineNumber;
            const Outcome outcome = loadRecord(line, lineNumber, base);
            if (outcome == Outcome::TooLarge) {
                std::fclose(file);
                return false;
            }
            if (outcome == Outcome::StopWithError) {
                result = false;
                break;
            }
        }
    }

    std::printf("Firmware size:\t%u bytes (0x%X)\n", state.imageExtent, state.imageExtent);

    state.infoBlockOffset = find_info_block();
    const bool found = state.infoBlockOffset != kNoInfoBlock;
    state.infoBlock = found ? readInfoBlock(state.infoBlockOffset) : defaultInfoBlock();
    const InfoBlock& block = state.infoBlock;

    if (block.flashSize > kImageBufferSize) {
        std::printf("Embedded flash size greater than buffer size.\n");
        std::fclose(file);
        return false;
    }
    // The writer sends whole pages in 64-byte chunks and counts pages by
    // division; any other geometry would write across page borders.
    if (block.pageSize == 0 || block.pageSize % 64 != 0 || block.flashSize % block.pageSize != 0) {
        std::printf("Embedded page size (%u bytes) does not fit flash size (%u bytes).\n",
                    block.pageSize, block.flashSize);
        std::fclose(file);
        return false;
    }

    state.firmwareCrc = flash_crc24(state.image, block.flashSize);
    std::printf("Firmware CRC:\t0x%lX\n", static_cast<unsigned long>(state.firmwareCrc));

    if (found) {
        std::printf("MCU ID:\t\t%02X%02X%02X\n", block.mcuId[0], block.mcuId[1], block.mcuId[2]);
        std::printf("Flash size:\t%u bytes (0x%X)\n", block.flashSize, block.flashSize);
        std::printf("Page sise:\t%u bytes\n", static_cast<unsigned>(block.pageSize));
        std::printf("Version:\t%u.%02u\n", static_cast<unsigned>(block.versionMajor),
                    static_cast<unsigned>(block.versionMinor));
        std::printf("\n");
    }

    std::fclose(file);
    return result;
}

} // namespace vornix::hid
