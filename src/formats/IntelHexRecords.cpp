#include "formats/IntelHexRecords.h"

#include "formats/NumberText.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vornix::firmware {

namespace {

// The byte written as two digits at `digits`; false when either is no hex
// digit.
inline bool readByte(const char* digits, std::uint8_t& value) {
    const auto byte = text::parseUnsigned(std::string_view(digits, 2), 16);
    if (!byte)
        return false;
    value = static_cast<std::uint8_t>(*byte);
    return true;
}

// The record's characters without its line break.
std::size_t contentLength(std::string_view piece) {
    std::size_t n = piece.size();
    if (n > 0 && piece[n - 1] == '\n')
        --n;
    if (n > 0 && piece[n - 1] == '\r')
        --n;
    return n;
}

// A line of nothing but hex digits, as long as the shortest record without
// its colon: a record that lost its colon rather than a comment.
bool looksLikeARecord(std::string_view line) {
    return line.size() >= 10 && std::all_of(line.begin(), line.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
           });
}

// The checksum that would make the record's bytes sum to 0.
std::uint8_t expectedChecksum(const IntelHexRecord& r) {
    unsigned sum = r.count + (r.offset >> 8) + (r.offset & 0xFF) + r.type;
    for (unsigned k = 0; k < r.count; ++k)
        sum += r.data[k];
    return static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
}

} // namespace

std::string_view takeIntelHexPiece(std::string_view& text) {
    const std::size_t window = std::min(text.size(), kIntelHexPieceSize);
    const void* lineBreak = std::memchr(text.data(), '\n', window);
    const std::size_t length =
        lineBreak ? static_cast<std::size_t>(static_cast<const char*>(lineBreak) - text.data()) + 1
                  : window;
    const std::string_view piece = text.substr(0, length);
    text.remove_prefix(length);
    return piece;
}

IntelHexFault parseIntelHexRecord(std::string_view piece, IntelHexRecord& record) {
    if (piece.empty() || piece[0] != ':')
        return IntelHexFault::MissingColon;
    const std::size_t length = contentLength(piece);
    if (length < 9)
        return IntelHexFault::ShortRecord;
    const char* p = piece.data();
    std::uint8_t count, high, low, type;
    if (!readByte(p + 1, count) || !readByte(p + 3, high) || !readByte(p + 5, low) ||
        !readByte(p + 7, type))
        return IntelHexFault::BadDigit;
    record.count = count;
    record.offset = static_cast<std::uint16_t>(high << 8 | low);
    record.type = type;
    // The length of an address, start or end record is looked at before its
    // digits, so that the message names the length it has rather than a
    // missing digit.
    if (type == kIntelHexEndOfFile && count != 0)
        return IntelHexFault::EndOfFileWithData;
    if (type == kIntelHexSegmentAddress && count != 2)
        return IntelHexFault::BadSegmentLength;
    if (type == kIntelHexLinearAddress && count != 2)
        return IntelHexFault::BadLinearLength;
    if ((type == kIntelHexStartSegment || type == kIntelHexStartLinear) && count != 4)
        return IntelHexFault::BadStartLength;
    if (length < 11 + 2 * std::size_t{count})
        return IntelHexFault::ShortRecord;

    unsigned sum = count + high + low + type;
    const char* digits = p + 9;
    for (unsigned k = 0; k < count; ++k, digits += 2) {
        if (!readByte(digits, record.data[k]))
            return IntelHexFault::BadDigit;
        sum += record.data[k];
    }
    if (!readByte(digits, record.checksum))
        return IntelHexFault::BadDigit;
    if ((sum + record.checksum) & 0xFF)
        return IntelHexFault::BadChecksum;
    // A trailing comment is harmless; a second record there would be lost.
    const std::size_t end = 11 + 2 * std::size_t{count};
    if (std::memchr(p + end, ':', length - end))
        return IntelHexFault::SecondRecord;
    if (type > kIntelHexStartLinear)
        return IntelHexFault::UnknownType;
    if (type >= kIntelHexSegmentAddress && record.offset != 0)
        return IntelHexFault::AddressFieldNotZero;
    return IntelHexFault::None;
}

IntelHexRecords::Step IntelHexRecords::next(std::string_view piece) {
    ++line_;
    if (endSeen_)
        return afterEnd(piece);
    if (route_ == IntelHexRoute::ProgrammerTool && (piece.empty() || piece[0] != ':')) {
        // The programmer tool would pass over a line with a record further
        // in, or a record that lost its colon, and lose its data.
        if (std::memchr(piece.data(), ':', piece.size()))
            return refuse(IntelHexFault::RecordNotFirst, line_);
        if (looksLikeARecord(piece.substr(0, contentLength(piece))))
            return refuse(IntelHexFault::MissingColon, line_);
        return Step::Skip;
    }
    const IntelHexFault fault = parseIntelHexRecord(piece, record_);
    if (fault != IntelHexFault::None)
        return refuse(fault, line_);
    switch (record_.type) {
    case kIntelHexData:
        if (record_.count == 0)
            return Step::Skip;
        if (byteAddress(record_.count - 1u) > 0xFFFFFFFFu)
            return refuse(IntelHexFault::BeyondAddressSpace, line_);
        if (route_ == IntelHexRoute::ProgrammerTool && segmented_ &&
            record_.offset + record_.count - 1u > 0xFFFFu)
            return refuse(IntelHexFault::WrapsInSegment, line_);
        dataSeen_ = true;
        return Step::Data;
    case kIntelHexEndOfFile:
        // An empty image would be flashed as an erased device.
        if (!dataSeen_)
            return refuse(IntelHexFault::NoData, line_);
        endSeen_ = true;
        return Step::End;
    case kIntelHexSegmentAddress:
        base_ = static_cast<std::uint32_t>(record_.data[0] << 8 | record_.data[1]) * 16;
        segmented_ = true;
        return Step::Skip;
    case kIntelHexLinearAddress:
        base_ = static_cast<std::uint32_t>(record_.data[0] << 8 | record_.data[1]) << 16;
        segmented_ = false;
        return Step::Skip;
    default:
        return Step::Skip; // start addresses
    }
}

