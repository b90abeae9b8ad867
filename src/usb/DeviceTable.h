#pragma once

// The compatible-device table ("CompatibleDevices" in Info.json), read into
// DeviceRecords in table order. The one place that knows the table's keys.
//
// Each entry is read as the detector has always read it: the ids are
// hexadecimal text (vornix::usb::intFromHexString: leading "#" skipped, an
// optional 0x, no blanks, no digits read as 0); "INF1" and "INF2" are
// Base64-decoded (vornix::usb::decodeProgrammerParameter), a missing one
// giving the empty text; "Protocol" is exactly "DFU" or "HID", anything else
// Unknown. An item that is not an object reads as an empty entry. An entry
// whose id does not fit in 16 bits names no USB device and is left out.

#include "usb/DeviceRecord.h"

#include <QByteArray>
#include <QList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

class DeviceTable {
public:
    // The table of the installed Info.json; empty without one.
    static QList<DeviceRecord> read();
    // The table of an Info.json document; empty when it has none.
    static QList<DeviceRecord> fromJson(const QByteArray& infoDocument);
    // The table's entries as QVariant maps (Info.json's "CompatibleDevices").
    static QList<DeviceRecord> fromVariantList(const QVariantList& entries);
};
