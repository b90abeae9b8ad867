// The hidapi C functions, answered by the simulated device. The declarations
// come from hidapi's own header, so the signatures cannot drift from it.

#include "SimHidDevice.h"

#include <hidapi/hidapi.h>

using vornix::simhid::SimHidDevice;

extern "C" {

int HID_API_EXPORT hid_init(void) {
    SimHidDevice::instance().init();
    return 0;
}

int HID_API_EXPORT hid_exit(void) {
    SimHidDevice::instance().exit();
    return 0;
}

hid_device* HID_API_EXPORT hid_open(unsigned short vendor_id, unsigned short product_id,
                                    const wchar_t* /*serial_number*/) {
    return SimHidDevice::instance().open(vendor_id, product_id);
}

hid_device* HID_API_EXPORT hid_open_path(const char* /*path*/) {
    return nullptr;
}

struct hid_device_info* HID_API_EXPORT hid_enumerate(unsigned short, unsigned short) {
    return nullptr;
}

void HID_API_EXPORT hid_free_enumeration(struct hid_device_info*) {}

void HID_API_EXPORT hid_close(hid_device* dev) {
    SimHidDevice::instance().close(dev);
}

int HID_API_EXPORT hid_send_feature_report(hid_device* dev, const unsigned char* data,
                                           size_t length) {
    return SimHidDevice::instance().sendFeature(dev, data, length);
}

int HID_API_EXPORT hid_get_feature_report(hid_device*, unsigned char*, size_t) {
    return -1;
}

int HID_API_EXPORT hid_write(hid_device* dev, const unsigned char* data, size_t length) {
    return SimHidDevice::instance().write(dev, data, length);
}

int HID_API_EXPORT hid_read_timeout(hid_device* dev, unsigned char* data, size_t length,
                                    int milliseconds) {
    return SimHidDevice::instance().read(dev, data, length, milliseconds);
}

int HID_API_EXPORT hid_read(hid_device* dev, unsigned char* data, size_t length) {
    return SimHidDevice::instance().readDefault(dev, data, length);
}

int HID_API_EXPORT hid_set_nonblocking(hid_device* dev, int nonblock) {
    return SimHidDevice::instance().setNonBlocking(dev, nonblock != 0);
}

int HID_API_EXPORT_CALL hid_get_manufacturer_string(hid_device* dev, wchar_t* string,
                                                    size_t maxlen) {
    return SimHidDevice::instance().deviceString(dev, true, string, maxlen);
}

int HID_API_EXPORT_CALL hid_get_product_string(hid_device* dev, wchar_t* string, size_t maxlen) {
    return SimHidDevice::instance().deviceString(dev, false, string, maxlen);
}

int HID_API_EXPORT_CALL hid_get_serial_number_string(hid_device*, wchar_t* string, size_t maxlen) {
    if (maxlen > 0)
        string[0] = 0;
    return 0;
}

const wchar_t* HID_API_EXPORT hid_error(hid_device* dev) {
    return SimHidDevice::instance().errorText(dev);
}

} // extern "C"
