/*
 * Checks the Intel HEX loader and the 24-bit flash CRC against fixed expectations. Each test
 * writes HEX text to a temporary file, runs `load_hex_file` into a fresh `HidFlashingState` while
 * capturing stdout, then compares the printed report and the loaded state. The tests cover these
 * areas of `HidFlashingState`: the image buffer and its extent, the CRC, the info block and its
 * offset. Info blocks are built byte by byte by `infoBlock`, and the CRC expectations come from
 * the python rule quoted below.
 */
#include "flash/hid/HidFlashingState.h"
#include "flash/hid/IntelHexLoader.h"

#include "HexText.h"
#include "MissingTool.h"
#include "PayloadFixtures.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace vornix::hid;
using vornix::testing::hexFileLinear;
using vornix::testing::hexRecord;
using vornix::testing::TempDir;

namespace {

// An end-of-file record. Tests strip it from `hexFileLinear` output to append more records, and
// append it to cases that lack it.
const std::string kEof = ":00000001FF\n";

// Expected flash CRCs below are not computed by the code under test. They
// were worked out once with this python3 rendering of the flash CRC rule
// (16-bit little-endian words; shift left, feedback 0x80001B from bit 23):
//   def crc24(b):
//       c = 0
//       for i in range(0, len(b), 2):
//           c = ((c << 1) & 0xFFFFFE) ^ (0x80001B if c & 0x800000 else 0) ^ (b[i] | b[i + 1] << 8)
//       return c
// It gives the fixed vectors of FlashCrc24.KnownValues.

std::size_t countOf(const std::string& text, const std::string& part) {
    // Overlapping matches count, since the next search starts one past the last hit: "aa" occurs
    // twice in "aaa", at 0 and 1.
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// What one load returned, together with everything it printed to stdout.
struct LoadResult {
    bool ok;
    std::string output;
};

class IntelHexLoaderTest : public ::testing::Test {
protected:
    // Every call overwrites the same `image.hex`, so `path()` names the file in the expected
    // "Loading" line.
    LoadResult load(const std::string& hexText) {
        const std::string path = dir.write("image.hex", hexText);
        return loadPath(path);
    }
    // Stdout is captured around the whole load, so expected outputs must match every printed
    // character, including leading and trailing blank lines.
    LoadResult loadPath(const std::string& path) {
        ::testing::internal::CaptureStdout();
        const bool ok = load_hex_file(path.c_str(), flashingState);
        return {ok, ::testing::internal::GetCapturedStdout()};
    }
    std::string path() const { return dir.file("image.hex"); }

    // Each test loads into a zeroed state of its own.
    const std::unique_ptr<HidFlashingState> state_ = std::make_unique<HidFlashingState>();
    HidFlashingState& flashingState = *state_;

    TempDir dir;
};

// Builds a 19-byte info block: the 8 marker bytes, major and minor version, a 3-byte MCU id high
// byte first, a 4-byte little-endian flash size and a 2-byte little-endian page size. For example,
// 0x1E9742, 0x20000 and 512 give 1E 97 42, 00 00 02 00 and 00 02.
std::vector<std::uint8_t> infoBlock(std::uint8_t major, std::uint8_t minor, std::uint32_t mcu,
                                    std::uint32_t flashSize, std::uint16_t pageSize) {
    std::vector<std::uint8_t> b = {'R', 'e', 'r', 'u', 'Z', 'i', 'v', 'u', major, minor,
                                   static_cast<std::uint8_t>(mcu >> 16),
                                   static_cast<std::uint8_t>(mcu >> 8), static_cast<std::uint8_t>(mcu)};
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(flashSize >> (8 * i)));
    b.push_back(static_cast<std::uint8_t>(pageSize));
    b.push_back(static_cast<std::uint8_t>(pageSize >> 8));
    return b;
}

} // namespace

// Small vectors pin the word order and the feedback point. {0x01, 0x00} gives 1, so the first byte
// is the low half of each word. A leading zero word leaves the CRC at 0.
TEST(FlashCrc24, KnownValues) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::uint32_t crc;
    };
    // One 0x8000 word followed by nine zero words, 20 bytes in all. Eight shifts move bit 15 to
    // bit 23 (0x800000), and the next shift drops it and XORs in 0x80001B.
    std::vector<std::uint8_t> feedback = {0x00, 0x80};
    feedback.resize(20, 0);
    const Case cases[] = {
        {{}, 0},
        {{0x01, 0x00}, 0x000001},
        {{0x00, 0x00, 0x01, 0x00}, 0x000001},
        {{0x00, 0x80}, 0x008000},
        {feedback, 0x80001B}, // feedback enters on the ninth zero word
    };
    for (const Case& c : cases)
        EXPECT_EQ(flash_crc24(c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size())), c.crc);

    // 0x20000 is the default flash size, which is why this value reappears for a single loaded
    // 0xFF byte.
    std::vector<std::uint8_t> erased(0x20000, 0xFF);
    EXPECT_EQ(flash_crc24(erased.data(), 0x20000), 0x010001u);
}

