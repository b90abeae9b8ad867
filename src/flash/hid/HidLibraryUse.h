#pragma once

// One run's use of the hidapi library. hidapi keeps process-wide state
// beside its devices (the error text of the last failed open or
// enumeration, which hid_exit frees), so runs side by side must not open,
// enumerate or exit at the same moment, and none may exit the library while
// another still uses it. Every such call of the HID route goes through here,
// under one lock; the library is exited when its last user lets go.

#include <cstdint>
#include <string>

#include <hidapi/hidapi.h>

namespace vornix::hid {

class HidLibraryUse {
public:
    // What an open gave: the device, or null and the library's error text;
    // the path of the device that opened ("" when the library cannot say).
    struct Opened {
        hid_device* device = nullptr;
        std::string error;
        std::string path;
    };

    // Counts one more user.
    HidLibraryUse();
    HidLibraryUse(const HidLibraryUse&) = delete;
    HidLibraryUse& operator=(const HidLibraryUse&) = delete;
    // release()
    ~HidLibraryUse();

    // hid_open: the first device with the ids.
    Opened open(std::uint16_t vendorId, std::uint16_t productId);
    // hid_open_path: exactly that device.
    Opened openPath(const std::string& path);
    // The last user's release exits the library (hid_exit); once only.
    void release();

    // The path of the first device with the ids, as hid_open would pick it;
    // "" when there is none. Needs no user: enumeration holds nothing open.
    static std::string firstPath(std::uint16_t vendorId, std::uint16_t productId);

private:
    bool counted_ = true;
};

} // namespace vornix::hid
