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
    // The length of an address record is looked at before its digits, so that
    // the message names the length it has rather than a missing digit.
    if (type == kIntelHexSegmentAddress && count != 2)
        return IntelHexFault::BadSegmentLength;
    if (type == kIntelHexLinearAddress && count != 2)
        return IntelHexFault::BadLinearLength;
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
    return IntelHexFault::None;
}

IntelHexRecords::Step IntelHexRecords::next(std::string_view piece) {
    ++line_;
    const IntelHexFault fault = parseIntelHexRecord(piece, record_);
    if (fault != IntelHexFault::None)
        return refuse(fault, line_);
    switch (record_.type) {
    case kIntelHexData:
        if (record_.count == 0)
            return Step::Skip;
        dataSeen_ = true;
        return Step::Data;
    case kIntelHexEndOfFile:
        // An empty image would be flashed as an erased device.
        return dataSeen_ ? Step::End : refuse(IntelHexFault::NoData, line_);
    case kIntelHexSegmentAddress:
        base_ = static_cast<std::uint32_t>(record_.data[0] << 8 | record_.data[1]) * 16;
        return Step::Skip;
    case kIntelHexLinearAddress:
        base_ = static_cast<std::uint32_t>(record_.data[0] << 8 | record_.data[1]) << 16;
        return Step::Skip;
    default:
        return Step::Skip; // start addresses and unknown types
    }
}

void IntelHexRecords::textEnded() {
    // A payload cut short ends on a whole line as often as not; only the
    // end-of-file record tells that the rest is there.
    if (fault_ == IntelHexFault::None)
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
    }
    return text;
}

IntelHexRecords checkIntelHexText(std::string_view text) {
    IntelHexRecords records;
    for (;;) {
        const std::string_view piece = takeIntelHexPiece(text);
        if (piece.empty()) {
            records.textEnded();
            break;
        }
        const IntelHexRecords::Step step = records.next(piece);
        if (step == IntelHexRecords::Step::End || step == IntelHexRecords::Step::Refused)
            break;
    }
    return records;
}

} // namespace vornix::firmware
