#pragma once

// Which process holds the flock() on a file, for a refusal that names it.
// A flock() carries no process id that its loser could read, so the
// kernel's table of locks (/proc/locks) is asked instead: its FLOCK lines
// name the holder's process id, the device (major:minor in hex) and inode of
// the locked file (for a device node, the file system /dev is on and the
// node's inode there, as fstat() gives them). Best effort: a holder in a pid
// namespace we cannot see is listed as -1, and a file system that shows
// another device in stat() than in the table is not matched; then no holder
// is named.

#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>

namespace vornix::usb {

class FlockHolder {
public:
    struct Holder {
        qint64 pid = 0;
        QString command; // /proc/<pid>/comm, control characters made visible; may be empty
    };

    // The holder of the flock on the file open at `fd`, if one is listed.
    static std::optional<Holder> of(int fd);

    // The process id of the first FLOCK line of `table` (the text of
    // /proc/locks) on inode `inode` of device `major`:`minor`; waiters ("->"
    // lines), other kinds of lock and unknown holders (-1) are passed over.
    static std::optional<qint64> pidIn(std::string_view table, unsigned major, unsigned minor,
                                       std::uint64_t inode);
};

} // namespace vornix::usb
