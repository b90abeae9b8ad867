#include "flash/hid/HidFlashRun.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vornix::hid {

namespace {

// Never destroyed: a worker thread may give its claim back while the process
// is already running its exit handlers.
struct ClaimState {
    std::mutex mutex;
    std::condition_variable idle;
    bool held = false;
};

ClaimState& claimState() {
    static ClaimState* state = new ClaimState;
    return *state;
}

} // namespace

HidFlashRun HidFlashRun::tryClaim() {
    ClaimState& s = claimState();
    HidFlashRun run;
    std::lock_guard lock(s.mutex);
    if (!s.held) {
        s.held = true;
        run.owns_ = true;
    }
    return run;
}

HidFlashRun::HidFlashRun(HidFlashRun&& other) noexcept : owns_(other.owns_) {
    other.owns_ = false;
}

HidFlashRun& HidFlashRun::operator=(HidFlashRun&& other) noexcept {
    if (this != &other) {
        release();
        owns_ = other.owns_;
        other.owns_ = false;
    }
    return *this;
}

HidFlashRun::~HidFlashRun() {
    release();
}

void HidFlashRun::release() {
    if (!owns_)
        return;
    owns_ = false;
    ClaimState& s = claimState();
    {
        std::lock_guard lock(s.mutex);
        s.held = false;
    }
    s.idle.notify_all();
}

bool HidFlashRun::active() {
    ClaimState& s = claimState();
    std::lock_guard lock(s.mutex);
    return s.held;
}

bool HidFlashRun::waitUntilIdle(int timeoutMs) {
    ClaimState& s = claimState();
    std::unique_lock lock(s.mutex);
    return s.idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !s.held; });
}

} // namespace vornix::hid
