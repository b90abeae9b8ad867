// Configuration of the preloaded simulator from VORNIX_SIMHID_* variables.

#include "SimHidDevice.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vornix::simhid {

namespace {

// Parses the whole of `text` with strtoul and leaves `value` untouched on failure. The default
// base 0 also takes a "0x" prefix (hex) or a leading 0 (octal). Empty text, trailing characters
// ("12x"), overflow and values above `max` all fail.
bool parseNumber(const char* text, unsigned long max, unsigned long& value, int base = 0) {
    if (!text || !*text)
        return false;
    char* end = nullptr;
    // strtoul sets errno only on error, so it is cleared first for the overflow check to mean
    // anything.
    errno = 0;
    const unsigned long v = std::strtoul(text, &end, base);
    if (errno != 0 || *end != '\0' || v > max)
        return false;
    value = v;
    return true;
}

// "5A3107" style: `count` bytes as hex digit pairs, spaces allowed between.
bool parseBytes(const char* text, std::uint8_t* out, std::size_t count) {
    // Spaces are dropped first, so "5A 31 07" becomes "5A3107", six digits for a count of 3.
    std::string digits;
    for (const char* c = text; *c; ++c)
        if (*c != ' ')
            digits += *c;
    if (digits.size() != 2 * count)
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        unsigned long v;
        // Each pair is read as hex, up to 0xFF. Bytes before a bad pair are already stored in
        // `out`.
        if (!parseNumber(digits.substr(2 * i, 2).c_str(), 0xFF, v, 16))
            return false;
        out[i] = static_cast<std::uint8_t>(v);
    }
    return true;
}

// UTF-8, as a device's string descriptor may hold any character; a byte
// that starts no UTF-8 sequence stands for itself (Latin-1).
std::wstring widen(const char* text) {
    std::wstring out;
    const auto* c = reinterpret_cast<const unsigned char*>(text);
    while (*c) {
        // The lead byte gives the sequence length. 0x80–0xC1 and 0xF5–0xFF start no sequence, so
        // they count as single bytes.
        const int length = *c >= 0xF0 && *c <= 0xF4   ? 4
                           : *c >= 0xE0 && *c <= 0xEF ? 3
                           : *c >= 0xC2 && *c <= 0xDF ? 2
                                                      : 1;
        // Keeps the lead byte's payload bits: the mask is 0x1F, 0x0F or 0x07 for lengths 2, 3 and
        // 4. For "é" (C3 A9): 0xC3 & 0x1F = 0x03, then (0x03 << 6) | 0x29 = 0xE9.
        wchar_t value = length == 1 ? *c : *c & (0x7F >> length);
        int i = 1;
        // The terminating NUL is no continuation byte, so a truncated sequence stops here instead
        // of reading past the end.
        for (; i < length && (c[i] & 0xC0) == 0x80; ++i)
            value = value << 6 | (c[i] & 0x3F);
        // On a missing continuation byte, only the lead byte is emitted, as Latin-1. The bytes
        // after it are examined again as new characters.
        if (i < length) {
            out += static_cast<wchar_t>(*c++);
            continue;
        }
        out += value;
        c += length;
    }
    return out;
}

// The format is NAME[:ARGS], with the name ending at the first colon. "silent:05:3" gives
// SilentReply, command 0x05 and count 3. "unplug:10" gives count 10. An unknown name returns
// false.
bool parseFault(const std::string& text, Fault& fault) {
    const auto colon = text.find(':');
    const std::string name = text.substr(0, colon);
    const std::string rest = colon == std::string::npos ? "" : text.substr(colon + 1);
    struct Named {
        const char* name;
        FaultKind kind;
    };
    static const Named kNames[] = {
        {"none", FaultKind::None},
        {"no-device", FaultKind::NoDevice},
        {"denied", FaultKind::PermissionDenied},
        {"unplug", FaultKind::UnplugAfter},
        {"silent", FaultKind::SilentReply},
        {"bad-code", FaultKind::WrongCode},
        {"bad-echo", FaultKind::WrongEcho},
        {"bad-crc", FaultKind::WrongCrc},
    };
    for (const Named& n : kNames) {
        if (name != n.name)
            continue;
        // `fault` is replaced before the arguments are checked, so a later failure leaves the new
        // kind with partial arguments.
        fault = Fault{n.kind, 0, 0};
        unsigned long v = 0;
        if (n.kind == FaultKind::UnplugAfter) {
            // An unplug needs its count: an empty rest fails, as parseNumber rejects empty text.
            if (!parseNumber(rest.c_str(), 0xFFFFFFFF, v, 10))
                return false;
            fault.count = static_cast<std::uint32_t>(v);
        } else if (n.kind == FaultKind::SilentReply || n.kind == FaultKind::WrongCode ||
                   n.kind == FaultKind::WrongEcho) {
            // COMMAND (hex) with an optional ":OCCURRENCE"
            const auto second = rest.find(':');
            // The command is required and is hex. The occurrence after a second colon is decimal;
            // without one, the count stays 0.
            if (!parseNumber(rest.substr(0, second).c_str(), 0xFF, v, 16))
                return false;
            fault.command = static_cast<std::uint8_t>(v);
            if (second != std::string::npos) {
                if (!parseNumber(rest.substr(second + 1).c_str(), 0xFFFFFFFF, v, 10))
                    return false;
                fault.count = static_cast<std::uint32_t>(v);
            }
        } else if (n.kind == FaultKind::WrongCrc && !rest.empty()) {
            // For bad-crc the optional argument is hex, unlike the decimal counts of the other
            // kinds.
            if (!parseNumber(rest.c_str(), 0xFFFFFFFF, v, 16))
                return false;
            fault.count = static_cast<std::uint32_t>(v);
        }
        return true;
    }
    return false;
}

} // namespace

