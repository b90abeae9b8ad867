#pragma once

// Opening and reading a file named by a user, a command line or the disk,
// where only a regular file makes sense: a firmware container, an Intel HEX
// payload, a signature or a key. Anything else is refused before a byte is
// read and without ever blocking: a FIFO would hold open() (and with it the
// window's event loop) until a writer came, and a device such as /dev/zero
// never ends. The open is non-blocking, and the file's kind is taken from
// the descriptor (fstat) so nothing can be swapped in between a check and the
// open. Links are followed: a link to a regular file is a regular file. The
// content read is capped; the size on record refuses a larger file without
// touching its data, and the read still stops at cap + 1 bytes should the
// file grow meanwhile. Qt-free.

#include "formats/FileDescriptor.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vornix::firmware {

// The descriptor of `path` open for reading when it is a regular file;
// otherwise an invalid one, with `error` saying why and naming the path
// ("... is not a regular file (a named pipe)"). `errorNumber`, when given,
// gets the errno of a failed open (ENOENT for a missing file), or 0.
FileDescriptor openRegularFile(const std::string& path, std::string& error,
                               int* errorNumber = nullptr);

// The descriptor of `path` open for appending (every write lands at the
// end), created with `mode` less the umask when missing; for a record that
// a program adds to, named on a command line and perhaps in a directory that
// others may write. Unlike the reads above, a link at the last component is
// refused rather than followed: it could point the appends at any file of
// the user who runs the program. Anything but a regular file is refused too,
// also without blocking, and the descriptor blocks as usual once open.
// Otherwise an invalid descriptor, with `error` naming the path and why.
FileDescriptor openRegularFileToAppend(const std::string& path, unsigned mode, std::string& error);

struct RegularFileContent {
    bool ok = false;
    std::vector<std::uint8_t> bytes; // the file, when ok
    std::string error;               // why not, naming the path, when not ok
    int errorNumber = 0;             // the errno of a failed open, or 0
};

// Reads the regular file at `path` if it holds at most `cap` bytes.
// `tooLargeReason` completes the refusal of a larger file: "<path>: larger
// than <cap> bytes, <tooLargeReason>".
RegularFileContent readRegularFile(const std::string& path, std::size_t cap,
                                   const std::string& tooLargeReason = "more than is read");

} // namespace vornix::firmware
