#pragma once

// Ownership of the process-wide HID flashing state for one run. The state is
// a single unlocked record, so two runs side by side would overwrite each
// other's image and device identity; a run must hold the one claim before it
// touches the state or the library, and gives it back when the library has
// been released.

namespace vornix::hid {

class HidFlashRun {
public:
    // Takes the claim when no other run holds it; owns() tells.
    static HidFlashRun tryClaim();

    HidFlashRun() = default;
    HidFlashRun(HidFlashRun&& other) noexcept;
    HidFlashRun& operator=(HidFlashRun&& other) noexcept;
    HidFlashRun(const HidFlashRun&) = delete;
    HidFlashRun& operator=(const HidFlashRun&) = delete;
    ~HidFlashRun();

    bool owns() const { return owns_; }
    // Gives the claim back early; nothing when not owned.
    void release();

    // True while some run holds the claim.
    static bool active();
    // Blocks until no run holds the claim, at most `timeoutMs`; true when idle.
    static bool waitUntilIdle(int timeoutMs);

private:
    bool owns_ = false;
};

} // namespace vornix::hid