// The CRC covers the whole default flash with unloaded bytes read as 0xFF. A single 0xFF byte
// therefore leaves it equal to the erased-flash CRC.
TEST_F(IntelHexLoaderTest, ImageWithoutMarkerGetsTheDefaultBlock) {
    // One erased byte: the CRC is that of 0x20000 bytes of 0xFF.
    const auto r = load(hexRecord(0, 0, {0xFF}) + kEof);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.output, "\nLoading " + path() +
                            "...\nFirmware size:\t1 bytes (0x1)\nFirmware CRC:\t0x10001\n");
    EXPECT_EQ(flashingState.imageExtent, 1u);
    EXPECT_EQ(flashingState.firmwareCrc, 0x010001u);
    EXPECT_EQ(flashingState.infoBlockOffset, kNoInfoBlock);
    EXPECT_EQ(flashingState.infoBlock.flashSize, 0x20000u);
    EXPECT_EQ(flashingState.infoBlock.pageSize, 512);
}

// With this product id and device MCU id, the test expects the default block to take a 256-byte
// page and the first three MCU id bytes from the device.
TEST_F(IntelHexLoaderTest, DefaultBlockFollowsTheDevice) {
    flashingState.targetProductId = 0x23F9;
    const std::uint8_t mcu[4] = {0x1E, 0x97, 0x42, 0x03};
    std::memcpy(flashingState.deviceMcuId, mcu, 4);
    ASSERT_TRUE(load(hexRecord(0, 0, {0x0C}) + kEof).ok);
    EXPECT_EQ(flashingState.infoBlock.pageSize, 256);
    EXPECT_EQ(std::memcmp(flashingState.infoBlock.mcuId, mcu, 3), 0);
}

// The block's id 0x112233 survives a different device id, stored high byte first (0x11 at index
// 0).
TEST_F(IntelHexLoaderTest, AnEmbeddedBlockKeepsItsMcuId) {
    const auto block = infoBlock(1, 0, 0x112233, 0x4000, 512);
    const std::uint8_t device[4] = {0x5A, 0x31, 0x07, 0x02};
    std::memcpy(flashingState.deviceMcuId, device, 4);
    ASSERT_TRUE(load(hexFileLinear(block)).ok);
    EXPECT_EQ(flashingState.infoBlock.mcuId[0], 0x11);
    EXPECT_EQ(flashingState.infoBlock.mcuId[2], 0x33);
}

// The block sits at offset 16 inside 64 bytes of 0x11. The printed version shows the minor number
// with two digits (2 and 5 give "2.05"), and the MCU id as six hex digits.
TEST_F(IntelHexLoaderTest, PrintsTheEmbeddedInfoBlock) {
    std::vector<std::uint8_t> image(64, 0x11);
    const auto block = infoBlock(2, 5, 0x1E9742, 0x20000, 512);
    std::copy(block.begin(), block.end(), image.begin() + 16);
    const auto r = load(hexFileLinear(image));
    ASSERT_TRUE(r.ok);
    // img = bytearray(b"\xff" * 0x20000); img[:64] = b"\x11" * 64
    // img[16:35] = b"ReruZivu" + bytes([2, 5, 0x1E, 0x97, 0x42, 0, 0, 2, 0, 0, 2])
    // hex(crc24(img))  # 0x3ba35d
    const std::string crc = "0x3BA35D";
    EXPECT_EQ(r.output, "\nLoading " + path() +
                            "...\nFirmware size:\t64 bytes (0x40)\nFirmware CRC:\t" + crc +
                            "\nMCU ID:\t\t1E9742\nFlash size:\t131072 bytes (0x20000)\n"
                            "Page sise:\t512 bytes\nVersion:\t2.05\n\n");
    EXPECT_EQ(flashingState.infoBlockOffset, 16u);
}

