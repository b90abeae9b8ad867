// Reading container files with the size cap: the file's recorded size refuses
// a large file at once, and a source whose size says nothing (a device, a
// file that grows) is cut off after cap + 1 bytes.

#include "FifoWatchdog.h"
#include "TempDir.h"

#include "formats/ContainerFile.h"
#include "formats/RegularFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <chrono>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using vornix::firmware::kMaxContainerFileBytes;
using vornix::firmware::readContainerFile;
using vornix::testing::TempDir;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// A file of `size` bytes that takes no disk space: zeros except for `tail`
// at its very end, so a test can see the last byte really was read.
std::string sparseFile(const TempDir& dir, const char* name, off_t size, std::string_view tail) {
    const std::string path = dir.file(name);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    EXPECT_EQ(::pwrite(fd, tail.data(), tail.size(), size - off_t(tail.size())),
              ssize_t(tail.size()));
    ::close(fd);
    return path;
}

// Bytes this process has read so far (read(2) and friends), from /proc.
long long bytesReadByThisProcess() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = -1;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return -1;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace

TEST(ContainerFile, SmallFilesAreReadWholeUpToTheCap) {
    TempDir dir;
    struct {
        const char* name;
        std::string content;
        std::size_t cap;
    } const cases[] = {
        {"empty", "", 100},
        {"short", "abc", 100},
        {"one below the cap", std::string(99, 'x') + "!", 101},
        {"exactly the cap", std::string(99, 'x') + "!", 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = readContainerFile(dir.write("file", c.content), c.cap);
        ASSERT_TRUE(read.ok) << read.error;
        EXPECT_EQ(std::string(read.bytes.begin(), read.bytes.end()), c.content);
        EXPECT_TRUE(read.error.empty());
    }
}

TEST(ContainerFile, UnreadableAndOversizedSourcesAreRefusedWithTheirPath) {
    TempDir dir;
    const std::string oneOver = dir.write("one-over", std::string(101, 'x'));
    const std::string subdirectory = dir.file("folder");
    ASSERT_EQ(::mkdir(subdirectory.c_str(), 0700), 0);
    struct {
        const char* name;
        std::string path;
        std::size_t cap;
        const char* reason;
    } const cases[] = {
        {"missing file", dir.file("absent.fir"), 100, "No such file or directory"},
        {"directory", subdirectory, 100, " is not a regular file (it is a directory)"},
        {"one byte over the cap", oneOver, 100, "larger than 100 bytes"},
        // A device reports no size and never ends: refused before a read.
        {"endless device", "/dev/zero", 4096, " is not a regular file (it is a character device)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = readContainerFile(c.path, c.cap);
        EXPECT_FALSE(read.ok);
        EXPECT_TRUE(read.bytes.empty());
        EXPECT_TRUE(contains(read.error, c.path)) << read.error;
        EXPECT_TRUE(contains(read.error, c.reason)) << read.error;
    }
}

TEST(ContainerFile, DefaultCapIsSixtyFourMebibytes) {
    TempDir dir;
    const std::string atCap = sparseFile(dir, "at-cap.fir", 64 * kMiB, "END");
    const std::string overCap = sparseFile(dir, "over-cap.fir", 64 * kMiB + 1, "END");
    ASSERT_EQ(kMaxContainerFileBytes, 64 * kMiB);

    const auto whole = readContainerFile(atCap);
    ASSERT_TRUE(whole.ok) << whole.error;
    ASSERT_EQ(whole.bytes.size(), 64 * kMiB);
    EXPECT_EQ(std::string(whole.bytes.end() - 3, whole.bytes.end()), "END");

    // The recorded size alone refuses it: next to nothing is read.
    const long long before = bytesReadByThisProcess();
    ASSERT_GE(before, 0) << "/proc/self/io is not readable";
    const auto refused = readContainerFile(overCap);
    const long long read = bytesReadByThisProcess() - before;
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(contains(refused.error, overCap + ": larger than 67108864 bytes")) << refused.error;
    EXPECT_LT(read, 64 * 1024) << "bytes read while refusing the file";
}

// Whatever a user, a drop or a planter puts at a name, only a regular file is
// read, and anything else is refused at once: a FIFO without a writer would
// block open() for good. Should the open block after all, a watchdog opens
// the FIFO's other end after a generous time, so the test fails instead of
// hanging.
TEST(RegularFile, AnythingButARegularFileIsRefusedWithoutBlocking) {
    using namespace std::chrono_literals;
    TempDir dir;
    const std::string fifo = dir.file("pipe.fir");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string linkToFifo = dir.file("link-to-pipe.fir");
    ASSERT_EQ(::symlink(fifo.c_str(), linkToFifo.c_str()), 0);
    const std::string regular = dir.write("good.fir", "abc");
    const std::string linkToRegular = dir.file("link-to-good.fir");
    ASSERT_EQ(::symlink(regular.c_str(), linkToRegular.c_str()), 0);
    struct {
        const char* name;
        std::string path;
        const char* reason; // nullptr: read
    } const cases[] = {
        {"a FIFO", fifo, " is not a regular file (it is a named pipe)"},
        {"a link to a FIFO", linkToFifo, " is not a regular file (it is a named pipe)"},
        {"a directory", dir.path().string(), " is not a regular file (it is a directory)"},
        {"a terminal-less character device", "/dev/null",
         " is not a regular file (it is a character device)"},
        {"a regular file", regular, nullptr},
        {"a link to a regular file", linkToRegular, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<vornix::testing::FifoWatchdog> watchdog(std::in_place, fifo);
        const auto started = std::chrono::steady_clock::now();
        const auto read = vornix::firmware::readRegularFile(c.path, 100);
        const auto container = readContainerFile(c.path, 100);
        const auto took = std::chrono::steady_clock::now() - started;
        watchdog.reset();
        EXPECT_LT(took, 10s) << "blocked";
        if (c.reason) {
            EXPECT_FALSE(read.ok);
            EXPECT_EQ(read.error, c.path + c.reason);
            EXPECT_FALSE(container.ok);
            EXPECT_EQ(container.error, c.path + c.reason);
        } else {
            ASSERT_TRUE(read.ok) << read.error;
            EXPECT_EQ(std::string(read.bytes.begin(), read.bytes.end()), "abc");
            EXPECT_TRUE(container.ok) << container.error;
        }
    }
}
