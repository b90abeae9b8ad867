#pragma once

// The Intel HEX payloads that the loader and both flashing routes are tried
// with: faulty ones, each with the words its refusal must carry, and good
// ones made by the programs that make firmware files (objcopy, srec_cat,
// avr-gcc), each with the image it describes. The expected texts are written
// by hand and the images come from the tools, never from the code under test.

#include "TempDir.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vornix::testing {

// A file in tests/flash/payloads.
std::string payloadFixture(const std::string& name);

struct BadPayload {
    std::string name;
    std::string path;
    // The one line the HEX loader prints for it, without its line break.
    std::string loaderRefusal;
    // What the programmer route's reason holds.
    std::string dfuRefusal;
    // False for a path that opens but cannot be read (nothing to pack into a
    // container).
    bool readable = true;
};

// The faulty fixtures, and two paths that open but cannot be read: a
// directory made in `scratch`, and /proc/self/mem.
std::vector<BadPayload> badPayloads(const TempDir& scratch);

struct GoodPayload {
    std::string name;
    std::string path;
    std::vector<std::uint8_t> image; // from address 0
};

// objcopy's and srec_cat's files for pseudo-random images (written to
// `scratch`; the image is the binary they were made from) and the avr-gcc
// fixture (its image as `objcopy -O binary` reads the file). Empty, with
// `missing` naming the program, when one of the tools is not installed.
std::vector<GoodPayload> goodPayloads(const TempDir& scratch, std::string& missing);

// Payloads with data above the flash size that their info block declares, or
// the default block's 128 KiB: the HID route loads them, writes and checks the
// flash size only, and says how many bytes it leaves out.
struct AboveFlashPayload {
    std::string name;
    std::string path;
    std::uint32_t flashSize;
    // The flash as the HID route leaves it: the first flashSize bytes of the
    // image, 0xFF where no record gave a byte.
    std::vector<std::uint8_t> flash;
    // The loader's line, without its line break.
    std::string notice;
};

std::vector<AboveFlashPayload> aboveFlashPayloads();

} // namespace vornix::testing
