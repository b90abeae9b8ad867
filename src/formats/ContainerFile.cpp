#include "formats/ContainerFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "formats/FileDescriptor.h"

namespace vornix::firmware {

namespace {

ContainerFileContent failure(std::string text) {
    return {false, {}, std::move(text)};
}

std::string tooLarge(const std::string& path, std::size_t cap) {
    return path + ": larger than " + std::to_string(cap) +
           " bytes, more than a firmware container can be";
}

} // namespace

ContainerFileContent readContainerFile(const std::string& path, std::size_t cap) {
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.isValid())
        return failure(path + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return failure(path + ": " + std::strerror(errno));
    if (S_ISDIR(st.st_mode))
        return failure(path + ": " + std::strerror(EISDIR));
    // The size on record refuses a large file without touching its data;
    // the read below still stops at cap + 1 for files whose size says
    // nothing (pipes, devices) or that grow while being read.
    if (S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > cap)
        return failure(tooLarge(path, cap));

    ContainerFileContent content;
    const std::size_t limit = cap < SIZE_MAX ? cap + 1 : cap;
    const std::size_t expected =
        S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : std::size_t{0};
    content.bytes.resize(std::min(limit, std::max<std::size_t>(expected + 1, 64 * 1024)));
    std::size_t done = 0;
    while (done < limit) {
        if (done == content.bytes.size())
            content.bytes.resize(std::min(limit, content.bytes.size() * 2));
        const ssize_t n =
            ::read(fd.get(), content.bytes.data() + done, content.bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failure(path + ": " + std::strerror(errno));
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    if (done > cap)
        return failure(tooLarge(path, cap));
    content.bytes.resize(done);
    content.ok = true;
    return content;
}

} // namespace vornix::firmware