// Two blocks are placed at 0x10 and 0x80. The test expects the one at 0x10 even though its records
// come later in the file.
TEST_F(IntelHexLoaderTest, FirstMarkerWins) {
    std::vector<std::uint8_t> image(0x100, 0);
    const auto first = infoBlock(1, 0, 0x111111, 0x10000, 256);
    const auto second = infoBlock(9, 9, 0x222222, 0x20000, 512);
    std::copy(second.begin(), second.end(), image.begin() + 0x10);
    std::copy(first.begin(), first.end(), image.begin() + 0x80);
    // The later records write the lower addresses: the search is by address.
    std::string text =
        hexFileLinear(std::vector<std::uint8_t>(image.begin() + 0x80, image.end()), 0x80);
    // Drops the first part's end-of-file record so the loader goes on to read the records for
    // 0x00..0x7F.
    text.resize(text.size() - kEof.size());
    text += hexFileLinear(std::vector<std::uint8_t>(image.begin(), image.begin() + 0x80));
    ASSERT_TRUE(load(text).ok);
    EXPECT_EQ(flashingState.infoBlockOffset, 0x10u);
    EXPECT_EQ(flashingState.infoBlock.mcuId[0], 0x22);
}

// Expected addresses follow these rules. An extended segment value is shifted left by 4, so 0x0400
// gives 0x4000. An extended linear value becomes the upper 16 bits, so 0x0002 gives 0x20000. The
// extent is one past the highest loaded address.
TEST_F(IntelHexLoaderTest, AddressArithmetic) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::pair<std::uint32_t, std::uint8_t>> bytes; // address, value
        std::uint32_t extent;
    };
    const Case cases[] = {
        {"extended segment 0400 moves offset 0x10 to 0x4010",
         hexRecord(2, 0, {0x04, 0x00}) + hexRecord(0, 0x0010, {0xAB}),
         {{0x4010, 0xAB}},
         0x4011},
        {"offset wraps inside its segment",
         hexRecord(2, 0, {0x10, 0x00}) + hexRecord(0, 0xFFFF, {0x01, 0x02}),
         {{0x1FFFF, 0x01}, {0x10000, 0x02}},
         0x20000},
        {"extended linear address gives the upper 16 bits",
         hexRecord(0, 0x100, {0x01}) + hexRecord(4, 0, {0x00, 0x02}) + hexRecord(0, 0x1234, {0x5A}),
         {{0x21234, 0x5A}},
         0x21235},
        {"the last base record applies",
         hexRecord(4, 0, {0x00, 0x03}) + hexRecord(2, 0, {0x01, 0x00}) + hexRecord(0, 0, {0x77}),
         {{0x1000, 0x77}},
         0x1001},
        {"last byte of the buffer",
         hexRecord(0, 0x100, {0x01}) + hexRecord(4, 0, {0x00, 0x04}) + hexRecord(0, 0x0FFF, {0xEE}),
         {{0x40FFF, 0xEE}},
         0x41000},
        {"lower-case digits", ":02001000abcd76\n", {{0x10, 0xAB}, {0x11, 0xCD}}, 0x12},
        {"text after the end-of-file record is not read",
         hexRecord(0, 0x10, {0x41}) + kEof + "\nnot a record\n",
         {{0x10, 0x41}},
         0x11},
        {"records without data after the end-of-file record are skipped",
         hexRecord(0, 0x10, {0x41}) + kEof + kEof + ":04000005000000CD2A\n",
         {{0x10, 0x41}},
         0x11},
        {"start address records are skipped",
         hexRecord(3, 0, {1, 2, 3, 4}) + hexRecord(5, 0, {1, 2, 3, 4}) + hexRecord(0, 0, {0x33}),
         {{0x0, 0x33}},
         0x1},
        {"CRLF line ends", ":010000009966\r\n:010001008876\r\n",
         {{0, 0x99}, {1, 0x88}}, 2},
        {"empty data records load nothing", hexRecord(0, 0x30, {}) + hexRecord(0, 0, {0x5}),
         {{0x0, 0x5}, {0x30, 0xFF}}, 1},
        {"characters after the checksum are ignored", ":010000009966 ; reset vector\n",
         {{0, 0x99}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases that already hold an end-of-file record are left as written, so text placed after
        // it stays in the test.
        const std::string text =
            c.text.find(kEof) == std::string::npos ? c.text + kEof : c.text;
        const auto r = load(text);
        // Beyond the default block's 128 KiB bytes are loaded, not written.
        EXPECT_TRUE(r.ok) << r.output;
        // For the empty-record case, the check at 0x30 expects 0xFF, meaning nothing was loaded
        // there.
        for (const auto& [address, value] : c.bytes)
            EXPECT_EQ(flashingState.image[address], value) << std::hex << address;
        EXPECT_EQ(flashingState.imageExtent, c.extent);
    }
}

// Expected checksums are the two's complement of the byte sum. For 01 00 01 00 43 the sum is 0x45,
// so the checksum is 0xBB. The end-of-file record's bytes sum to 0x01, so its checksum is 0xFF.
TEST_F(IntelHexLoaderTest, RecordErrorsStopTheLoad) {
    // Each case loads a good first record, then fails on line 2 with the
    // closing lines still printed.
    const std::string good = hexRecord(0, 0, {0x42});
    struct Case {
        const char* what;
        std::string line2;
        std::string message;
    };
    // The CRC printed is that of the bytes loaded before the bad line:
    // hex(crc24(b"\x42" + b"\xff" * (0x20000 - 1)))  # 0x1017b
    const Case cases[] = {
        {"blank line", "\n", "Invalid line 2 (missing colon)\n"},
        {"no colon", "0100000000FF\n", "Invalid line 2 (missing colon)\n"},
        {"segment record of length 4", hexRecord(2, 0, {0, 0, 0, 0}),
         "Invalid line 2 (bad extended segment address length: 4)\n"},
        {"linear record of length 1", hexRecord(4, 0, {0}),
         "Invalid line 2 (bad extended linear address length: 1)\n"},
        {"data shorter than announced", ":04000000AABB\n",
         "Invalid line 2 (record shorter than its length field)\n"},
        {"header cut short", ":0100\n", "Invalid line 2 (record shorter than its length field)\n"},
        {"segment value cut short", ":02000002AB\n",
         "Invalid line 2 (record shorter than its length field)\n"},
        {"non-hex data digit", ":02001000G21100\n", "Invalid line 2 (bad hex digit)\n"},
        {"non-hex length", ":Z100000011\n", "Invalid line 2 (bad hex digit)\n"},
        {"blank inside a field", ":01 0000011\n", "Invalid line 2 (bad hex digit)\n"},
        {"checksum one too low", ":0100010043BA\n",
         "Invalid line 2 (bad checksum: BA, expected BB)\n"},
        {"checksum missing", ":0100010043\n",
         "Invalid line 2 (record shorter than its length field)\n"},
        {"checksum not hex", ":0100010043BX\n", "Invalid line 2 (bad hex digit)\n"},
        {"end-of-file record with a wrong checksum", ":00000001FE\n",
         "Invalid line 2 (bad checksum: FE, expected FF)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = load(good + c.line2 + hexRecord(0, 1, {0x43}));
        EXPECT_FALSE(r.ok);
        // Even a failed record still prints the size and CRC of what was loaded up to that point.
        EXPECT_EQ(r.output, "\nLoading " + path() + "...\n" + c.message +
                                "Firmware size:\t1 bytes (0x1)\nFirmware CRC:\t0x1017B\n");
        EXPECT_EQ(flashingState.image[0], 0x42) << "data before the bad line is loaded";
        EXPECT_EQ(flashingState.image[1], 0xFF) << "nothing after it";
    }
}

TEST_F(IntelHexLoaderTest, LongLinesAreReadInPieces) {
    // A 1030-character line is read as 1023 characters and a second piece,
    // which has no colon.
    const std::string longLine = ":01000000AA55" + std::string(1017, '0') + "\n";
    const auto r = load(longLine);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.output.find("Invalid line 2 (missing colon)\n"), std::string::npos);
    EXPECT_EQ(flashingState.image[0], 0xAA);
    // Exactly 1023 characters and a line break: the break is the second piece.
    const auto exact = load(":01000000BB44" + std::string(1010, '0') + "\n");
    EXPECT_FALSE(exact.ok);
    EXPECT_NE(exact.output.find("Invalid line 2 (missing colon)\n"), std::string::npos);
    // 1022 characters and the break fit one piece.
    EXPECT_TRUE(load(":01000000CC33" + std::string(1009, '0') + "\n" + kEof).ok);
}

// The third byte of the record at 0x40FFE would land at 0x41000, one past the buffer. The load
// stops there without printing a size or CRC.
TEST_F(IntelHexLoaderTest, ImageTooLargeEndsAtOnce) {
    ASSERT_TRUE(load(hexRecord(0, 0, {0x01}) + kEof).ok);
    // Kept to show that the failed load leaves the CRC from this earlier load untouched.
    const std::uint32_t previousCrc = flashingState.firmwareCrc;
    const auto r = load(hexRecord(0, 0, {0x02}) + hexRecord(4, 0, {0x00, 0x04}) +
                        hexRecord(0, 0x0FFE, {0xA, 0xB, 0xC}));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.output, "\nLoading " + path() + "...\nFirmware image too large for buffer (41000).\n");
    EXPECT_EQ(flashingState.image[0x40FFF], 0x0B) << "bytes before the overflow are loaded";
    EXPECT_EQ(flashingState.firmwareCrc, previousCrc) << "no CRC for this load";
}

