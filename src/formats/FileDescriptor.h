#pragma once

// Owns one POSIX file descriptor and closes it when it goes away. The file
// code that must not follow links or lose a failed write works on raw
// descriptors (openat, renameat, fsync); this keeps every path through it
// from leaking one. Qt-free.

#include <cstddef>
#include <cstdint>
#include <span>

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool isValid() const { return fd_ >= 0; }

    // Writes every byte, going on after interruptions and short writes.
    // 0 when all were written, otherwise the errno of the failed write.
    int writeAll(std::span<const std::uint8_t> bytes) const;

    // Closes now and reports how: 0, or the errno of close(). A file system
    // may only report a failed write-back at close, so callers that keep what
    // they wrote check this instead of letting the destructor close.
    int close();

private:
    int fd_ = -1;
};
