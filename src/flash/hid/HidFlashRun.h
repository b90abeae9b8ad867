#pragma once

// A run's hold on one HID device. Each run owns its flashing state, but two
// runs on the same device would interleave their commands on its one
// bootloader; a run must hold the claim of its device's path (the hidraw node
// as hidapi names it) before it opens the device, and gives it back when the
// device is closed and the library released. Runs on different devices
// claim different paths and go side by side.

#include <string>

namespace vornix::hid {

class HidFlashRun {
public:
    // Takes the claim of `devicePath` unless another run in this process holds
    // it; owns() tells. An empty path is never claimed.
    static HidFlashRun tryClaim(const std::string& devicePath);

    HidFlashRun() = default;
    HidFlashRun(HidFlashRun&& other) noexcept;
    HidFlashRun& operator=(HidFlashRun&& other) noexcept;
    HidFlashRun(const HidFlashRun&) = delete;
    HidFlashRun& operator=(const HidFlashRun&) = delete;
    ~HidFlashRun();

    bool owns() const { return owns_; }
    // The path asked for, also when the claim was refused; empty for a run
    // that has asked for none.
    const std::string& devicePath() const { return devicePath_; }
    // Gives the claim back early; nothing when not owned.
    void release();

    // True while some run holds a claim (any device).
    static bool active();
    // True while a run holds the claim of `devicePath`.
    static bool active(const std::string& devicePath);
    // Blocks until no run holds a claim, at most `timeoutMs`; true when idle.
    static bool waitUntilIdle(int timeoutMs);
    // Blocks until no run holds the claim of `devicePath`, at most
    // `timeoutMs`; true when it is free.
    static bool waitUntilIdle(const std::string& devicePath, int timeoutMs);

private:
    std::string devicePath_;
    bool owns_ = false;
};

} // namespace vornix::hid
