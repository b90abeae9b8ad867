#pragma once

// One product of the compatible-device table, or the plugged device it
// describes: the entry's values plus the device's bus number and address.
// Read from the table once, by DeviceTable.

#include <QLatin1StringView>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <optional>

struct DeviceRecord {
    Q_GADGET

public:
    // How the device is flashed: "DFU" (the programmer tools) or "HID" (the
    // HID bootloader). Any other text is Unknown, and nothing flashes it.
    enum class Protocol { Unknown, Dfu, Hid };
    Q_ENUM(Protocol)

    // The table's text for a protocol; the empty text for Unknown.
    static constexpr QLatin1StringView protocolName(Protocol protocol) {
        switch (protocol) {
        case Protocol::Unknown:
            return QLatin1StringView("");
        case Protocol::Dfu:
            return QLatin1StringView("DFU");
        case Protocol::Hid:
            return QLatin1StringView("HID");
        }
        return QLatin1StringView("");
    }

    QString deviceName;          // product name: names the saved copy, matched against firmware
    QString webName;             // the product's name in the release catalogue
    QString usbName;             // the USB product string a device must report
    bool hasUsbName = false;     // an entry without a USB name never matches a device
    quint16 vendorId = 0;
    quint16 productId = 0;
    Protocol protocol = Protocol::Unknown;
    QString bundledFirmwareFile; // file name in the resource directory
    QString programmerPart;      // the programmer tool's part id
    QString launchTarget;        // the launch tool's target
    int busNumber = 0;           // of the plugged device; 0 in a table entry
    int devAddress = 0;          // of the plugged device; 0 when unknown

    bool operator==(const DeviceRecord&) const = default;
};

Q_DECLARE_METATYPE(DeviceRecord)
Q_DECLARE_METATYPE(std::optional<DeviceRecord>)
