/*
 * Names the holder of an open file's flock. of() takes the file's device and inode with fstat()
 * and reads /proc/locks under a size cap. pidIn then scans the table line by line for a matching
 * FLOCK line, using fields to split each line and sameFile to compare the file column. Finally the
 * holder's comm file is read for its command name.
 */
#include "usb/FlockHolder.h"

#include "core/ControlCharacters.h"
#include "formats/HexText.h"
#include "formats/NumberText.h"
#include "formats/RegularFile.h"

#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

namespace vornix::usb {

namespace {

// Generous for the lines of every lock on a busy machine.
constexpr std::size_t kTableCap = 4 * 1024 * 1024;
constexpr std::size_t kCommandCap = 64;

// Runs of blanks and tabs count as one separator, so no empty field appears: "1:  FLOCK" gives
// {"1:", "FLOCK"}.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> result;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(" \t", at);
        if (start == std::string_view::npos)
            break;
        const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
        result.push_back(line.substr(start, end - start));
        at = end;
    }
    return result;
}

// "08:01:5678": major and minor in hex, the inode in decimal.
bool sameFile(std::string_view text, unsigned major, unsigned minor, std::uint64_t inode) {
    const std::size_t first = text.find(':');
    // Both colons are required; "08:01" with only one gives false.
    const std::size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
    if (second == std::string_view::npos)
        return false;
    const auto fileMajor = parseStrictHex(text.substr(0, first), 8);
    const auto fileMinor = parseStrictHex(text.substr(first + 1, second - first - 1), 8);
    const auto fileInode = text::parseUnsigned(text.substr(second + 1), 10);
    return fileMajor == major && fileMinor == minor && fileInode == inode;
}

} // namespace

std::optional<qint64> FlockHolder::pidIn(std::string_view table, unsigned major, unsigned minor,
                                         std::uint64_t inode) {
    while (!table.empty()) {
        // The last line may lack a newline; min() with the size takes it whole.
        const std::size_t end = std::min(table.find('\n'), table.size());
        const std::vector<std::string_view> f = fields(table.substr(0, end));
        table.remove_prefix(std::min(end + 1, table.size()));
        // "1: FLOCK  ADVISORY  WRITE 4711 08:01:5678 0 EOF"
        if (f.size() < 6 || f[1] != "FLOCK")
            continue;
        if (!sameFile(f[5], major, minor, inode))
            continue;
        // A pid that does not parse as unsigned decimal, is 0, or is 2^32 or more is passed over,
        // and the scan goes on to later lines.
        const auto pid = text::parseUnsigned(f[4], 10);
        if (pid && *pid > 0 && *pid < (std::uint64_t(1) << 32))
            return static_cast<qint64>(*pid);
    }
    return std::nullopt;
}

std::optional<FlockHolder::Holder> FlockHolder::of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    const auto table = firmware::readRegularFile("/proc/locks", kTableCap);
    if (!table.ok)
        return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(table.bytes.data()),
                                table.bytes.size());
    // st_dev, not st_rdev: /proc/locks names the file system the node lives on, not the device the
    // node stands for.
    const auto pid = pidIn(text, ::major(st.st_dev), ::minor(st.st_dev), st.st_ino);
    if (!pid)
        return std::nullopt;
    Holder holder{*pid, QString()};
    const auto comm =
        firmware::readRegularFile("/proc/" + std::to_string(*pid) + "/comm", kCommandCap);
    if (comm.ok) {
        QString name = QString::fromUtf8(reinterpret_cast<const char*>(comm.bytes.data()),
                                         qsizetype(comm.bytes.size()));
        // The trailing newline is removed before escaping, so it is not shown as a control
        // character.
        if (name.endsWith(QLatin1Char('\n')))
            name.chop(1);
        holder.command = ControlCharacters::escaped(name);
    }
    return holder;
}

} // namespace vornix::usb
