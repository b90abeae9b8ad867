#include "flash/hid/HidBootloader.h"

#include "flash/hid/ConsoleOutput.h"
#include "flash/hid/HidFlashingState.h"

#include <cstdio>
#include <cstring>

namespace vornix::hid {

void print_hid_error(hid_device* device) {
    const wchar_t* text = hid_error(device);
    consolePrint("%ls\n", text ? text : L"");
}

bool send_command(hid_device* device, std::uint8_t command, std::uint16_t parameter, int waitMs,
                  TransferBuffer buffer) {
    buffer[0] = 0;
    buffer[1] = command;
    buffer[2] = static_cast<unsigned char>(parameter & 0xFF);
    buffer[3] = static_cast<unsigned char>(parameter >> 8);
    if (hid_send_feature_report(device, buffer, kTransferSize) == -1) {
        consolePrint("hid_send_feature_report failed.\n");
        print_hid_error(device);
        return false;
    }
    if (waitMs == 0)
        return true;
    if (hid_read_timeout(device, buffer, kTransferSize, waitMs) == -1) {
        consolePrint("hid_read failed.\n");
        print_hid_error(device);
        return false;
    }
    // A time-out reads nothing and leaves the request (byte 0 is the report
    // ID 0), so it fails here like a wrong reply.
    return buffer[0] == (command | 0x80) && buffer[1] == (parameter & 0xFF) &&
           buffer[2] == (parameter >> 8);
}

bool get_bootloader_info(hid_device* device) {
    TransferBuffer buffer = {};
    auto& state = flashingState;

    if (!send_command(device, kCmdReadSerial, 0, kCommandWaitMs, buffer))
        return false;
    buffer[64] = 0; // the serial text ends with the report at the latest
    consolePrint("Serial:\t\t%s\n", reinterpret_cast<const char*>(buffer + 3));

    if (!send_command(device, kCmdReadMcuId, 0, kCommandWaitMs, buffer))
        return false;
    std::memcpy(state.deviceMcuId, buffer + 3, 4);
    consolePrint("MCU ID:\t\t%02X%02X%02X-%c\n", buffer[3], buffer[4], buffer[5], 'A' + buffer[6]);

    if (!send_command(device, kCmdReadMcuId, 0, kCommandWaitMs, buffer))
        return false;
    std::memcpy(state.deviceFuses, buffer + 3, 6);
    consolePrint("MCU fuses:\t%02X %02X %02X %02X %02X %02X\n", buffer[3], buffer[4], buffer[5],
                 buffer[6], buffer[7], buffer[8]);
    return true;
}

namespace {

// Fills the bootloader's RAM buffer with one page, 64 bytes per report.
bool write_page_chunks(hid_device* device, std::uint32_t page, TransferBuffer buffer) {
    const auto& state = flashingState;
    const std::uint32_t pageSize = state.infoBlock.pageSize;
    for (std::uint32_t chunk = 0; chunk < pageSize; chunk += 64) {
        buffer[0] = 0;
        std::memcpy(buffer + 1, state.image + page * pageSize + chunk, 64);
        if (hid_write(device, buffer, kTransferSize) == -1) {
            consolePrint("Failed to write to RAM buffer (page %d, byte %d).\n",
                         static_cast<int>(page), static_cast<int>(chunk));
            print_hid_error(device);
            return false;
        }
    }
    return true;
}

bool verify_crc(hid_device* device, TransferBuffer buffer) {
    consolePrint("\n");
    if (!send_command(device, kCmdReadCrc, 0, kCrcWaitMs, buffer)) {
        consolePrint("Failed to read flash CRCs.\n");
        return false;
    }
    const std::uint32_t deviceCrc =
        std::uint32_t{buffer[3]} | std::uint32_t{buffer[4]} << 8 | std::uint32_t{buffer[5]} << 16 |
        std::uint32_t{buffer[6]} << 24;
    consolePrint("Target CRC:\t0x%lX\n", static_cast<unsigned long>(deviceCrc));
    if (deviceCrc != flashingState.firmwareCrc) {
        consolePrint("Firmware image CRC does not match device.\n");
        return false;
    }
    return true;
}

} // namespace

bool update_firmware(hid_device* device, const WriteProgressSink& sink) {
    const InfoBlock& block = flashingState.infoBlock;
    // The loader refuses a page size of 0, so the division is defined.
    const std::uint32_t pages = block.flashSize / block.pageSize;
    sink.pageCount(static_cast<double>(pages));

    TransferBuffer buffer = {};
    consolePrint("Erasing application section...\n");
    if (!send_command(device, kCmdEraseApplication, 0, 0, buffer)) {
        consolePrint("Failed to erase application section.\n");
        return false;
    }

    consolePrint("Writing firmware image...\n");
    for (std::uint32_t page = 0; page < pages; ++page) {
        if (!write_page_chunks(device, page, buffer))
            return false;
        if (!send_command(device, kCmdWritePage, static_cast<std::uint16_t>(page), kCommandWaitMs,
                          buffer)) {
            consolePrint("Failed to write to page %d.\n", static_cast<int>(page));
            print_hid_error(device);
            return false;
        }
        const double progress = static_cast<double>(page) / pages * 100;
        consolePrint("Writing ... %f \n", progress);
        sink.progress(progress);
    }
    return verify_crc(device, buffer);
}

void send_closing_commands(hid_device* device) {
    TransferBuffer buffer = {};
    send_command(device, kCmdClosing, 0, kCommandWaitMs, buffer);
    send_command(device, kCmdFinal, 0, 0, buffer);
}

} // namespace vornix::hid
