/*
 * Builds the one-line name of a run's device from its port, product, bus and address.
 */
#include "station/StationRun.h"

QString StationRun::deviceLabel() const {
    return QStringLiteral("%1 %2 bus %3 address %4")
        .arg(device.portPath, device.record.deviceName)
        .arg(device.record.busNumber)
        .arg(device.record.devAddress);
}
