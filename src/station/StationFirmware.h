#pragma once

// The image the station writes into a device, by the device's product.
//
// Without a file given, each product gets the firmware the window would offer
// it (DeviceFirmware: its saved copy when newer, otherwise the shipped file),
// decoded at the first device of the product and kept for the whole session,
// so that every device of a bench gets the same image even when a download
// replaces the saved copy meanwhile. With a file given, the devices of that
// file's product get it and the others are skipped.
//
// With signing keys a saved copy or a given file must carry a valid signature
// made by one of them; a shipped file is trusted as installed, as the window
// trusts it.

#include "firmware/SigningKeys.h"
#include "usb/DeviceRecord.h"

#include <QString>
#include <QUrl>

#include <map>
#include <memory>

class VXFirmwareDownload;

class StationFirmware {
public:
    struct Choice {
        enum class Kind { Image, Skip, Fail };
        Kind kind = Kind::Fail;
        QString version; // of the image
        QUrl payload;    // the Intel HEX file to write
        // Keeps the payload file on disk while the write reads it.
        std::shared_ptr<const void> hold;
        QString reason; // Skip and Fail: why
    };

    // Each product its own firmware.
    explicit StationFirmware(const SigningKeys& keys);
    // Only the container at `path`, decoded now: see error().
    StationFirmware(const QString& path, const SigningKeys& keys);
    ~StationFirmware();
    StationFirmware(const StationFirmware&) = delete;
    StationFirmware& operator=(const StationFirmware&) = delete;

    // With a file given: why it cannot be written into any device (it cannot
    // be read, does not decode, or its signature does not hold); empty when it
    // can.
    QString error() const { return error_; }
    // The product of the file given; empty without one.
    QString givenProduct() const { return givenProduct_; }

    // The image for a device of this product (the record's "Device Name").
    Choice forDevice(const DeviceRecord& record);

private:
    struct Decoded {
        std::unique_ptr<VXFirmwareDownload> downloader; // holds the payload file
        QString problem; // why nothing decoded; empty when it did
    };

    Choice choiceOf(Decoded& decoded);

    SigningKeys keys_;
    bool fileGiven_ = false;
    Decoded given_;
    QString givenProduct_;
    QString error_;
    std::map<QString, Decoded> products_; // by product name
};