IntelHexRecords::Step IntelHexRecords::afterEnd(std::string_view piece) {
    // Blank lines and text without records are harmless, and so are records
    // that carry no data: a second end-of-file record or a start address, as
    // some tools write them. A data record there belongs to a file joined
    // after this one's end, and would be lost without a word; so would one
    // that does not read as a record, or does not start its line.
    if (!std::memchr(piece.data(), ':', piece.size()))
        return Step::Skip;
    if (piece[0] != ':')
        return refuse(IntelHexFault::RecordNotFirst, line_);
    const IntelHexFault fault = parseIntelHexRecord(piece, record_);
    if (fault != IntelHexFault::None)
        return refuse(fault, line_);
    if (record_.type == kIntelHexData && record_.count > 0)
        return refuse(IntelHexFault::DataAfterEnd, line_);
    // An address record sets a base for data that may not come.
    return Step::Skip;
}

std::uint64_t IntelHexRecords::byteAddress(unsigned k) const {
    if (segmented_)
        return base_ + ((record_.offset + k) & 0xFFFFu);
    return std::uint64_t{base_} + record_.offset + k;
}

void IntelHexRecords::textEnded() {
    // A payload cut short ends on a whole line as often as not; only the
    // end-of-file record tells that the rest is there.
    if (fault_ == IntelHexFault::None && !endSeen_)
        refuse(IntelHexFault::NoEndOfFile, line_ + 1);
}

IntelHexRecords::Step IntelHexRecords::refuse(IntelHexFault fault, unsigned line) {
    fault_ = fault;
    faultLine_ = line;
    return Step::Refused;
}

std::string IntelHexRecords::faultText() const {
    char text[128];
    const unsigned n = faultLine_;
    switch (fault_) {
    case IntelHexFault::None:
        return {};
    case IntelHexFault::MissingColon:
        std::snprintf(text, sizeof text, "Invalid line %u (missing colon)", n);
        break;
    case IntelHexFault::ShortRecord:
        std::snprintf(text, sizeof text, "Invalid line %u (record shorter than its length field)",
                      n);
        break;
    case IntelHexFault::BadDigit:
        std::snprintf(text, sizeof text, "Invalid line %u (bad hex digit)", n);
        break;
    case IntelHexFault::BadSegmentLength:
        std::snprintf(text, sizeof text, "Invalid line %u (bad extended segment address length: %u)",
                      n, unsigned{record_.count});
        break;
    case IntelHexFault::BadLinearLength:
        std::snprintf(text, sizeof text, "Invalid line %u (bad extended linear address length: %u)",
                      n, unsigned{record_.count});
        break;
    case IntelHexFault::BadChecksum:
        std::snprintf(text, sizeof text, "Invalid line %u (bad checksum: %02X, expected %02X)", n,
                      unsigned{record_.checksum}, unsigned{expectedChecksum(record_)});
        break;
    case IntelHexFault::NoData:
        std::snprintf(text, sizeof text, "Invalid line %u (end-of-file record before any data)", n);
        break;
    case IntelHexFault::NoEndOfFile:
        std::snprintf(text, sizeof text, "Invalid line %u (missing end-of-file record)", n);
        break;
    case IntelHexFault::SecondRecord:
        std::snprintf(text, sizeof text, "Invalid line %u (a second record after the checksum)", n);
        break;
    case IntelHexFault::EndOfFileWithData:
        std::snprintf(text, sizeof text, "Invalid line %u (end-of-file record with data: length %u)",
                      n, unsigned{record_.count});
        break;
    case IntelHexFault::BadStartLength:
        std::snprintf(text, sizeof text, "Invalid line %u (bad start address length: %u)", n,
                      unsigned{record_.count});
        break;
    case IntelHexFault::AddressFieldNotZero:
        std::snprintf(text, sizeof text,
                      "Invalid line %u (address field %04X in a record of type %02X, expected 0000)",
                      n, unsigned{record_.offset}, unsigned{record_.type});
        break;
    case IntelHexFault::UnknownType:
        std::snprintf(text, sizeof text, "Invalid line %u (unknown record type %02X)", n,
                      unsigned{record_.type});
        break;
    case IntelHexFault::BeyondAddressSpace:
        std::snprintf(text, sizeof text, "Invalid line %u (data beyond the 32-bit address space)",
                      n);
        break;
    case IntelHexFault::DataAfterEnd:
        std::snprintf(text, sizeof text, "Invalid line %u (data after the end-of-file record)", n);
        break;
    case IntelHexFault::WrapsInSegment:
        std::snprintf(text, sizeof text, "Invalid line %u (record wraps inside its segment)", n);
        break;
    case IntelHexFault::RecordNotFirst:
        std::snprintf(text, sizeof text, "Invalid line %u (record not at the start of the line)", n);
        break;
    }
    return text;
}

IntelHexRecords checkIntelHexText(std::string_view text, IntelHexRoute route) {
    IntelHexRecords records(route);
    for (;;) {
        const std::string_view piece = takeIntelHexPiece(text);
        if (piece.empty()) {
            records.textEnded();
            break;
        }
        if (records.next(piece) == IntelHexRecords::Step::Refused)
            break;
    }
    return records;
}

} // namespace vornix::firmware
