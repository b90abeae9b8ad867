// The report protocol's plain functions against the simulated device: framing
// of requests, which replies count, and what is printed.

#include "flash/hid/HidBootloader.h"
#include "HidTestSupport.h"
#include "SimHid.h"
#include "flash/hid/HidFlashingState.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace hid = vornix::hid;
namespace sim = vornix::simhid;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// SetUp resets the simulator before opening, so device_ starts on a fresh device. Tests that need
// another configuration reset again and open and close their own handle.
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
    // get_bootloader_info writes the MCU ID and fuses into this state. The same state is reused by
    // every case within one test.
    const std::unique_ptr<hid::HidFlashingState> state_ =
        std::make_unique<hid::HidFlashingState>();
};

// latency defaults to zero, so cases that omit it get an immediate reply. reason is empty whenever
// expected is true.
struct CommandCase {
    const char* name;
    std::uint8_t command;
    std::uint16_t parameter;
    int waitMs;
    sim::Fault fault;
    bool expected;
    const char* reason; // what the failure tells the caller
    std::chrono::microseconds latency{0}; // of every transfer, the reply's included
};

// Each case resets the simulator with its own latency and opens a fresh handle, so the transfer
// log and counters hold only this command's traffic. A failed case must give the exact reason
// text; a successful case must give an empty one.
TEST_F(HidBootloaderTest, SendCommandFramesTheRequestAndAcceptsOnlyItsOwnReply) {
    // A reply must carry the command with its high bit set and echo the parameter. For 0x07 that
    // is 0x87; flipping the lowest bit gives 0x86. For parameter 0x0102, flipping the lowest bit
    // of the echo gives 0x0103.
    const CommandCase cases[] = {
        {"page 0x0102 answered", 0x07, 0x0102, 100, {}, true, ""},
        // The simulator flips the lowest bit of the reply's code or echo.
        {"wrong code", 0x07, 0x0102, 100, {sim::FaultKind::WrongCode, 0x07, 0}, false,
         "command 0x07 (parameter 0x0102) answered by 0x86 (parameter 0x0102)"},
        {"wrong echo", 0x07, 0x0102, 100, {sim::FaultKind::WrongEcho, 0x07, 0}, false,
         "command 0x07 (parameter 0x0102) answered by 0x87 (parameter 0x0103)"},
        {"no reply in time", 0x0C, 0, 100, {sim::FaultKind::SilentReply, 0x0C, 0}, false,
         "no reply to command 0x0C within 100 ms"},
        {"reply later than the wait", 0x07, 0x0102, 100, {}, false,
         "no reply to command 0x07 within 100 ms", std::chrono::milliseconds(150)},
        {"reply within the wait", 0x07, 0x0102, 100, {}, true, "", std::chrono::milliseconds(40)},
        {"no wait reads nothing", 0x03, 0, 0, {}, true, ""},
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
        const hid::HidOutcome sent =
            hid::send_command(device, c.command, c.parameter, c.waitMs, buffer);
        EXPECT_EQ(bool(sent), c.expected);
        EXPECT_EQ(sent.reason(), c.reason);
        EXPECT_EQ(GetCapturedStdout(), ""); // failed replies are silent
        const auto log = sim::transfers();
        ASSERT_GE(log.size(), 1u);
        EXPECT_EQ(log[0].kind, sim::TransferKind::Feature);
        EXPECT_EQ(log[0].reportId, 0) << "the device numbers no reports";
        EXPECT_EQ(log[0].bytes[0], c.command);
        // The parameter goes low byte first, so 0x0102 is sent as 0x02 then 0x01.
        EXPECT_EQ(log[0].bytes[1], c.parameter & 0xFF);
        EXPECT_EQ(log[0].bytes[2], c.parameter >> 8);
        // Bytes 3 to 63 carry nothing, so the 64-byte request must be zero-padded.
        for (int i = 3; i < 64; ++i)
            EXPECT_EQ(log[0].bytes[i], 0) << i;
        // With waitMs 0, send_command reads nothing, so exactly one transfer is logged. Otherwise,
        // only "no reply in time" and "reply later than the wait" (150 ms against 100) count a
        // time-out. The 40 ms reply and the wrong replies count none.
        if (c.waitMs == 0)
            EXPECT_EQ(sim::counters().transfers, 1u); // the request only
        else // a silent or late reply is a time-out, a wrong one is not
            EXPECT_EQ(sim::counters().readTimeouts,
                      c.fault.kind == sim::FaultKind::SilentReply ||
                              c.latency > std::chrono::milliseconds(c.waitMs)
                          ? 1u
                          : 0u);
        // The reply's code and echo are checked only when a reply was awaited and accepted.
        if (c.expected && c.waitMs) {
            EXPECT_EQ(buffer[0], c.command | 0x80);
            EXPECT_EQ(buffer[1], c.parameter & 0xFF);
            EXPECT_EQ(buffer[2], c.parameter >> 8);
        }
        hid_close(device);
    }
}

