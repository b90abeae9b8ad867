#pragma once

// A stdio stream that is closed when its owner goes out of scope. Code that
// must know whether the close succeeded (buffered writes) closes it itself
// with closeFile().

#include <cstdio>
#include <memory>

namespace vornix::firmware {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

inline FileHandle openFile(const char* path, const char* mode) {
    return FileHandle(std::fopen(path, mode));
}

// Closes the stream now; true when every buffered byte reached the file.
inline bool closeFile(FileHandle& file) {
    return std::fclose(file.release()) == 0;
}

} // namespace vornix::firmware
