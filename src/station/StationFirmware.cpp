/*
 * Picks the firmware image to write into each plugged device. With a path, the constructor decodes
 * that container once into given_, and any refusal goes into error_ and given_.problem. forDevice
 * then gives that image to devices of its product and a Skip to the others. Without a path, each
 * product gets its own downloader, loaded at the product's first device and kept in products_, so
 * later devices reuse the same decoded payload. choiceOf turns a Decoded into a Choice and writes
 * the payload file again if it has gone.
 */
#include "station/StationFirmware.h"

#include "firmware/DeviceFirmware.h"
#include "firmware/VXFirmwareDownload.h"

StationFirmware::StationFirmware(const SigningKeys& keys) : keys_(keys) {}

StationFirmware::StationFirmware(const QString& path, const SigningKeys& keys)
    : keys_(keys), fileGiven_(true) {
    given_.downloader = std::make_unique<VXFirmwareDownload>();
    VXFirmwareDownload& downloader = *given_.downloader;
    // Set before examineFile, which judges the signature against these keys.
    downloader.setSigningKeys(keys_);
    // Examined first for the words of a refusal; then decoded as a file the
    // user opened, which must carry its signature when keys are set.
    const VXFirmwareDownload::FileExamination examined = downloader.examineFile(path);
    using Signature = VXFirmwareDownload::FileExamination::Signature;
    if (!examined.error.isEmpty())
        error_ = examined.error;
    else if (examined.signature == Signature::Missing)
        error_ = QStringLiteral("%1 has no signature beside it (%1.minisig), and the vendor "
                                "signs its firmware")
                     .arg(path);
    else if (examined.signature == Signature::Invalid)
        error_ = QStringLiteral("the signature of %1 does not hold: %2")
                     .arg(path, examined.signatureProblem);
    else if (!downloader.useEmbededFirmwareFile(path, VXFirmwareDownload::FileOrigin::Opened))
        error_ = QStringLiteral("%1 could not be decoded into a payload file").arg(path);
    else
        givenProduct_ = downloader.firmwareInfo()->productName;
    // Copied into given_.problem so that choiceOf reports the same refusal for every device. Both
    // stay empty when decoding succeeded.
    given_.problem = error_;
}

StationFirmware::~StationFirmware() = default;

StationFirmware::Choice StationFirmware::forDevice(const DeviceRecord& record) {
    if (fileGiven_) {
        // A failed file leaves givenProduct_ empty, so every device gets a Fail carrying error_
        // rather than a Skip. For example, a good file for product A gives a Skip to a device of
        // B, and a broken file gives a Fail to both.
        if (error_.isEmpty() && record.deviceName != givenProduct_) {
            Choice skip;
            skip.kind = Choice::Kind::Skip;
            skip.reason = QStringLiteral("the firmware given is for %1, not for %2")
                              .arg(givenProduct_, record.deviceName);
            return skip;
        }
        return choiceOf(given_);
    }
    // Looked up by product name. A failed load is cached as well, so its problem is reported for
    // every later device of that product without loading again.
    auto found = products_.find(record.deviceName);
    if (found == products_.end()) {
        Decoded decoded;
        decoded.downloader = std::make_unique<VXFirmwareDownload>();
        decoded.downloader->setSigningKeys(keys_);
        if (!DeviceFirmware::load(*decoded.downloader, record.deviceName,
                                  record.bundledFirmwareFile))
            decoded.problem =
                QStringLiteral("no usable firmware for %1: neither the shipped file %2 nor a "
                               "saved copy decodes with a valid signature")
                    .arg(record.deviceName, DeviceFirmware::shippedPath(record.bundledFirmwareFile));
        found = products_.emplace(record.deviceName, std::move(decoded)).first;
    }
    return choiceOf(found->second);
}

StationFirmware::Choice StationFirmware::choiceOf(Decoded& decoded) {
    Choice choice;
    // A Choice starts as Kind::Fail, so returning with only reason set reports a failure.
    if (!decoded.problem.isEmpty()) {
        choice.reason = decoded.problem;
        return choice;
    }
    VXFirmwareDownload& downloader = *decoded.downloader;
    // A payload file a cleaner removed is written again from the container
    // it came from.
    if (!downloader.restoreFirmwareFile()) {
        choice.reason = QStringLiteral("the decoded firmware file is missing and cannot be "
                                       "written again");
        return choice;
    }
    choice.kind = Choice::Kind::Image;
    choice.version = downloader.firmwareInfo()->version;
    choice.payload = downloader.firmwareFileURL();
    choice.hold = downloader.holdFirmwareFile();
    return choice;
}