// Together the cases require a flash size of at most 0x41000 and a nonzero page size that is a
// multiple of 64 and divides the flash size. 0x20040 / 256 is 512.25, so that pair fails.
TEST_F(IntelHexLoaderTest, UnusableInfoBlocksAreRefused) {
    struct Case {
        const char* what;
        std::uint32_t flashSize;
        std::uint16_t pageSize;
        std::string message;
    };
    const Case cases[] = {
        {"flash larger than the buffer", 0x41001, 512, "Embedded flash size greater than buffer size.\n"},
        {"page size 0", 0x20000, 0, "Embedded page size (0 bytes) does not fit flash size (131072 bytes).\n"},
        {"page size not a multiple of 64", 0x20000, 100,
         "Embedded page size (100 bytes) does not fit flash size (131072 bytes).\n"},
        {"page size does not divide the flash", 0x20040, 256,
         "Embedded page size (256 bytes) does not fit flash size (131136 bytes).\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The CRC is seeded before each case to show that a refused block stops the load before
        // any CRC is stored.
        flashingState.firmwareCrc = 0x123456;
        const auto r = load(hexFileLinear(infoBlock(1, 0, 0x1E9742, c.flashSize, c.pageSize)));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.output, "\nLoading " + path() + "...\nFirmware size:\t19 bytes (0x13)\n" + c.message);
        EXPECT_EQ(flashingState.firmwareCrc, 0x123456u) << "CRC of the previous load kept";
        // The refused block's flash size is still stored in the state.
        EXPECT_EQ(flashingState.infoBlock.flashSize, c.flashSize) << "block is set";
    }
    // The largest valid geometry loads.
    EXPECT_TRUE(load(hexFileLinear(infoBlock(1, 0, 0x1E9742, 0x41000, 512))).ok);
}

