#pragma once

// The record rules of an Intel HEX payload. Both flashing routes read the
// payload through these rules, so a payload that one route refuses the other
// refuses too, with the same words. Pure functions over text: no files, no
// logging, no Qt.
//
// A payload is taken in the pieces that a 1024-byte fgets() buffer gives: a
// line with its line break, or 1023 characters of a longer line at a time.
// Each piece counts as a line. A line holds one record,
// ":LLAAAATT<LL data bytes>CC" in hex digits of either case, and may end in
// "\r\n"; characters after the checksum are ignored. A payload is refused at
// the first line that breaks a rule:
// - it starts with ':';
// - it holds every digit its length field announces, and the checksum;
// - every field is made of hex digits;
// - the checksum makes the sum of all record bytes 0 modulo 256;
// - an extended segment (02) or extended linear (04) address record holds
//   two bytes;
// - the end-of-file record (01) comes, and some data byte comes before it.
// Nothing after the end-of-file record is read.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vornix::firmware {

// The most payload text a route reads before refusing it: as much as the
// largest container the updater takes could hold.
inline constexpr std::size_t kMaxIntelHexPayloadBytes = 64 * 1024 * 1024;

// Characters of one piece at most (a 1024-byte buffer and its NUL).
inline constexpr std::size_t kIntelHexPieceSize = 1023;

enum class IntelHexFault : std::uint8_t {
    None,
    MissingColon,
    ShortRecord,
    BadDigit,
    BadSegmentLength,
    BadLinearLength,
    BadChecksum,
    NoData,      // the end-of-file record came before any data byte
    NoEndOfFile, // the text ended without an end-of-file record
};

inline constexpr std::uint8_t kIntelHexData = 0x00;
inline constexpr std::uint8_t kIntelHexEndOfFile = 0x01;
inline constexpr std::uint8_t kIntelHexSegmentAddress = 0x02;
inline constexpr std::uint8_t kIntelHexLinearAddress = 0x04;

// One record as written. The data bytes are decoded only as far as the
// record is well formed.
struct IntelHexRecord {
    std::uint8_t count = 0;
    std::uint16_t offset = 0;
    std::uint8_t type = 0;
    std::uint8_t checksum = 0;
    std::uint8_t data[255] = {};
};

// Cuts the next piece off the front of `text`; empty when nothing is left.
std::string_view takeIntelHexPiece(std::string_view& text);

// Reads one piece into `record`: every rule of a single line.
IntelHexFault parseIntelHexRecord(std::string_view piece, IntelHexRecord& record);

// Walks a payload piece by piece and keeps what the rules need across lines:
// the line number, whether data came, and the address base that the last
// extended address record set.
class IntelHexRecords {
public:
    enum class Step {
        Data,    // record() holds data bytes for base() + offset
        Skip,    // nothing to load: an address, start or unknown record, or empty data
        End,     // the end-of-file record: read no further
        Refused, // fault() says why: read no further
    };

    Step next(std::string_view piece);
    // The text ended before an end-of-file record: a refusal at the line that
    // should have held it.
    void textEnded();

    unsigned lineNumber() const { return line_; }
    const IntelHexRecord& record() const { return record_; }
    // A segment base is paragraphs, a linear base the upper 16 address bits;
    // whichever came last applies.
    std::uint32_t base() const { return base_; }
    IntelHexFault fault() const { return fault_; }
    unsigned faultLine() const { return faultLine_; }
    // "Invalid line N (why)"; empty while nothing was refused.
    std::string faultText() const;

private:
    Step refuse(IntelHexFault fault, unsigned line);

    IntelHexRecord record_;
    unsigned line_ = 0;
    std::uint32_t base_ = 0;
    bool dataSeen_ = false;
    IntelHexFault fault_ = IntelHexFault::None;
    unsigned faultLine_ = 0;
};

// Applies the rules to a whole payload held in memory. The walker that is
// returned tells the outcome: fault() is None for a payload both routes take.
IntelHexRecords checkIntelHexText(std::string_view text);

} // namespace vornix::firmware
