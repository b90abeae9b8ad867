// Catalogue parsing: every selected row is three fields of one line of the
// product asked for.

#include "formats/FirmwareCatalogue.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vornix::firmware;
    if (size == 0)
        return 0;
    // The first byte says how much of the rest is the product name.
    const std::size_t nameLength = std::min<std::size_t>(data[0] % 16, size - 1);
    const std::string_view product(reinterpret_cast<const char*>(data + 1), nameLength);
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    for (const CatalogueRow& row : csvToArray(text, product)) {
        if (row[0] != product)
            std::abort();
        for (const std::string& field : row)
            if (field.find_first_of(",\n") != std::string::npos)
                std::abort();
    }
    return 0;
}
