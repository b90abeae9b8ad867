// Base64: lenient decoding of any text, and encode/decode round trips.

#include "formats/Base64.h"

#include <cstdlib>

// Decodes the fuzz input leniently, then round-trips both the decoded bytes and the raw input
// bytes through the encoder.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vornix::usb;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto decoded = dataFromBase64String(text);
    // Four characters hold at most three bytes, with a last partial group rounded up: 5 input
    // bytes allow (5+3)/4*3 = 6 decoded bytes.
    if (decoded.size() > (size + 3) / 4 * 3)
        std::abort();
    if (dataFromBase64String(base64EncodedString(decoded)) != decoded)
        std::abort();
    const std::vector<std::uint8_t> raw(data, data + size);
    // Arbitrary raw bytes, not only decoded output, must survive encoding and decoding unchanged.
    if (dataFromBase64String(base64EncodedString(raw)) != raw)
        std::abort();
    return 0;
}
