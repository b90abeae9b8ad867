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
#include <QVariantMap>

#include <cstdio>

namespace {

void printRecord(const QVariant& info) {
    if (!info.isValid()) {
        std::puts("none");
    } else {
        const QVariantMap record = info.toMap();
        std::printf("plugged %s bus %d address %d\n",
                    qUtf8Printable(record.value(QStringLiteral("Device Name")).toString()),
                    record.value(QStringLiteral("BusNumber")).toInt(),
                    record.value(QStringLiteral("DevAddress")).toInt());
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    VXDeviceDetect detector;
    QObject::connect(&detector, &VXDeviceDetect::currentPluggedDevInfoChanged, &detector,
                     [&detector] { printRecord(detector.currentPluggedDevInfo()); });
    detector.addDevices();
    std::puts("ready");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
