/*
 * Holds every simulated device and answers hidapi's library-wide calls: enumeration, opening by
 * ids or by path, init and exit counts, and the text of the last failed open. One bus mutex guards
 * the bus list, the counts and that text, while each device has its own lock. Calls here take the
 * bus lock before any device lock, and that order must be kept. Lookups walk onBus_ in insertion
 * order with device 0 first, and devices_ keeps every device alive after a reset takes it off the
 * bus.
 */
#include "SimHidBus.h"

#include <cstdio>

namespace vornix::simhid {

SimHidBus& SimHidBus::instance() {
    static SimHidBus* bus = new SimHidBus; // never destroyed, see the header
    return *bus;
}

// Device 0 reads its settings from the environment here. A bad setting is only printed, and the
// device keeps its defaults.
SimHidBus::SimHidBus() {
    devices_.push_back(std::make_unique<SimHidDevice>("/dev/hidraw0"));
    first_ = devices_.front().get();
    onBus_.push_back(first_);
    std::string error;
    if (!first_->applyEnvironment(error))
        std::fprintf(stderr, "simhid: %s\n", error.c_str());
}

// nextNumber_ is left as it is, so paths are never reused: after /dev/hidraw1 was added and the
// bus reset, the next added device is /dev/hidraw2.
void SimHidBus::reset(const DeviceConfig& config) {
    first_->reset(config);
    std::lock_guard lock(mutex_);
    onBus_.assign(1, first_);
    initialised_ = false;
    inits_ = exits_ = 0;
    globalError_.clear();
}

std::string SimHidBus::addDevice(const DeviceConfig& config) {
    std::lock_guard lock(mutex_);
    auto device = std::make_unique<SimHidDevice>("/dev/hidraw" + std::to_string(nextNumber_++));
    device->reset(config);
    onBus_.push_back(device.get());
    devices_.push_back(std::move(device));
    return onBus_.back()->path();
}

SimHidDevice* SimHidBus::find(const std::string& path) {
    std::lock_guard lock(mutex_);
    for (SimHidDevice* device : onBus_)
        if (device->path() == path)
            return device;
    return nullptr;
}

// inits_ counts only the change from uninitialised, but every exit counts: init, init, exit gives
// one init and one exit.
void SimHidBus::init() {
    std::lock_guard lock(mutex_);
    if (!initialised_)
        ++inits_;
    initialised_ = true;
}

void SimHidBus::exit() {
    std::lock_guard lock(mutex_);
    ++exits_;
    initialised_ = false;
}

unsigned SimHidBus::inits() {
    std::lock_guard lock(mutex_);
    return inits_;
}

unsigned SimHidBus::exits() {
    std::lock_guard lock(mutex_);
    return exits_;
}

hid_device_info* SimHidBus::enumerate(unsigned short vendorId, unsigned short productId) {
    // Called before the bus lock is taken, because init() takes the same lock itself.
    init(); // as hidapi does inside hid_enumerate
    std::lock_guard lock(mutex_);
    hid_device_info* head = nullptr;
    // tail always points at the next field to fill, so the list comes out in bus order in one
    // pass. No match gives null.
    hid_device_info** tail = &head;
    for (SimHidDevice* device : onBus_) {
        if (!device->present() || !device->matches(vendorId, productId))
            continue;
        *tail = device->newInfo();
        tail = &(*tail)->next;
    }
    return head;
}

hid_device* SimHidBus::open(unsigned short vendorId, unsigned short productId) {
    init(); // as hidapi does inside hid_open
    std::lock_guard lock(mutex_);
    for (SimHidDevice* device : onBus_) {
        // Only the first match is tried. If it is busy or denied, the call fails with that
        // device's error even when a later device would match.
        if (!device->present() || !device->matches(vendorId, productId))
            continue;
        hid_device* handle = device->open(vendorId, productId);
        globalError_ = handle ? std::wstring() : device->openError();
        return handle;
    }
    globalError_ = L"No HID devices with requested VID/PID found in the system.";
    return nullptr;
}

hid_device* SimHidBus::openPath(const char* path) {
    init();
    std::lock_guard lock(mutex_);
    for (SimHidDevice* device : onBus_) {
        if (device->path() != path || !device->present())
            continue;
        // openAny opens with the device's own ids, so a matching path is enough.
        hid_device* handle = device->openAny();
        globalError_ = handle ? std::wstring() : device->openError();
        return handle;
    }
    const std::string text = std::string("Failed to open a device with path '") + path +
                             "': No such file or directory";
    // The narrow path is widened byte by byte into the wide error text.
    globalError_.assign(text.begin(), text.end());
    return nullptr;
}

const wchar_t* SimHidBus::globalError() {
    std::lock_guard lock(mutex_);
    // Read by the caller after the lock is gone, as hidapi's own text is:
    // callers that open side by side serialise their opens and reads.
    return globalError_.c_str();
}

} // namespace vornix::simhid
