// The Intel HEX record rules over any text: no read outside the text, a
// refusal always names a line that was read (or the one after the last), what
// the HID route takes the programmer route takes too (but for a record that
// wraps inside its segment), and an
// accepted payload written out again, one canonical record a line, is
// accepted again with the very same records.

#include "formats/IntelHexRecords.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using vornix::firmware::IntelHexFault;
using vornix::firmware::IntelHexRecord;
using vornix::firmware::IntelHexRecords;

struct Walk {
    std::vector<IntelHexRecord> records;
    IntelHexRecords outcome;
    unsigned pieces = 0;
};

Walk walk(std::string_view text) {
    Walk w;
    bool ended = false;
    for (;;) {
        const std::string_view piece = vornix::firmware::takeIntelHexPiece(text);
        if (piece.empty()) {
            w.outcome.textEnded();
            break;
        }
        ++w.pieces;
        const IntelHexRecords::Step step = w.outcome.next(piece);
        if (step == IntelHexRecords::Step::Refused)
            break;
        // After the end-of-file record only records without data and lines
        // without records remain; the image is the same without them.
        if (!ended)
            w.records.push_back(w.outcome.record());
        ended = ended || step == IntelHexRecords::Step::End;
    }
    return w;
}

std::string canonical(const std::vector<IntelHexRecord>& records) {
    std::string text;
    char digits[4];
    for (const IntelHexRecord& r : records) {
        text += ':';
        const auto put = [&](unsigned byte) {
            std::snprintf(digits, sizeof digits, "%02X", byte & 0xFF);
            text += digits;
        };
        put(r.count);
        put(r.offset >> 8);
        put(r.offset);
        put(r.type);
        for (unsigned k = 0; k < r.count; ++k)
            put(r.data[k]);
        put(r.checksum);
        text += '\n';
    }
    return text;
}

bool same(const IntelHexRecord& a, const IntelHexRecord& b) {
    return a.count == b.count && a.offset == b.offset && a.type == b.type &&
           a.checksum == b.checksum && std::memcmp(a.data, b.data, a.count) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Walk first = walk(text);
    // The whole-text check and a walk by hand agree.
    const IntelHexRecords checked = vornix::firmware::checkIntelHexText(text);
    if (checked.fault() != first.outcome.fault() || checked.faultLine() != first.outcome.faultLine())
        std::abort();
    // The programmer route refuses nothing the HID route takes but a record
    // that the tool would read past its segment.
    const IntelHexRecords lenient = vornix::firmware::checkIntelHexText(
        text, vornix::firmware::IntelHexRoute::ProgrammerTool);
    if (first.outcome.fault() == IntelHexFault::None && lenient.fault() != IntelHexFault::None &&
        lenient.fault() != IntelHexFault::WrapsInSegment)
        std::abort();
    if (first.outcome.fault() != IntelHexFault::None) {
        if (first.outcome.faultLine() == 0 || first.outcome.faultLine() > first.pieces + 1 ||
            first.outcome.faultText().empty())
            std::abort();
        return 0;
    }
    const Walk second = walk(canonical(first.records));
    if (second.outcome.fault() != IntelHexFault::None ||
        second.records.size() != first.records.size())
        std::abort();
    for (std::size_t i = 0; i < first.records.size(); ++i)
        if (!same(first.records[i], second.records[i]))
            std::abort();
    return 0;
}
