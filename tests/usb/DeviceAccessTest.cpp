// DeviceAccess against a simulated bus (umockdev) whose device nodes carry
// chosen modes. The checks run as an unprivileged user in a forked child:
// root may open any node, so only another user sees a refusal.

#include "MockUsbBus.h"
#include "Unprivileged.h"

#include "usb/DeviceAccess.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

using vornix::usb::DeviceAccess;
using Kind = DeviceAccess::NodeKind;
using State = DeviceAccess::State;

constexpr unsigned kOpen = 0666;
constexpr unsigned kClosed = 0000;

struct Case {
    const char* name;
    DeviceAccess::Query query;
    State state;
    const char* node;
};

std::string stateName(State state) {
    switch (state) {
    case State::Absent:
        return "absent";
    case State::Accessible:
        return "accessible";
    case State::PermissionDenied:
        return "denied";
    }
    return "?";
}

TEST(DeviceAccess, TellsAbsentFromAccessibleFromRefused) {
    MockUsbBus bus;
    // A pad with its usbfs and hidraw nodes closed to other users.
    const QString pad = bus.plug({"04d8", "23f9", "Vornix Pad", 1, 5, 1, kClosed});
    bus.addHidraw(pad, 0, kClosed);
    // Two synths in DFU mode on one bus: one open, one closed.
    bus.plug({"03eb", "2fde", "Vornix Synth", 2, 7, 1, kOpen});
    bus.plug({"03EB", "2FDE", "Vornix Synth", 2, 9, 2, kClosed});
    // A HID device with two interfaces: the second one is open.
    const QString twoInterfaces = bus.plug({"1234", "5678", std::nullopt, 3, 4, 1, kOpen});
    bus.addHidraw(twoInterfaces, 1, kClosed);
    bus.addHidraw(twoInterfaces, 2, kOpen);
    // A device without a node: nothing to judge.
    bus.plug({"abcd", "0001", std::nullopt, 4, 2, 1, std::nullopt});

    const Case cases[] = {
        {"usbfs node refused",
         {Kind::UsbDevice, 0x04d8, 0x23f9},
         State::PermissionDenied,
         "/dev/bus/usb/001/005"},
        {"hidraw node refused",
         {Kind::HidRaw, 0x04d8, 0x23f9},
         State::PermissionDenied,
         "/dev/hidraw0"},
        {"by ids and address, open",
         {Kind::UsbDevice, 0x03eb, 0x2fde, 2, 7},
         State::Accessible,
         "/dev/bus/usb/002/007"},
        {"by ids and address, refused (upper-case sysfs ids)",
         {Kind::UsbDevice, 0x03eb, 0x2fde, 2, 9},
         State::PermissionDenied,
         "/dev/bus/usb/002/009"},
        {"by address alone",
         {Kind::UsbDevice, 0, 0, 2, 9},
         State::PermissionDenied,
         "/dev/bus/usb/002/009"},
        {"one of two devices open is enough",
         {Kind::UsbDevice, 0x03eb, 0x2fde},
         State::Accessible,
         "/dev/bus/usb/002/007"},
        {"one of two interfaces open is enough",
         {Kind::HidRaw, 0x1234, 0x5678},
         State::Accessible,
         "/dev/hidraw2"},
        {"no hidraw below a DFU device", {Kind::HidRaw, 0x03eb, 0x2fde}, State::Absent, ""},
        {"hidraw of a device on another bus", {Kind::HidRaw, 0x04d8, 0x23f9, 2}, State::Absent, ""},
        {"other address", {Kind::UsbDevice, 0x04d8, 0x23f9, 1, 6}, State::Absent, ""},
        {"ids of nothing plugged", {Kind::UsbDevice, 0x1111, 0x2222}, State::Absent, ""},
        {"the root hub has no node", {Kind::UsbDevice, 0x1d6b, 0x0002}, State::Absent, ""},
        {"device without a node", {Kind::UsbDevice, 0xabcd, 0x0001}, State::Absent, ""},
        {"a query naming nothing", {Kind::UsbDevice}, State::Absent, ""},
    };

    const auto answers = vornix::testing::runUnprivileged([&] {
        std::ostringstream out;
        for (const Case& c : cases) {
            const auto result = DeviceAccess::check(c.query);
            out << stateName(result.state) << ' ' << result.node.toStdString() << '\n';
        }
        return out.str();
    });
    ASSERT_TRUE(answers.has_value());
    std::istringstream lines(*answers);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(line, stateName(c.state) + ' ' + c.node);
    }
}

} // namespace
