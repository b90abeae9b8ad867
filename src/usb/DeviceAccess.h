#pragma once

// Tells apart "the device is not there" and "the device is there, but this
// process may not open it". hidapi and the programmer tools report both the
// same way (no device found), while the cure differs: access to the devices
// comes from the updater's udev rules (TAG+="uaccess"), and a user without it
// needs to be told to install them rather than to plug the device in.
//
// The device nodes are found through libudev: the usb_device node
// (/dev/bus/usb/BBB/DDD) that the programmer tools open, or the hidraw nodes
// below the USB device that hidapi opens. Whether this process may open a
// node is asked of the kernel with access(2) for reading and writing, so the
// file mode, the owner and group, supplementary groups and the ACL that
// "uaccess" adds all count exactly as they will at open().

#include <QString>

#include <cstdint>

namespace vornix::usb {

class DeviceAccess {
public:
    enum class NodeKind {
        UsbDevice, // the usbfs node of the USB device itself
        HidRaw,    // the hidraw nodes of the device's HID interfaces
    };

    // Which device to look for. A zero field matches any value, so a device
    // can be named by its ids, by its bus and address, or both.
    struct Query {
        NodeKind kind = NodeKind::UsbDevice;
        std::uint16_t vendorId = 0;
        std::uint16_t productId = 0;
        int busNumber = 0;
        int devAddress = 0;
    };

    enum class State {
        Absent,           // no node of a matching device
        Accessible,       // at least one matching node may be opened
        PermissionDenied, // matching nodes exist, none may be opened
    };

    struct Result {
        State state = State::Absent;
        // The first node that may be opened; when denied, the first node
        // refused; empty when absent.
        QString node;

        bool present() const { return state != State::Absent; }
        bool permissionDenied() const { return state == State::PermissionDenied; }
    };

    // Looks at the devices plugged in now. A query that names nothing (all
    // fields zero) matches nothing: it would judge unrelated devices.
    static Result check(const Query& query);

    // The text shown to the user when a device is present but refused, in
    // the user's language; and the same in English for the logs.
    static QString permissionMessage();
    static QString permissionLogLine();
};

} // namespace vornix::usb