// The marker starts at 0x40FF7 and ends at 0x40FFE. Only the major version byte then falls inside
// the buffer. The flash size bytes lie wholly past it and read as 0xFF, which is far above
// 0x41000.
TEST_F(IntelHexLoaderTest, MarkerAtTheEndOfTheBufferReadsNothingOutside) {
    // The marker's fields would reach past the buffer; they read as erased
    // flash and fail the flash size check.
    const auto text = hexRecord(4, 0, {0x00, 0x04}) +
                      hexRecord(0, 0x0FF7, {'R', 'e', 'r', 'u', 'Z', 'i', 'v', 'u'}) + kEof;
    const auto r = load(text);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(flashingState.infoBlockOffset, 0x40FF7u);
    EXPECT_NE(r.output.find("Embedded flash size greater than buffer size.\n"), std::string::npos);
    // A marker starting at 0x40FF8 or later is not searched for; the default
    // block's 128 KiB then leave the data above the flash, not written.
    const auto late = load(hexRecord(0, 0, {0x01}) + hexRecord(4, 0, {0x00, 0x04}) +
                           hexRecord(0, 0x0FF8, {'R', 'e', 'r', 'u', 'Z', 'i', 'v', 'u'}) + kEof);
    EXPECT_TRUE(late.ok) << late.output;
    EXPECT_EQ(flashingState.infoBlockOffset, kNoInfoBlock);
    EXPECT_NE(late.output.find("Not written:\t8 bytes above the flash size (0x20000)\n"),
              std::string::npos)
        << late.output;
}

// The second load must clear the first: `image[0x100]` returns to erased, and the extent shrinks
// from 0x103 to 0x11.
TEST_F(IntelHexLoaderTest, EachLoadStartsFresh) {
    ASSERT_TRUE(load(hexRecord(0, 0x100, {1, 2, 3}) + kEof).ok);
    ASSERT_TRUE(load(hexRecord(0, 0x10, {4}) + kEof).ok);
    EXPECT_EQ(flashingState.image[0x100], 0xFF);
    EXPECT_EQ(flashingState.image[0x10], 4);
    EXPECT_EQ(flashingState.imageExtent, 0x11u);
}

