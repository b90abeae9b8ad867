#pragma once

// The outcome of one step of the bootloader dialogue: done, or failed and
// why. The reason names the step and, below it, what the library or the
// device said, each layer putting its own words in front on the way up:
// "page 7: hid_write: Device disconnected". The route's standard output keeps
// its own lines; the reason is what travels to the caller.

#include <string>
#include <string_view>
#include <utility>

namespace vornix::hid {

class HidOutcome {
public:
    static HidOutcome done() { return HidOutcome(true, {}); }
    static HidOutcome failed(std::string reason) { return HidOutcome(false, std::move(reason)); }

    explicit operator bool() const { return ok_; }
    // Empty after done().
    const std::string& reason() const { return reason_; }

    // The same outcome with "<step>: " in front of a failure's reason.
    HidOutcome within(std::string_view step) const {
        if (ok_)
            return *this;
        std::string prefixed(step);
        prefixed += ": ";
        prefixed += reason_;
        return failed(std::move(prefixed));
    }

private:
    HidOutcome(bool ok, std::string reason) : ok_(ok), reason_(std::move(reason)) {}

    bool ok_;
    std::string reason_;
};

} // namespace vornix::hid
