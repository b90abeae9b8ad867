#pragma once

// Intel HEX text for the benchmarks: `size` random bytes from address 0,
// 16 data bytes a record, an extended segment address record at every 64 KiB,
// and an end-of-file record. With `infoBlock`, bytes 0x100 to 0x112 are an
// info block that declares the whole image as flash in 512-byte pages, so an
// image beyond the default 128 KiB loads.

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

inline std::string randomHexImage(std::uint32_t size, unsigned seed, bool infoBlock = false) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> image(size);
    for (auto& b : image)
        b = static_cast<std::uint8_t>(random() & 0xFF);
    if (infoBlock) {
        const std::uint8_t block[] = {'R', 'e', 'r', 'u', 'Z', 'i', 'v', 'u', 1, 0, 0x1E, 0x97, 0x42,
                                      static_cast<std::uint8_t>(size),
                                      static_cast<std::uint8_t>(size >> 8),
                                      static_cast<std::uint8_t>(size >> 16),
                                      static_cast<std::uint8_t>(size >> 24), 0x00, 0x02};
        for (std::size_t i = 0; i < sizeof block && 0x100 + i < size; ++i)
            image[0x100 + i] = block[i];
    }
    std::string text;
    char line[64];
    for (std::uint32_t address = 0; address < size; address += 16) {
        if (address % 0x10000 == 0) {
            const unsigned segment = address >> 4;
            const unsigned sum = 2 + 2 + (segment >> 8) + (segment & 0xFF);
            std::snprintf(line, sizeof line, ":02000002%04X%02X\n", segment, (0x100 - sum) & 0xFF);
            text += line;
        }
        const unsigned count = size - address < 16 ? size - address : 16;
        unsigned sum = count + ((address >> 8) & 0xFF) + (address & 0xFF);
        std::snprintf(line, sizeof line, ":%02X%04X00", count, address & 0xFFFF);
        text += line;
        for (unsigned i = 0; i < count; ++i) {
            const unsigned byte = image[address + i];
            sum += byte;
            std::snprintf(line, sizeof line, "%02X", byte);
            text += line;
        }
        std::snprintf(line, sizeof line, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
        text += line;
    }
    return text + ":00000001FF\n";
}
