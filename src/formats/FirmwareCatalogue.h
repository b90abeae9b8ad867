#pragma once

// The vendor's release catalogue: comma-separated lines "name,version,date".
// Pure functions over bytes.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace vornix::firmware {

// Product web name, firmware version, release date.
using CatalogueRow = std::array<std::string, 3>;

// Strict UTF-8 check (no overlongs, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// Selects the rows of one product: lines split at "\n" only, fields at ","
// with no quoting or trimming; a line counts when it has exactly three fields
// and its first field equals the product exactly. A body that is not valid
// UTF-8 selects nothing. Rows keep their order in the text.
std::vector<CatalogueRow> csvToArray(std::string_view text, std::string_view product);

} // namespace vornix::firmware
