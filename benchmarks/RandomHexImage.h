#pragma once

// Intel HEX text for the benchmarks: `size` random bytes from address 0,
// 16 data bytes a record, an extended segment address record at every 64 KiB,
// and an end-of-file record.

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

inline std::string randomHexImage(std::uint32_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string text;
    char line[64];
    for (std::uint32_t address = 0; address < size; address += 16) {
        if (address % 0x10000 == 0) {
            const unsigned segment = address >> 4;
            const unsigned sum = 2 + 2 + (segment >> 8) + (segment & 0xFF);
            std::snprintf(line, sizeof line, ":02000002%04X%02X\n", segment, (0x100 - sum) & 0xFF);
            text += line;
        }
        unsigned sum = 16 + ((address >> 8) & 0xFF) + (address & 0xFF);
        std::snprintf(line, sizeof line, ":10%04X00", address & 0xFFFF);
        text += line;
        for (int i = 0; i < 16; ++i) {
            const unsigned byte = random() & 0xFF;
            sum += byte;
            std::snprintf(line, sizeof line, "%02X", byte);
            text += line;
        }
        std::snprintf(line, sizeof line, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
        text += line;
    }
    return text + ":00000001FF\n";
}
