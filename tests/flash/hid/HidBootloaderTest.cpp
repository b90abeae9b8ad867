// The report protocol's plain functions against the simulated device: framing
// of requests, which replies count, and what is printed.

#include "flash/hid/HidBootloader.h"
#include "HidTestSupport.h"
#include "SimHid.h"
#include "flash/hid/HidFlashingState.h"

#include <gtest/gtest.h>

#include <cstring>

namespace hid = vornix::hid;
namespace sim = vornix::simhid;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

class HidBootloaderTest : public testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        device_ = hid_open(0xF055, 0x23F8, nullptr);
        ASSERT_NE(device_, nullptr);
    }
    void TearDown() override {
        hid_close(device_);
        hid_exit();
    }
    hid_device* device_ = nullptr;
};

struct CommandCase {
    const char* name;
    std::uint8_t command;
    std::uint16_t parameter;
    int waitMs;
    sim::Fault fault;
    bool expected;
    std::chrono::microseconds latency{0}; // of every transfer, the reply's included
};

TEST_F(HidBootloaderTest, SendCommandFramesTheRequestAndAcceptsOnlyItsOwnReply) {
    const CommandCase cases[] = {
        {"page 0x0102 answered", 0x07, 0x0102, 100, {}, true},
        {"wrong code", 0x07, 0x0102, 100, {sim::FaultKind::WrongCode, 0x07, 0}, false},
        {"wrong echo", 0x07, 0x0102, 100, {sim::FaultKind::WrongEcho, 0x07, 0}, false},
        {"no reply in time", 0x0C, 0, 100, {sim::FaultKind::SilentReply, 0x0C, 0}, false},
        {"reply later than the wait", 0x07, 0x0102, 100, {}, false, std::chrono::milliseconds(150)},
        {"reply within the wait", 0x07, 0x0102, 100, {}, true, std::chrono::milliseconds(40)},
        {"no wait reads nothing", 0x03, 0, 0, {}, true},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim::DeviceConfig config;
        config.latency = c.latency;
        sim::reset(config);
        hid_device* device = hid_open(0xF055, 0x23F8, nullptr);
        sim::setFault(c.fault);
        hid::TransferBuffer buffer = {};
        CaptureStdout();
        EXPECT_EQ(hid::send_command(device, c.command, c.parameter, c.waitMs, buffer), c.expected);
        EXPECT_EQ(GetCapturedStdout(), ""); // failed replies are silent
        const auto log = sim::transfers();
        ASSERT_GE(log.size(), 1u);
        EXPECT_EQ(log[0].kind, sim::TransferKind::Feature);
        EXPECT_EQ(log[0].reportId, 0) << "the device numbers no reports";
        EXPECT_EQ(log[0].bytes[0], c.command);
        EXPECT_EQ(log[0].bytes[1], c.parameter & 0xFF);
        EXPECT_EQ(log[0].bytes[2], c.parameter >> 8);
        for (int i = 3; i < 64; ++i)
            EXPECT_EQ(log[0].bytes[i], 0) << i;
        if (c.waitMs == 0)
            EXPECT_EQ(sim::counters().transfers, 1u); // the request only
        else // a silent or late reply is a time-out, a wrong one is not
            EXPECT_EQ(sim::counters().readTimeouts,
                      c.fault.kind == sim::FaultKind::SilentReply ||
                              c.latency > std::chrono::milliseconds(c.waitMs)
                          ? 1u
                          : 0u);
        if (c.expected && c.waitMs) {
            EXPECT_EQ(buffer[0], c.command | 0x80);
            EXPECT_EQ(buffer[1], c.parameter & 0xFF);
            EXPECT_EQ(buffer[2], c.parameter >> 8);
        }
        hid_close(device);
    }
}

TEST_F(HidBootloaderTest, SendCommandPrintsTheLibraryErrorWhenATransferFails) {
    struct Case {
        std::uint32_t transfersBeforeUnplug;
        const char* printed;
    } cases[] = {
        {0, "hid_send_feature_report failed.\nDevice disconnected\n"},
        {1, "hid_read failed.\nDevice disconnected\n"},
    };
    for (const Case& c : cases) {
        sim::reset();
        hid_device* device = hid_open(0xF055, 0x23F8, nullptr);
        sim::setFault({sim::FaultKind::UnplugAfter, 0, c.transfersBeforeUnplug});
        hid::TransferBuffer buffer = {};
        CaptureStdout();
        EXPECT_FALSE(hid::send_command(device, 0x04, 0, 5000, buffer));
        EXPECT_EQ(GetCapturedStdout(), c.printed);
        hid_close(device);
    }
}

TEST_F(HidBootloaderTest, BootloaderInfoStoresMcuIdAndPrintsIdentity) {
    std::memset(hid::flashingState.deviceMcuId, 0, 4);
    CaptureStdout();
    ASSERT_TRUE(hid::get_bootloader_info(device_));
    EXPECT_EQ(GetCapturedStdout(), "Serial:\t\tVXSIM-000001\n"
                                   "MCU ID:\t\t5A3107-C\n"
                                   "MCU fuses:\t11 22 33 44 55 66\n");
    const std::uint8_t mcu[4] = {0x5A, 0x31, 0x07, 0x02};
    EXPECT_EQ(std::memcmp(hid::flashingState.deviceMcuId, mcu, 4), 0);
    const std::uint8_t fuses[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    EXPECT_EQ(std::memcmp(hid::flashingState.deviceFuses, fuses, 6), 0);
    EXPECT_EQ(hidtest::commandsSent(), (std::vector<std::uint8_t>{0x0C, 0x05, 0x05}));
}

TEST_F(HidBootloaderTest, SerialTextStopsWithTheReport) {
    sim::DeviceConfig config;
    config.serial = std::string(70, 'S'); // fills the reply to its last byte
    sim::reset(config);
    hid_device* device = hid_open(0xF055, 0x23F8, nullptr);
    CaptureStdout();
    ASSERT_TRUE(hid::get_bootloader_info(device));
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), "Serial:\t\t" + std::string(61, 'S') + "\n");
    hid_close(device);
}

TEST_F(HidBootloaderTest, BootloaderInfoStopsAtTheFirstUnansweredCommand) {
    struct Case {
        sim::Fault fault;
        std::size_t commands;
        const char* printed;
        std::chrono::microseconds latency{0};
    } cases[] = {
        {{sim::FaultKind::SilentReply, 0x0C, 1}, 1, ""},
        // The identity requests wait 100 ms for their replies.
        {{}, 1, "", std::chrono::milliseconds(150)},
        {{sim::FaultKind::WrongCode, 0x05, 1}, 2, "Serial:\t\tVXSIM-000001\n"},
        {{sim::FaultKind::WrongEcho, 0x05, 2}, 3, "Serial:\t\tVXSIM-000001\nMCU ID:\t\t5A3107-C\n"},
    };
    for (const Case& c : cases) {
        sim::DeviceConfig config;
        config.latency = c.latency;
        sim::reset(config);
        hid_device* device = hid_open(0xF055, 0x23F8, nullptr);
        sim::setFault(c.fault);
        CaptureStdout();
        EXPECT_FALSE(hid::get_bootloader_info(device));
        EXPECT_EQ(GetCapturedStdout(), c.printed);
        EXPECT_EQ(hidtest::commandsSent().size(), c.commands);
        hid_close(device);
    }
}

} // namespace
