/*
 * Declares a non-copyable owner of one temporary directory whose helpers build and write paths
 * inside it, plus readFile for reading a file back as bytes.
 */
#pragma once

// A temporary directory for one test, removed with everything in it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vornix::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    // Copies are forbidden because two owners would both remove the same directory.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Only joins the name to the directory; nothing is created until write.
    std::string file(std::string_view name) const { return (path_ / name).string(); }
    std::string write(std::string_view name, std::string_view content) const;
    std::string write(std::string_view name, const std::vector<std::uint8_t>& content) const;

private:
    std::filesystem::path path_;
};

std::vector<std::uint8_t> readFile(const std::string& path);

} // namespace vornix::testing
