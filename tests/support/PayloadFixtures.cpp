#include "PayloadFixtures.h"

#include "MissingTool.h"
#include "RunProcess.h"

#include <filesystem>
#include <random>

namespace vornix::testing {

std::string payloadFixture(const std::string& name) {
    return std::string(VORNIX_PAYLOAD_DIR) + "/" + name;
}

std::vector<BadPayload> badPayloads(const TempDir& scratch) {
    struct Fixture {
        const char* file;
        const char* refusal;
        bool recordFault;
    };
    const Fixture fixtures[] = {
        {"bad-checksum.hex", "Invalid line 2 (bad checksum: 69, expected 68)", true},
        {"no-eof.hex", "Invalid line 3 (missing end-of-file record)", true},
        {"eof-only.hex", "Invalid line 1 (end-of-file record before any data)", true},
        {"no-data-record.hex", "Invalid line 3 (end-of-file record before any data)", true},
        {"missing-colon.hex", "Invalid line 2 (missing colon)", true},
        {"short-record.hex", "Invalid line 2 (record shorter than its length field)", true},
        {"bad-digit.hex", "Invalid line 2 (bad hex digit)", true},
        {"bad-segment-length.hex", "Invalid line 2 (bad extended segment address length: 4)", true},
        {"beyond-declared-flash.hex",
         "Invalid line 4 (data at 0x4800, beyond the flash size 0x4000)", false},
        {"beyond-default-flash.hex",
         "Invalid line 3 (data at 0x20000, beyond the flash size 0x20000)", false},
    };
    std::vector<BadPayload> out;
    for (const Fixture& f : fixtures)
        out.push_back({f.file, payloadFixture(f.file), f.refusal, f.recordFault ? f.refusal : ""});

    // fopen() takes a directory and the first read fails; the programmer
    // route reads regular files only.
    const std::string directory = scratch.file("directory.hex");
    std::filesystem::create_directory(directory);
    out.push_back({"a directory", directory, "Invalid line 1 (read error: Is a directory)",
                   directory + " is not a regular file (it is a directory)", false});
    // Opens, but reading at offset 0 (unmapped) fails with EIO.
    out.push_back({"/proc/self/mem", "/proc/self/mem",
                   "Invalid line 1 (read error: Input/output error)",
                   "Cannot read the firmware image: /proc/self/mem: Input/output error", false});
    return out;
}

std::vector<GoodPayload> goodPayloads(const TempDir& scratch, std::string& missing) {
    for (const char* tool : {"objcopy", "srec_cat"})
        if (!haveProgram(tool)) {
            missing = tool;
            return {};
        }
    struct Made {
        const char* name;
        std::size_t size;
        const char* command; // makes OUT from IN
    };
    // All within the 128 KiB that an image without info block may fill.
    const Made made[] = {
        {"objcopy", 0x1800, "objcopy -I binary -O ihex IN OUT"},
        {"srec_cat, linear address records", 0x12345, "srec_cat IN -binary -o OUT -intel"},
        {"srec_cat, segment address records, 32-byte records", 0x1A000,
         "srec_cat IN -binary -o OUT -intel --address-length=3 -output_block_size=32"},
    };
    std::vector<GoodPayload> out;
    unsigned seed = 20;
    for (const Made& m : made) {
        const std::string stem = "made-" + std::to_string(seed);
        std::mt19937 random(seed++);
        std::vector<std::uint8_t> image(m.size);
        for (auto& b : image)
            b = static_cast<std::uint8_t>(random());
        const std::string in = scratch.write(stem + ".bin", image);
        const std::string hex = scratch.file(stem + ".hex");
        std::string command = m.command;
        command.replace(command.find("IN"), 2, "'" + in + "'");
        command.replace(command.find("OUT"), 3, "'" + hex + "'");
        const ProcessResult r = runProcess({"/bin/sh", "-c", command});
        if (r.exitCode != 0) {
            missing = command + " failed: " + r.err;
            return {};
        }
        out.push_back({m.name, hex, std::move(image)});
    }

    const std::string avr = payloadFixture("avr-gcc-blink.hex");
    const std::string avrImage = scratch.file("avr-gcc-blink.bin");
    const ProcessResult r = runProcess({"/bin/sh", "-c",
                                        "objcopy -I ihex -O binary --gap-fill 0xFF '" + avr +
                                            "' '" + avrImage + "'"});
    if (r.exitCode != 0) {
        missing = "objcopy -O binary failed: " + r.err;
        return {};
    }
    out.push_back({"avr-gcc and avr-objcopy", avr, readFile(avrImage)});
    return out;
}

} // namespace vornix::testing
