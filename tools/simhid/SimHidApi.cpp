// The hidapi C functions, answered by the simulated device. The declarations
// come from hidapi's own header, so the signatures cannot drift from it.

#include "SimHidBus.h"
#include "SimHidDevice.h"

#include <hidapi/hidapi.h>

using vornix::simhid::SimHidBus;
using vornix::simhid::SimHidDevice;

namespace {

// The device a handle names; null for a null handle.
SimHidDevice* owner(hid_device* dev) {
    // Each handle the simulator gives out is some device's handle_, whose owner field points back
    // at that device, so every wrapper below routes through it.
    return dev ? dev->owner : nullptr;
}

} // namespace

extern "C" {

// Always returns 0. The bus only counts these calls, so tests can check that the library was set
// up and torn down.
int HID_API_EXPORT hid_init(void) {
    SimHidBus::instance().init();
    return 0;
}

int HID_API_EXPORT hid_exit(void) {
    SimHidBus::instance().exit();
    return 0;
}

// The serial number is ignored: the first present device on the bus with matching ids is opened.
hid_device* HID_API_EXPORT hid_open(unsigned short vendor_id, unsigned short product_id,
                                    const wchar_t* /*serial_number*/) {
    return SimHidBus::instance().open(vendor_id, product_id);
}

hid_device* HID_API_EXPORT hid_open_path(const char* path) {
    // A null path fails at once and leaves the bus's error text unchanged.
    return path ? SimHidBus::instance().openPath(path) : nullptr;
}

struct hid_device_info* HID_API_EXPORT hid_enumerate(unsigned short vendor_id,
                                                     unsigned short product_id) {
    return SimHidBus::instance().enumerate(vendor_id, product_id);
}

// Meant for lists from hid_enumerate. The record from hid_get_device_info belongs to the device
// and is not freed here.
void HID_API_EXPORT hid_free_enumeration(struct hid_device_info* devs) {
    SimHidDevice::freeInfo(devs);
}

// Null for a null handle or for one that is not open.
struct hid_device_info* HID_API_EXPORT hid_get_device_info(hid_device* dev) {
    SimHidDevice* device = owner(dev);
    return device ? device->openInfo(dev) : nullptr;
}

void HID_API_EXPORT hid_close(hid_device* dev) {
    if (SimHidDevice* device = owner(dev))
        device->close(dev);
}

int HID_API_EXPORT hid_send_feature_report(hid_device* dev, const unsigned char* data,
                                           size_t length) {
    SimHidDevice* device = owner(dev);
    return device ? device->sendFeature(dev, data, length) : -1;
}

// Every call fails with -1 and leaves the buffer untouched.
int HID_API_EXPORT hid_get_feature_report(hid_device*, unsigned char*, size_t) {
    return -1;
}

int HID_API_EXPORT hid_write(hid_device* dev, const unsigned char* data, size_t length) {
    SimHidDevice* device = owner(dev);
    return device ? device->write(dev, data, length) : -1;
}

// A negative time-out waits without limit. A time-out of 0 returns at once when no reply is due
// yet.
int HID_API_EXPORT hid_read_timeout(hid_device* dev, unsigned char* data, size_t length,
                                    int milliseconds) {
    SimHidDevice* device = owner(dev);
    return device ? device->read(dev, data, length, milliseconds) : -1;
}

// Blocks without limit unless hid_set_nonblocking turned blocking off, in which case it acts as a
// 0 ms time-out.
int HID_API_EXPORT hid_read(hid_device* dev, unsigned char* data, size_t length) {
    SimHidDevice* device = owner(dev);
    return device ? device->readDefault(dev, data, length) : -1;
}

int HID_API_EXPORT hid_set_nonblocking(hid_device* dev, int nonblock) {
    SimHidDevice* device = owner(dev);
    return device ? device->setNonBlocking(dev, nonblock != 0) : -1;
}

// Both string calls copy the configured text. They fail with -1 once the device is unplugged or
// the handle is closed.
int HID_API_EXPORT_CALL hid_get_manufacturer_string(hid_device* dev, wchar_t* string,
                                                    size_t maxlen) {
    SimHidDevice* device = owner(dev);
    return device ? device->deviceString(dev, true, string, maxlen) : -1;
}

int HID_API_EXPORT_CALL hid_get_product_string(hid_device* dev, wchar_t* string, size_t maxlen) {
    SimHidDevice* device = owner(dev);
    return device ? device->deviceString(dev, false, string, maxlen) : -1;
}

// Answers with an empty string and 0 for any handle, and writes nothing when maxlen is 0.
int HID_API_EXPORT_CALL hid_get_serial_number_string(hid_device*, wchar_t* string, size_t maxlen) {
    if (maxlen > 0)
        string[0] = 0;
    return 0;
}

// A null handle gets the text of the last failed open, and any other handle gets its own device's
// text.
const wchar_t* HID_API_EXPORT hid_error(hid_device* dev) {
    if (!dev)
        return SimHidBus::instance().globalError();
    return dev->owner->errorText(dev);
}

} // extern "C"
