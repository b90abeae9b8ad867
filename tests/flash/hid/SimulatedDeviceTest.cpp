// The simulated device's own timing, which the route's time-out tests rely
// on: a read waits for a reply at most as long as it was told, a reply that
// takes longer than that is a time-out, and a blocked read is released when
// the device is closed.

#include "SimHid.h"

#include <hidapi/hidapi.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>

namespace sim = vornix::simhid;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr unsigned short kVid = 0xF055;
constexpr unsigned short kPid = 0x23F8;

// A request for the serial number (command 0x0C), which the device answers.
int sendSerialRequest(hid_device* device) {
    std::array<unsigned char, 65> request{};
    request[1] = 0x0C;
    return hid_send_feature_report(device, request.data(), request.size());
}

class SimulatedDevice : public testing::Test {
protected:
    hid_device* open(std::chrono::microseconds latency, sim::Fault fault = {}) {
        sim::DeviceConfig config;
        config.latency = latency;
        sim::reset(config);
        sim::setFault(fault);
        hid_device* device = hid_open(kVid, kPid, nullptr);
        EXPECT_NE(device, nullptr);
        return device;
    }
    void TearDown() override { hid_exit(); }
};

struct ReadCase {
    const char* name;
    std::chrono::microseconds latency;
    sim::Fault fault;
    int timeoutMs;
    bool replies;
    std::chrono::milliseconds atLeast; // the read took at least this long
};

TEST_F(SimulatedDevice, ReadWaitsForTheReplyAtMostItsTimeOut) {
    const sim::Fault silent{sim::FaultKind::SilentReply, 0x0C, 0};
    const ReadCase cases[] = {
        {"reply already there, no wait", 0us, {}, 0, true, 0ms},
        {"reply on its way, no wait", 1000ms, {}, 0, false, 0ms},
        {"reply within the time-out", 40ms, {}, 1000, true, 40ms},
        {"reply exactly at the time-out", 50ms, {}, 50, true, 50ms},
        {"reply later than the time-out", 1000ms, {}, 60, false, 60ms},
        {"blocking read waits for the reply", 40ms, {}, -1, true, 40ms},
        {"no reply at all", 0us, silent, 60, false, 60ms},
        {"no reply, no wait", 0us, silent, 0, false, 0ms},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        hid_device* device = open(c.latency, c.fault);
        ASSERT_EQ(sendSerialRequest(device), 65);

        std::array<unsigned char, 65> untouched;
        untouched.fill(0x5A);
        std::array<unsigned char, 65> buffer = untouched;
        const auto start = Clock::now();
        const int got = hid_read_timeout(device, buffer.data(), buffer.size(), c.timeoutMs);
        const auto took = Clock::now() - start;

        EXPECT_GE(took, c.atLeast);
        // far longer than any time-out here: the read did not wait for it
        if (c.latency >= 1s) {
            EXPECT_LT(took, c.latency);
        }
        if (c.replies) {
            EXPECT_EQ(got, 64);
            EXPECT_EQ(buffer[0], 0x8C);
            EXPECT_EQ(sim::counters().readTimeouts, 0u);
        } else {
            EXPECT_EQ(got, 0);
            EXPECT_EQ(buffer, untouched) << "a time-out reads nothing";
            EXPECT_EQ(sim::counters().readTimeouts, 1u);
        }
        hid_close(device);
    }
}

// A late reply is still sent by the device: the host finds it on its next
// read, where it answers whatever was asked since.
TEST_F(SimulatedDevice, AReplyThatCameTooLateIsReadNextTime) {
    hid_device* device = open(80ms);
    ASSERT_EQ(sendSerialRequest(device), 65);
    std::array<unsigned char, 65> buffer{};
    EXPECT_EQ(hid_read_timeout(device, buffer.data(), buffer.size(), 10), 0);
    EXPECT_EQ(hid_read_timeout(device, buffer.data(), buffer.size(), -1), 64);
    EXPECT_EQ(buffer[0], 0x8C);
    EXPECT_EQ(hid_read_timeout(device, buffer.data(), buffer.size(), 0), 0) << "only one reply";
    hid_close(device);
}

TEST_F(SimulatedDevice, HidReadBlocksUnlessTurnedNonBlocking) {
    hid_device* device = open(30ms);
    ASSERT_EQ(sendSerialRequest(device), 65);
    std::array<unsigned char, 65> buffer{};
    ASSERT_EQ(hid_set_nonblocking(device, 1), 0);
    EXPECT_EQ(hid_read(device, buffer.data(), buffer.size()), 0) << "the reply is on its way";
    ASSERT_EQ(hid_set_nonblocking(device, 0), 0);
    EXPECT_EQ(hid_read(device, buffer.data(), buffer.size()), 64);
    EXPECT_EQ(buffer[0], 0x8C);
    hid_close(device);
}

// A read that blocks with nothing to come ends when another thread closes the
// device, instead of hanging the test.
TEST_F(SimulatedDevice, ClosingTheDeviceReleasesABlockedRead) {
    hid_device* device = open(0us, {sim::FaultKind::SilentReply, 0x0C, 0});
    ASSERT_EQ(sendSerialRequest(device), 65);
    int got = 1;
    std::thread reader([&] {
        std::array<unsigned char, 65> buffer{};
        got = hid_read_timeout(device, buffer.data(), buffer.size(), -1);
    });
    // The read has been counted (under the device's lock) before it waits.
    const auto limit = Clock::now() + 10s;
    while (sim::counters().transfers < 2 && Clock::now() < limit)
        std::this_thread::yield();
    EXPECT_EQ(sim::counters().transfers, 2u);
    hid_close(device);
    reader.join();
    EXPECT_EQ(got, -1);
    EXPECT_EQ(sim::counters().readTimeouts, 0u);
}

} // namespace