// A file that cannot be opened prints only its path and leaves the image and extent from the
// previous load as they were.
TEST_F(IntelHexLoaderTest, MissingFileChangesNothing) {
    ASSERT_TRUE(load(hexRecord(0, 0, {7}) + kEof).ok);
    const auto r = loadPath(dir.file("absent.hex"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.output, "\nUnable to open " + dir.file("absent.hex") + ".\n");
    EXPECT_EQ(flashingState.image[0], 7);
    EXPECT_EQ(flashingState.imageExtent, 1u);
}

// Every payload fault ends the load as a failure with exactly one line that
// names the line and the fault.
TEST_F(IntelHexLoaderTest, FaultyPayloadsAreRefusedWithOneLine) {
    // `countOf` is checked alongside the refusal text, so a fault that is reported twice, or under
    // a second line number, also fails.
    for (const auto& bad : vornix::testing::badPayloads(dir)) {
        SCOPED_TRACE(bad.name);
        const auto r = loadPath(bad.path);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.output.find("\n" + bad.loaderRefusal + "\n"), std::string::npos) << r.output;
        EXPECT_EQ(countOf(r.output, "Invalid line "), 1u) << r.output;
    }
}

// What objcopy, srec_cat and avr-gcc write loads as the image they were made
// from (or, for the compiler's file, as objcopy reads it back).
TEST_F(IntelHexLoaderTest, ToolMadeFilesLoadAsTheToolsReadThem) {
    std::string missing;
    // `goodPayloads` reports in `missing` which tool was absent. The test skips only when no
    // payload at all could be made.
    const auto good = vornix::testing::goodPayloads(dir, missing);
    if (good.empty())
        VORNIX_SKIP_FOR_MISSING_TOOL(missing);
    for (const auto& payload : good) {
        SCOPED_TRACE(payload.name);
        const auto r = loadPath(payload.path);
        ASSERT_TRUE(r.ok) << r.output;
        EXPECT_EQ(flashingState.imageExtent, payload.image.size());
        EXPECT_EQ(std::memcmp(flashingState.image, payload.image.data(), payload.image.size()), 0);
        EXPECT_EQ(r.output.find("Invalid"), std::string::npos);
    }
}

// Data above the info block's flash size (a section the bootloader keeps,
// say) is loaded, but the CRC covers the flash size only, and one line says
// how many bytes are left out. Bytes given twice count once.
TEST_F(IntelHexLoaderTest, DataAboveTheFlashIsLoadedButNotCounted) {
    const auto block = infoBlock(1, 0, 0x5A3107, 0x4000, 512);
    std::string text = hexFileLinear(block);
    text.resize(text.size() - kEof.size());
    const auto below = load(text + hexRecord(0, 0x3FFF, {9}) + kEof);
    ASSERT_TRUE(below.ok) << below.output;
    EXPECT_EQ(below.output.find("Not written"), std::string::npos) << "up to the flash size exactly";
    const std::uint32_t crc = flashingState.firmwareCrc;

    // The addresses above 0x4000 here are 0x4010, 0x4100 and 0x4101, with 0x4101 given twice,
    // which makes 3 distinct bytes. The extent becomes 0x4102.
    text += hexRecord(0, 0x3FFF, {9});
    text += hexRecord(0, 0x4100, {1, 2});
    text += hexRecord(0, 0x4010, {3});
    text += hexRecord(0, 0x4101, {2}) + kEof;
    const auto r = load(text);
    ASSERT_TRUE(r.ok) << r.output;
    EXPECT_NE(r.output.find("Not written:\t3 bytes above the flash size (0x4000)\n"),
              std::string::npos)
        << r.output;
    // Only bytes above the flash were added, so the CRC matches the first load, which ended at
    // 0x3FFF.
    EXPECT_EQ(flashingState.firmwareCrc, crc);
    EXPECT_EQ(flashingState.imageExtent, 0x4102u);
    EXPECT_EQ(flashingState.image[0x4010], 3);
    // 0x4100 keeps the 1 from the two-byte record. The later record for 0x4101 writes the same
    // value 2 again.
    EXPECT_EQ(flashingState.image[0x4100], 1);
}
