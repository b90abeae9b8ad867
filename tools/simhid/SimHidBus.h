#pragma once

// Every simulated device of the process, as hidapi's library-wide calls see
// them: enumeration, open by ids or by path, init and exit, and the error
// text of the last failed open. Device 0 always exists (its path is
// /dev/hidraw0) and is the one the single-device control functions mean;
// more are added by addDevice(). Devices are never destroyed: a reset takes
// the added ones off the bus (no longer enumerated or opened by path), while
// a worker that still holds one of their handles goes on talking to it.

#include "SimHid.h"
#include "SimHidDevice.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <hidapi/hidapi.h>

namespace vornix::simhid {

class SimHidBus {
public:
    static SimHidBus& instance();

    SimHidDevice& first() { return *first_; }
    // Device 0 fresh with `config`, every added device taken off the bus,
    // init and exit counts zero.
    void reset(const DeviceConfig& config);
    // A new device on the bus, fresh with `config`; its path.
    std::string addDevice(const DeviceConfig& config);
    // The device on the bus at `path`; null when none is.
    SimHidDevice* find(const std::string& path);

    void init();
    void exit();
    unsigned inits();
    unsigned exits();
    // hid_enumerate: every present device with the ids (0 matches any), in
    // the order they were added. Free with SimHidDevice::freeInfo.
    hid_device_info* enumerate(unsigned short vendorId, unsigned short productId);
    // hid_open: the first present device with the ids, as hidapi picks it.
    hid_device* open(unsigned short vendorId, unsigned short productId);
    hid_device* openPath(const char* path);
    const wchar_t* globalError();

private:
    SimHidBus();
    std::vector<SimHidDevice*> attached(); // under mutex_

    std::mutex mutex_;
    SimHidDevice* first_;
    std::vector<std::unique_ptr<SimHidDevice>> devices_; // every device ever made
    std::vector<SimHidDevice*> onBus_;                   // device 0 first
    unsigned nextNumber_ = 1;
    bool initialised_ = false;
    unsigned inits_ = 0;
    unsigned exits_ = 0;
    std::wstring globalError_;
};

} // namespace vornix::simhid
