/*
 * Drives the HID bootloader over hidapi through send_command(), which sends a feature report and,
 * unless told not to wait, checks that the reply echoes it. get_bootloader_info() reads the
 * serial, MCU ID and fuses into the flashing state. update_firmware() erases the application
 * section, fills the bootloader's RAM buffer page by page with 64-byte reports, commits each page
 * by command, then compares the device's CRC with the image's. Each failure is printed through
 * consolePrint() and also returned as an HidOutcome naming the call or mismatch and the step.
 */
#include "flash/hid/HidBootloader.h"

#include "flash/hid/ConsoleOutput.h"
#include "formats/VisibleText.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace vornix::hid {

namespace {

// Renders into a 160-byte array, so vsnprintf cuts a longer reason at 159 characters.
[[gnu::format(printf, 1, 2)]] std::string formatted(const char* format, ...) {
    char text[160];
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

// Encodes one code point as one to four UTF-8 bytes; values past U+10FFFF and surrogates become
// U+FFFD. U+00E9 gives 0xC0|(0xE9>>6)=0xC3 and 0x80|(0xE9&0x3F)=0xA9.
void appendUtf8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// "<call>: <the library's error text>", the reason of a failed hidapi call.
std::string hid_call_failed(const char* call, hid_device* device) {
    return std::string(call) + ": " + hid_error_text(device);
}

} // namespace

void print_hid_error(hid_device* device) {
    consolePrint("%s\n", text::visibleText(hid_error_text(device)).c_str());
}

std::string hid_error_text(hid_device* device) {
    // Each wchar_t is converted as one code point, which holds only for UTF-32, so other widths
    // fail to build.
    static_assert(sizeof(wchar_t) == 4, "hidapi strings are UTF-32 here");
    std::string text;
    if (const wchar_t* wide = hid_error(device)) {
        for (; *wide; ++wide)
            appendUtf8(text, static_cast<char32_t>(*wide));
    }
    return text;
}

HidOutcome send_command(hid_device* device, std::uint8_t command, std::uint16_t parameter,
                        int waitMs, TransferBuffer buffer) {
    // Request layout: report ID 0, the command, then the parameter low byte first, so parameter
    // 0x0102 sends 0x02, 0x01.
    buffer[0] = 0;
    buffer[1] = command;
    buffer[2] = static_cast<unsigned char>(parameter & 0xFF);
    buffer[3] = static_cast<unsigned char>(parameter >> 8);
    if (hid_send_feature_report(device, buffer, kTransferSize) == -1) {
        consolePrint("hid_send_feature_report failed.\n");
        print_hid_error(device);
        return HidOutcome::failed(hid_call_failed("hid_send_feature_report", device));
    }
    // A wait of 0 sends without reading any reply, as the erase and the final closing command do.
    if (waitMs == 0)
        return HidOutcome::done();
    // The reply overwrites the request; a match echoes the command with bit 7 set in byte 0 and
    // the parameter in bytes 1-2, so command 0x05 with parameter 0x0010 expects 0x85, 0x10, 0x00.
    const int read = hid_read_timeout(device, buffer, kTransferSize, waitMs);
    if (read == -1) {
        consolePrint("hid_read failed.\n");
        print_hid_error(device);
        return HidOutcome::failed(hid_call_failed("hid_read_timeout", device));
    }
    // A time-out reads nothing and leaves the request (byte 0 is the report
    // ID 0), so it fails here like a wrong reply.
    if (buffer[0] == (command | 0x80) && buffer[1] == (parameter & 0xFF) &&
        buffer[2] == (parameter >> 8))
        return HidOutcome::done();
    // Zero bytes read means the wait ran out; any other mismatch is a wrong answer.
    if (read == 0)
        return HidOutcome::failed(
            formatted("no reply to command 0x%02X within %d ms", unsigned{command}, waitMs));
    // The reply's parameter is printed high byte first (buffer[2], buffer[1]) so it reads as the
    // same 16-bit value as the request's.
    return HidOutcome::failed(formatted(
        "command 0x%02X (parameter 0x%04X) answered by 0x%02X (parameter 0x%02X%02X)",
        unsigned{command}, unsigned{parameter}, unsigned{buffer[0]}, unsigned{buffer[2]},
        unsigned{buffer[1]}));
}

HidOutcome get_bootloader_info(hid_device* device, HidFlashingState& state) {
    TransferBuffer buffer = {};

    if (auto sent = send_command(device, kCmdReadSerial, 0, kCommandWaitMs, buffer); !sent)
        return sent.within("serial number");
    buffer[64] = 0; // the serial text ends with the report at the latest
    // The device writes these bytes; they reach a terminal.
    consolePrint("Serial:\t\t%s\n",
                 text::visibleText(reinterpret_cast<const char*>(buffer + 3)).c_str());

    if (auto sent = send_command(device, kCmdReadMcuId, 0, kCommandWaitMs, buffer); !sent)
        return sent.within("MCU ID");
    // Reply bytes 3-6 are kept as the MCU ID; the last is printed as a letter counted from 'A', so
    // 2 prints 'C'.
    std::memcpy(state.deviceMcuId, buffer + 3, 4);
    consolePrint("MCU ID:\t\t%02X%02X%02X-%c\n", buffer[3], buffer[4], buffer[5], 'A' + buffer[6]);

    if (auto sent = send_command(device, kCmdReadMcuId, 0, kCommandWaitMs, buffer); !sent)
        return sent.within("MCU fuses");
    std::memcpy(state.deviceFuses, buffer + 3, 6);
    consolePrint("MCU fuses:\t%02X %02X %02X %02X %02X %02X\n", buffer[3], buffer[4], buffer[5],
                 buffer[6], buffer[7], buffer[8]);
    return HidOutcome::done();
}

namespace {

// Fills the bootloader's RAM buffer with one page, 64 bytes per report.
HidOutcome write_page_chunks(hid_device* device, const HidFlashingState& state,
                             std::uint32_t page, TransferBuffer buffer) {
    // With a 128-byte page, page 3 sends image bytes 384-447 and then 448-511, each behind report
    // ID 0.
    const std::uint32_t pageSize = state.infoBlock.pageSize;
    for (std::uint32_t chunk = 0; chunk < pageSize; chunk += 64) {
        buffer[0] = 0;
        std::memcpy(buffer + 1, state.image + page * pageSize + chunk, 64);
        if (hid_write(device, buffer, kTransferSize) == -1) {
            consolePrint("Failed to write to RAM buffer (page %d, byte %d).\n",
                         static_cast<int>(page), static_cast<int>(chunk));
            print_hid_error(device);
            return HidOutcome::failed(hid_call_failed("hid_write", device))
                .within(formatted("page %d", static_cast<int>(page)));
        }
    }
    return HidOutcome::done();
}

HidOutcome verify_crc(hid_device* device, const HidFlashingState& state,
                      TransferBuffer buffer) {
    consolePrint("\n");
    if (auto sent = send_command(device, kCmdReadCrc, 0, kCrcWaitMs, buffer); !sent) {
        consolePrint("Failed to read flash CRCs.\n");
        return sent.within("CRC read");
    }
    // The CRC is little-endian in bytes 3-6: 0x78 0x56 0x34 0x12 gives 0x12345678.
    const std::uint32_t deviceCrc =
        std::uint32_t{buffer[3]} | std::uint32_t{buffer[4]} << 8 | std::uint32_t{buffer[5]} << 16 |
        std::uint32_t{buffer[6]} << 24;
    consolePrint("Target CRC:\t0x%lX\n", static_cast<unsigned long>(deviceCrc));
    if (deviceCrc != state.firmwareCrc) {
        consolePrint("Firmware image CRC does not match device.\n");
        return HidOutcome::failed(formatted("CRC: device 0x%lX, image 0x%lX",
                                            static_cast<unsigned long>(deviceCrc),
                                            static_cast<unsigned long>(state.firmwareCrc)));
    }
    return HidOutcome::done();
}

} // namespace

HidOutcome update_firmware(hid_device* device, const HidFlashingState& state,
                           const WriteProgressSink& sink) {
    const InfoBlock& block = state.infoBlock;
    // The loader refuses a page size of 0, so the division is defined.
    const std::uint32_t pages = block.flashSize / block.pageSize;
    sink.pageCount(static_cast<double>(pages));

    TransferBuffer buffer = {};
    consolePrint("Erasing application section...\n");
    if (auto sent = send_command(device, kCmdEraseApplication, 0, 0, buffer); !sent) {
        consolePrint("Failed to erase application section.\n");
        return sent.within("erase");
    }

    consolePrint("Writing firmware image...\n");
    for (std::uint32_t page = 0; page < pages; ++page) {
        if (auto written = write_page_chunks(device, state, page, buffer); !written)
            return written;
        // The page number is the command's 16-bit parameter, which the reply must echo.
        if (auto sent = send_command(device, kCmdWritePage, static_cast<std::uint16_t>(page),
                                     kCommandWaitMs, buffer);
            !sent) {
            consolePrint("Failed to write to page %d.\n", static_cast<int>(page));
            print_hid_error(device);
            return sent.within(formatted("page %d", static_cast<int>(page)));
        }
        // Taken before the page counts as done, so it runs from 0 to (pages-1)/pages*100, about
        // 99.55 for 224 pages, and never reaches 100 here.
        const double progress = static_cast<double>(page) / pages * 100;
        consolePrint("Writing ... %f \n", progress);
        sink.progress(progress);
    }
    return verify_crc(device, state, buffer);
}

void send_closing_commands(hid_device* device) {
    TransferBuffer buffer = {};
    // Both outcomes are ignored: the final command is sent even when the first fails, and it
    // awaits no reply.
    send_command(device, kCmdClosing, 0, kCommandWaitMs, buffer);
    send_command(device, kCmdFinal, 0, 0, buffer);
}

} // namespace vornix::hid
