// Container decoding: any bytes decode or are refused without reading outside
// the input; whatever is packed decodes back to itself.

#include "formats/FirmwareContainer.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vornix::firmware;
    const std::span<const std::uint8_t> input(data, size);

    if (const auto decoded = decodeContainer(input)) {
        if (decoded->payload.size() != size - kTrailerSize || decoded->info.productName.size() > 13 ||
            decoded->info.version.size() > 10)
            std::abort();
    }

    const auto packed = encodeContainer(input, "FuzzProduct", "1.0", {1, 2, 2026});
    const auto back = decodeContainer(*packed);
    if (!back || back->payload != std::vector<std::uint8_t>(data, data + size) ||
        back->info.productName != "FuzzProduct" || back->info.date != "1/2/2026")
        std::abort();
    return 0;
}
