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
// "\r\n"; text after the checksum is ignored unless it holds another ':'
// (a second record there would be lost). A payload is refused at the first
// line that breaks a rule:
// - it starts with ':' (the programmer-tool route skips a line that holds no
//   ':' at all, as the tool itself does, but refuses one whose record does
//   not start the line and one of hex digits alone, a record that lost its
//   colon: the tool would skip that record);
// - it holds every digit its length field announces, and the checksum;
// - every field is made of hex digits;
// - the checksum makes the sum of all record bytes 0 modulo 256;
// - the end-of-file record (01) holds no data; the extended segment (02) and
//   extended linear (04) address records hold two bytes, the start address
//   records (03, 05) four, and all four have the address field 0000;
// - no record type above 05;
// - no data byte lies beyond the 32-bit address space;
// - the end-of-file record comes, and some data byte comes before it;
// - after it, no data record: a file joined to another after its end would
//   otherwise lose the second one's data. Records without data (another
//   end-of-file record, start and extended address records, an empty data
//   record) and lines without a record may follow; a record there is still
//   read by the rules of a single line, and must start its line.
//
// Addresses: after an extended segment address record, a record's 16-bit
// offset wraps inside its 64 KiB segment on the HID route (the programmer
// tool would run on past the segment instead, so that route refuses such a
// record); otherwise (after an extended linear address record, or with no
// extended record at all) the bytes of a record run on across a 64 KiB
// border, as every other Intel HEX tool reads them.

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
    NoData,             // the end-of-file record came before any data byte
    NoEndOfFile,        // the text ended without an end-of-file record
    SecondRecord,       // another ':' after the checksum
    EndOfFileWithData,  // an end-of-file record with a length other than 0
    BadStartLength,     // a start address record (03, 05) not of four bytes
    AddressFieldNotZero, // an address or start record (02 to 05) with an offset
    UnknownType,        // a record type above 05
    BeyondAddressSpace, // a data byte above 0xFFFFFFFF
    DataAfterEnd,       // a data record after the end-of-file record
    RecordNotFirst,     // a record that does not start its line
    WrapsInSegment,     // a record the programmer tool would read past its segment
};

inline constexpr std::uint8_t kIntelHexData = 0x00;
inline constexpr std::uint8_t kIntelHexEndOfFile = 0x01;
inline constexpr std::uint8_t kIntelHexSegmentAddress = 0x02;
inline constexpr std::uint8_t kIntelHexStartSegment = 0x03;
inline constexpr std::uint8_t kIntelHexLinearAddress = 0x04;
inline constexpr std::uint8_t kIntelHexStartLinear = 0x05;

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

// The route that will write the payload; the two read a few things
// differently, and the rules refuse what the route at hand would misread.
enum class IntelHexRoute : std::uint8_t {
    // The HID route's loader: every line is a record, and after an extended
    // segment address record a record's offset wraps inside its segment.
    Hid,
    // The programmer tool: it passes over lines without a record (blank
    // lines, comments), and runs a record's bytes on past the end of its
    // segment, so a record that would wrap there is refused.
    ProgrammerTool,
};

// Walks a payload piece by piece and keeps what the rules need across lines:
// the line number, whether data came, the address base that the last
// extended address record set, and whether the end-of-file record was seen.
// Once the end-of-file record has come, the walker goes on reading only to
// make sure no data follows it.
class IntelHexRecords {
public:
    enum class Step {
        Data,    // record() holds data bytes, at byteAddress(0 .. count - 1)
        Skip,    // nothing to load: an address or start record, empty data, a
                 // text line, or anything after the end-of-file record
        End,     // the end-of-file record: nothing after it is loaded
        Refused, // fault() says why: read no further
    };

    explicit IntelHexRecords(IntelHexRoute route = IntelHexRoute::Hid) : route_(route) {}

    Step next(std::string_view piece);
    // The text ended: a refusal at the line that should have held the
    // end-of-file record, unless it came.
    void textEnded();

    unsigned lineNumber() const { return line_; }
    const IntelHexRecord& record() const { return record_; }
    // Where byte k of the current data record goes (see the address rules
    // above); below 2^32 for every record that next() handed out as Data.
    std::uint64_t byteAddress(unsigned k) const;
    bool endSeen() const { return endSeen_; }
    IntelHexFault fault() const { return fault_; }
    unsigned faultLine() const { return faultLine_; }
    // "Invalid line N (why)"; empty while nothing was refused.
    std::string faultText() const;

private:
    Step refuse(IntelHexFault fault, unsigned line);
    Step afterEnd(std::string_view piece);

    IntelHexRecord record_;
    IntelHexRoute route_;
    unsigned line_ = 0;
    // A segment base is paragraphs, a linear base the upper 16 address bits;
    // whichever came last applies.
    std::uint32_t base_ = 0;
    bool segmented_ = false;
    bool dataSeen_ = false;
    bool endSeen_ = false;
    IntelHexFault fault_ = IntelHexFault::None;
    unsigned faultLine_ = 0;
};

// Applies the rules to a whole payload held in memory. The walker that is
// returned tells the outcome: fault() is None for a payload both routes take.
IntelHexRecords checkIntelHexText(std::string_view text,
                                  IntelHexRoute route = IntelHexRoute::Hid);

} // namespace vornix::firmware
