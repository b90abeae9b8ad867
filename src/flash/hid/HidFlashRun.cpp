/*
 * Keeps one process-wide set of claimed device paths behind a mutex and a condition variable.
 * tryClaim inserts a path, release erases it and wakes every waiter, and active and waitUntilIdle
 * only read the set. A move hands ownership over and clears it in the source, so exactly one
 * object erases a given claim.
 */
#include "flash/hid/HidFlashRun.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

namespace vornix::hid {

namespace {

// Never destroyed: a worker thread may give its claim back while the process
// is already running its exit handlers.
struct ClaimState {
    std::mutex mutex;
    std::condition_variable released;
    std::set<std::string> held; // device paths
};

ClaimState& claimState() {
    static ClaimState* state = new ClaimState;
    return *state;
}

} // namespace

HidFlashRun HidFlashRun::tryClaim(const std::string& devicePath) {
    ClaimState& s = claimState();
    HidFlashRun run;
    run.devicePath_ = devicePath;
    if (devicePath.empty())
        return run;
    std::lock_guard lock(s.mutex);
    // insert().second is false when the path is already in the set, so a second claim on a held
    // path gets owns_ false, and its destructor erases nothing.
    run.owns_ = s.held.insert(devicePath).second;
    return run;
}

HidFlashRun::HidFlashRun(HidFlashRun&& other) noexcept
    : devicePath_(std::move(other.devicePath_)), owns_(other.owns_) {
    other.owns_ = false;
}

HidFlashRun& HidFlashRun::operator=(HidFlashRun&& other) noexcept {
    if (this != &other) {
        // The claim this run holds is given back before the other's is taken over; otherwise that
        // path would stay in the set for good.
        release();
        devicePath_ = std::move(other.devicePath_);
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
    // Cleared first, so a destructor after an early release() does nothing.
    owns_ = false;
    ClaimState& s = claimState();
    {
        std::lock_guard lock(s.mutex);
        s.held.erase(devicePath_);
    }
    // notify_all rather than notify_one: waiters may wait on different paths, and each re-checks
    // its own predicate.
    s.released.notify_all();
}

bool HidFlashRun::active() {
    ClaimState& s = claimState();
    std::lock_guard lock(s.mutex);
    return !s.held.empty();
}

bool HidFlashRun::active(const std::string& devicePath) {
    ClaimState& s = claimState();
    std::lock_guard lock(s.mutex);
    return s.held.count(devicePath) != 0;
}

bool HidFlashRun::waitUntilIdle(int timeoutMs) {
    ClaimState& s = claimState();
    std::unique_lock lock(s.mutex);
    // With a predicate, wait_for returns the predicate's last value: true once the set is empty,
    // false if it still holds a path at the time-out; spurious wake-ups re-check.
    return s.released.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return s.held.empty(); });
}

bool HidFlashRun::waitUntilIdle(const std::string& devicePath, int timeoutMs) {
    ClaimState& s = claimState();
    std::unique_lock lock(s.mutex);
    return s.released.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return s.held.count(devicePath) == 0; });
}

} // namespace vornix::hid