// UnplugAfter's count picks the failing step. With 0, the feature report itself fails. With 1, the
// request goes out and the read fails. The printed lines and the reason are compared exactly as
// shown.
TEST_F(HidBootloaderTest, SendCommandPrintsTheLibraryErrorWhenATransferFails) {
    struct Case {
        std::uint32_t transfersBeforeUnplug;
        const char* printed;
        const char* reason;
    } cases[] = {
        {0, "hid_send_feature_report failed.\nDevice disconnected\n",
         "hid_send_feature_report: Device disconnected"},
        {1, "hid_read failed.\nDevice disconnected\n", "hid_read_timeout: Device disconnected"},
    };
    for (const Case& c : cases) {
        sim::reset();
        hid_device* device = hid_open(0xF055, 0x23F8, nullptr);
        sim::setFault({sim::FaultKind::UnplugAfter, 0, c.transfersBeforeUnplug});
        hid::TransferBuffer buffer = {};
        CaptureStdout();
        const hid::HidOutcome sent = hid::send_command(device, 0x04, 0, 5000, buffer);
        EXPECT_FALSE(sent);
        EXPECT_EQ(sent.reason(), c.reason);
        EXPECT_EQ(GetCapturedStdout(), c.printed);
        hid_close(device);
    }
}

// The identity is read by 0x0C for the serial, then 0x05 twice, for the MCU ID and then the fuses.
// All four MCU ID bytes and all six fuse bytes must land in the state.
TEST_F(HidBootloaderTest, BootloaderInfoStoresMcuIdAndPrintsIdentity) {
        CaptureStdout();
    ASSERT_TRUE(hid::get_bootloader_info(device_, *state_));
    EXPECT_EQ(GetCapturedStdout(), "Serial:\t\tVXSIM-000001\n"
                                   "MCU ID:\t\t5A3107-C\n"
                                   "MCU fuses:\t11 22 33 44 55 66\n");
    const std::uint8_t mcu[4] = {0x5A, 0x31, 0x07, 0x02};
    EXPECT_EQ(std::memcmp(state_->deviceMcuId, mcu, 4), 0);
    const std::uint8_t fuses[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    EXPECT_EQ(std::memcmp(state_->deviceFuses, fuses, 6), 0);
    EXPECT_EQ(hidtest::commandsSent(), (std::vector<std::uint8_t>{0x0C, 0x05, 0x05}));
}

// The reply is 64 bytes, and its first three hold the code and the two-byte echo. That leaves 64 -
// 3 = 61 serial characters of the 70 configured.
TEST_F(HidBootloaderTest, SerialTextStopsWithTheReport) {
    sim::DeviceConfig config;
    config.serial = std::string(70, 'S'); // fills the reply to its last byte
    sim::reset(config);
    hid_device* device = hid_open(0xF055, 0x23F8, nullptr);
    CaptureStdout();
    ASSERT_TRUE(hid::get_bootloader_info(device, *state_));
    const std::string out = GetCapturedStdout();
    // Only the first printed line is compared.
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), "Serial:\t\t" + std::string(61, 'S') + "\n");
    hid_close(device);
}

// Each failure ends the sequence, so the number of commands sent and the lines printed show how
// far it got. The fault's third field picks which 0x05 is hit: 1 is the MCU ID, so 2 commands are
// sent and only the serial is printed. 2 is the fuses, so 3 commands are sent. WrongCode turns
// 0x85 into 0x84; WrongEcho turns parameter 0x0000 into 0x0001.
TEST_F(HidBootloaderTest, BootloaderInfoStopsAtTheFirstUnansweredCommand) {
    struct Case {
        sim::Fault fault;
        std::size_t commands;
        const char* printed;
        const char* reason;
        std::chrono::microseconds latency{0};
    } cases[] = {
        {{sim::FaultKind::SilentReply, 0x0C, 1}, 1, "",
         "serial number: no reply to command 0x0C within 100 ms"},
        // The identity requests wait 100 ms for their replies.
        {{}, 1, "", "serial number: no reply to command 0x0C within 100 ms",
         std::chrono::milliseconds(150)},
        {{sim::FaultKind::WrongCode, 0x05, 1}, 2, "Serial:\t\tVXSIM-000001\n",
         "MCU ID: command 0x05 (parameter 0x0000) answered by 0x84 (parameter 0x0000)"},
        {{sim::FaultKind::WrongEcho, 0x05, 2}, 3, "Serial:\t\tVXSIM-000001\nMCU ID:\t\t5A3107-C\n",
         "MCU fuses: command 0x05 (parameter 0x0000) answered by 0x85 (parameter 0x0001)"},
    };
    // The reason is prefixed with the step that failed, such as "serial number" or "MCU ID".
    for (const Case& c : cases) {
        sim::DeviceConfig config;
        config.latency = c.latency;
        sim::reset(config);
        hid_device* device = hid_open(0xF055, 0x23F8, nullptr);
        sim::setFault(c.fault);
        CaptureStdout();
        const hid::HidOutcome info = hid::get_bootloader_info(device, *state_);
        EXPECT_FALSE(info);
        EXPECT_EQ(info.reason(), c.reason);
        EXPECT_EQ(GetCapturedStdout(), c.printed);
        EXPECT_EQ(hidtest::commandsSent().size(), c.commands);
        hid_close(device);
    }
}

} // namespace
