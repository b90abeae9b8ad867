// Finding a flock's holder in the kernel's lock table (/proc/locks text, as
// the kernel writes it: device major and minor in hex, inode in decimal),
// and the names taken for USB ports.

#include "usb/FlockHolder.h"
#include "usb/UsbPortPath.h"

#include <gtest/gtest.h>

using vornix::usb::FlockHolder;
using vornix::usb::UsbPortPath;

namespace {

// Lines that are not the holder of inode 5678 on device fd:01, each for one
// reason, ahead of the one that is.
constexpr char kTable[] = "1: POSIX  ADVISORY  WRITE 100 fd:01:5678 0 EOF\n"
                          "2: OFDLCK ADVISORY  WRITE -1 fd:01:5678 0 EOF\n"
                          "3: FLOCK  ADVISORY  WRITE 200 fd:02:5678 0 EOF\n"
                          "4: FLOCK  ADVISORY  WRITE 201 01:fd:5678 0 EOF\n"
                          "5: FLOCK  ADVISORY  WRITE 300 fd:01:56789 0 EOF\n"
                          "6: FLOCK  ADVISORY  WRITE 301 fd:01:567 0 EOF\n"
                          "7: FLOCK  ADVISORY  WRITE -1 fd:01:5678 0 EOF\n"
                          "7: -> FLOCK  ADVISORY  WRITE 400 fd:01:5678 0 EOF\n"
                          "8: FLOCK  ADVISORY  WRITE 500 fd:01:5678 0 EOF\n"
                          "9: FLOCK  ADVISORY  WRITE 600 fd:01:5678 0 EOF\n"
                          "10: FLOCK  ADVISORY  WRITE 700 103:1a:42 0 EOF";

TEST(FlockHolder, FindsTheFlockOnTheFileAmongOtherLines) {
    const struct {
        const char* name;
        unsigned major, minor;
        std::uint64_t inode;
        std::optional<qint64> pid;
    } cases[] = {
        {"first matching FLOCK line", 0xfd, 1, 5678, 500},
        {"major above 255, last line without a line break", 0x103, 0x1a, 42, 700},
        {"a POSIX lock only", 0xfd, 1, 9999, std::nullopt},
        {"another device", 0xfd, 3, 5678, std::nullopt},
        {"only a waiter on it", 0x08, 1, 5678, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FlockHolder::pidIn(kTable, c.major, c.minor, c.inode), c.pid);
    }
    const char* const broken[] = {"",
                                  "\n\n",
                                  "1: FLOCK ADVISORY WRITE 500\n",
                                  "1: FLOCK ADVISORY WRITE 500 fd:01\n",
                                  "1: FLOCK ADVISORY WRITE 5x0 fd:01:5678 0 EOF\n",
                                  "1: FLOCK ADVISORY WRITE 0 fd:01:5678 0 EOF\n"};
    for (const char* table : broken)
        EXPECT_EQ(FlockHolder::pidIn(table, 0xfd, 1, 5678), std::nullopt) << '"' << table << '"';
}

TEST(UsbPortPath, OnlyPortPathsAreTakenForPorts) {
    for (const char* port : {"1-1", "3-1", "1-1.2", "12-4.3.1"})
        EXPECT_TRUE(UsbPortPath::isPortPath(QString::fromLatin1(port))) << port;
    for (const char* other : {"", "usb1", "1-1:1.0", "1-", "-1", "1-1.", "1-1..2", "1-1/2",
                              "../1-1", "1-1\n", "1-1 ", "１-1"})
        EXPECT_FALSE(UsbPortPath::isPortPath(QString::fromUtf8(other))) << other;
}

} // namespace
