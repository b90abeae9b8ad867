/*
 * Delegates to readRegularFile with the cap and a container-specific too-large wording, then
 * passes its result on.
 */
#include "formats/ContainerFile.h"

#include "formats/RegularFile.h"

namespace vornix::firmware {

ContainerFileContent readContainerFile(const std::string& path, std::size_t cap) {
    RegularFileContent file =
        readRegularFile(path, cap, "more than a firmware container can be");
    return {file.ok, std::move(file.bytes), std::move(file.error)};
}

} // namespace vornix::firmware