bool readEnvironment(DeviceConfig& config, Fault& fault, std::string& flashDumpPath, bool& any,
                     std::string& error) {
    // The process environment serves as the lookup; getenv gives nullptr for an unset variable.
    return readSettings([](const char* name) -> const char* { return std::getenv(name); }, config,
                        fault, flashDumpPath, any, error);
}

bool readSettings(const std::function<const char*(const char*)>& lookup, DeviceConfig& config,
                  Fault& fault, std::string& flashDumpPath, bool& any, std::string& error) {
    // `any` turns true as soon as one variable is present, even if that variable then fails to
    // parse.
    any = false;
    auto get = [&](const char* name) -> const char* {
        const char* v = lookup(name);
        if (v)
            any = true;
        return v;
    };
    auto bad = [&](const char* name) {
        error = std::string("cannot parse ") + name;
        return false;
    };
    unsigned long v;
    // Variables are applied in this fixed order. The first bad one returns false, and settings
    // applied before it stay in `config`.
    if (const char* s = get("VORNIX_SIMHID_VID")) {
        if (!parseNumber(s, 0xFFFF, v, 16))
            return bad("VORNIX_SIMHID_VID");
        config.vendorId = static_cast<std::uint16_t>(v);
    }
    if (const char* s = get("VORNIX_SIMHID_PID")) {
        if (!parseNumber(s, 0xFFFF, v, 16))
            return bad("VORNIX_SIMHID_PID");
        config.productId = static_cast<std::uint16_t>(v);
    }
    if (const char* s = get("VORNIX_SIMHID_SERIAL"))
        config.serial = s;
    if (const char* s = get("VORNIX_SIMHID_MCU")) {
        // MCU fills mcuId[0..2] from three hex bytes, and MCU_SUFFIX sets mcuId[3] in decimal.
        // Either can be set alone.
        if (!parseBytes(s, config.mcuId.data(), 3))
            return bad("VORNIX_SIMHID_MCU");
    }
    if (const char* s = get("VORNIX_SIMHID_MCU_SUFFIX")) {
        if (!parseNumber(s, 0xFF, v, 10))
            return bad("VORNIX_SIMHID_MCU_SUFFIX");
        config.mcuId[3] = static_cast<std::uint8_t>(v);
    }
    if (const char* s = get("VORNIX_SIMHID_FUSES")) {
        if (!parseBytes(s, config.fuses.data(), 6))
            return bad("VORNIX_SIMHID_FUSES");
    }
    if (const char* s = get("VORNIX_SIMHID_FLASH_SIZE")) {
        // Base 0, so "0x8000" and "32768" are equal. The limit is 0x1000000 bytes.
        if (!parseNumber(s, 0x1000000, v))
            return bad("VORNIX_SIMHID_FLASH_SIZE");
        config.flashSize = static_cast<std::uint32_t>(v);
    }
    if (const char* s = get("VORNIX_SIMHID_PAGE_SIZE")) {
        // A page size of 0 is rejected, although it is in range.
        if (!parseNumber(s, 0x10000, v) || v == 0)
            return bad("VORNIX_SIMHID_PAGE_SIZE");
        config.pageSize = static_cast<std::uint32_t>(v);
    }
    if (const char* s = get("VORNIX_SIMHID_MANUFACTURER"))
        config.manufacturer = widen(s);
    if (const char* s = get("VORNIX_SIMHID_PRODUCT"))
        config.product = widen(s);
    if (const char* s = get("VORNIX_SIMHID_LATENCY_US")) {
        // Decimal microseconds, up to 10,000,000 (ten seconds).
        if (!parseNumber(s, 10'000'000, v, 10))
            return bad("VORNIX_SIMHID_LATENCY_US");
        config.latency = std::chrono::microseconds(v);
    }
    if (const char* s = get("VORNIX_SIMHID_FAULT")) {
        if (!parseFault(s, fault))
            return bad("VORNIX_SIMHID_FAULT");
    }
    if (const char* s = get("VORNIX_SIMHID_FLASH_OUT"))
        flashDumpPath = s;
    return true;
}

} // namespace vornix::simhid
