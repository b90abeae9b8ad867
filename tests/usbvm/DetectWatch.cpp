// The updater's device detection, run as it runs in the application, with
// every change of its published record printed as one line on stdout:
//
//   ready                                   the table is read, the monitor is up
//   plugged NAME bus BUS address ADDRESS    a compatible device became the record
//   none                                    the record was cleared
//
// For the usbvm guest, where the detector's libudev enumeration and monitor
// meet the kernel's USB host side and a running udevd. Runs until it is
// killed; each line is flushed as it is printed.

#include "usb/VXDeviceDetect.h"

#include <QCoreApplication>

#include <cstdio>
#include <optional>

namespace {

void printRecord(const std::optional<DeviceRecord>& record) {
    if (!record) {
        std::puts("none");
    } else {
        std::printf("plugged %s bus %d address %d\n", qUtf8Printable(record->deviceName),
                    record->busNumber, record->devAddress);
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    VXDeviceDetect detector;
    QObject::connect(&detector, &VXDeviceDetect::pluggedDeviceChanged, &detector, &printRecord);
    detector.addDevices();
    std::puts("ready");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
