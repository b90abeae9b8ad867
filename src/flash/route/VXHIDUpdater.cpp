#include "flash/route/VXHIDUpdater.h"

#include "core/Logging.h"
#include "core/SystemLog.h"
#include "flash/hid/ConsoleOutput.h"
#include "flash/hid/HidFlashRun.h"
#include "flash/hid/HidFlashingState.h"
#include "flash/hid/IntelHexLoader.h"
#include "usb/DeviceAccess.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

using vornix::hid::flashingState;
using vornix::hid::HidFlashRun;

VXError VXHIDUpdater::errorFor(ErrorCode code) {
    switch (code) {
    case TargetNotFound:
        return VXError::make(
            code, QCoreApplication::translate("VXHIDUpdater", "Unable to find target device."));
    case BootloaderInfoFailed:
        return VXError::make(
            code, QCoreApplication::translate("VXHIDUpdater", "Couldn't get bootloader info."));
    case HexFileUnreadable:
        return VXError::make(
            code, QCoreApplication::translate("VXHIDUpdater", "Couldn't read hex file."));
    case WrongMcu:
        return VXError::make(
            code, QCoreApplication::translate("VXHIDUpdater", "Target MCU is wrong type."));
    case UpdateFailed:
        return VXError::make(
            code, QCoreApplication::translate("VXHIDUpdater", "Problem updating the firmware"));
    case AnotherUpdateRunning:
        return VXError::make(
            code, QCoreApplication::translate("VXHIDUpdater",
                                              "Another firmware update is already running."));
    case ThreadNotStarted:
        return VXError::make(code, QCoreApplication::translate(
                                       "VXHIDUpdater", "Couldn't start the firmware update."));
    case TargetNotPermitted:
        return VXError::make(code, vornix::usb::DeviceAccess::permissionMessage());
    }
    return VXError::make(code, QString());
}

QLatin1StringView VXHIDUpdater::statusName(Status status) {
    switch (status) {
    case Status::Ready:
        return QLatin1StringView("Ready");
    case Status::Running:
        return QLatin1StringView("Running");
    case Status::FlashOK:
        return QLatin1StringView("FlashOK");
    case Status::FlashNOK:
        return QLatin1StringView("FlashNOK");
    }
    return {}; // every value has its case above
}

std::shared_ptr<VXHIDUpdater> VXHIDUpdater::create(quint16 vendorId, quint16 productId,
                                                   const QUrl& hexFile) {
    return std::shared_ptr<VXHIDUpdater>(new VXHIDUpdater(vendorId, productId, hexFile));
}

// The target ids reach the shared flashing state only when a run has claimed
// it: an updater made while another run is writing must not change the page
// size that run's image was loaded with.
VXHIDUpdater::VXHIDUpdater(quint16 vendorId, quint16 productId, const QUrl& hexFile)
    : vendorId_(vendorId), productId_(productId), hexUrl_(hexFile),
      manufacturer_(QStringLiteral("NA")),
      product_(QStringLiteral("NA")) {}

VXHIDUpdater::~VXHIDUpdater() = default;

void VXHIDUpdater::startFlashingAsync() {
    if (running_.exchange(true)) {
        vornix::hid::consolePrint("A firmware update is already running on this updater.\n");
        return;
    }
    // Claimed here, not on the thread, so that of two starts in a row the
    // first one always wins.
    HidFlashRun claim = HidFlashRun::tryClaim();
    try {
        std::thread([self = shared_from_this(), claim = std::move(claim)]() mutable {
            self->run(claim);
            self->running_ = false;
            self.reset(); // the last owner may be this thread
            // Last: whoever waits for the run to end finds nothing left to do here.
            claim.release();
        }).detach();
    } catch (const std::system_error& e) {
        // No thread (resources exhausted): the claim went with the unused
        // callable; end the run here rather than let the exception out.
        setStatus(Status::Running);
        storeError(ThreadNotStarted, QStringLiteral("std::thread: %1").arg(QString::fromLocal8Bit(e.what())));
        setStatus(Status::FlashNOK);
        running_ = false;
    }
}

bool VXHIDUpdater::startUpdate() {
    HidFlashRun claim = HidFlashRun::tryClaim();
    return run(claim);
}

bool VXHIDUpdater::run(const HidFlashRun& claim) {
    setStatus(Status::Running);
    if (!claim.owns()) {
        // The other run owns the flashing state and the library: touch neither.
        storeError(AnotherUpdateRunning);
        setStatus(Status::FlashNOK);
        return false;
    }
    flashingState.targetVendorId = vendorId_;
    flashingState.targetProductId = productId_;

    // The payload first: one that is refused never reaches the device, not
    // even as a question about its bootloader. Nothing in the load needs the
    // device; only the default info block takes the device's MCU ID, once
    // the device has told it.
    if (!openHexFile())
        return fail(HexFileUnreadable, nullptr,
                    QStringLiteral("%1: not loaded (the reason is on standard output)")
                        .arg(hexUrl_.toLocalFile()));

    hid_device* device = hid_open(vendorId_, productId_, nullptr);
    if (!device) {
        // Read before anything else asks the library: the open's own text.
        const QString opened = QStringLiteral("hid_open: %1").arg(
            QString::fromStdString(vornix::hid::hid_error_text(nullptr)));
        return fail(openFailureCode(), nullptr, opened);
    }
    readDeviceStrings(device);
    if (const auto info = vornix::hid::get_bootloader_info(device); !info)
        return fail(BootloaderInfoFailed, device, QString::fromStdString(info.reason()));
    vornix::hid::adopt_device_mcu_id();
    if (std::memcmp(flashingState.infoBlock.mcuId, flashingState.deviceMcuId, 3) != 0) {
        const auto hex = [](const std::uint8_t* id) {
            return QByteArray(reinterpret_cast<const char*>(id), 3).toHex().toUpper();
        };
        return fail(WrongMcu, device,
                    QStringLiteral("device MCU ID %1, image for %2")
                        .arg(QLatin1StringView(hex(flashingState.deviceMcuId)),
                             QLatin1StringView(hex(flashingState.infoBlock.mcuId))));
    }
    if (const auto written = updateFirmware(device); !written)
        return fail(UpdateFailed, device, QString::fromStdString(written.reason()));

    vornix::hid::send_closing_commands(device);
    setStatus(Status::FlashOK);
    hid_close(device);
    hid_exit();
    return true;
}

VXHIDUpdater::ErrorCode VXHIDUpdater::openFailureCode() const {
    // hidapi says only that nothing opened. A hidraw node of the device that
    // this user may not open means missing udev rules, which plugging the
    // device in again will not cure; say so instead of "not found".
    vornix::usb::DeviceAccess::Query query;
    query.kind = vornix::usb::DeviceAccess::NodeKind::HidRaw;
    query.vendorId = vendorId_;
    query.productId = productId_;
    const auto access = vornix::usb::DeviceAccess::check(query);
    if (!access.permissionDenied())
        return TargetNotFound;
    VX_LOG_ERROR(vornixFlashHid, QStringLiteral("No read/write access to %1").arg(access.node));
    return TargetNotPermitted;
}

bool VXHIDUpdater::fail(ErrorCode code, hid_device* device, const QString& context) {
    storeError(code, context);
    setStatus(Status::FlashNOK);
    if (device)
        hid_close(device);
    hid_exit();
    return false;
}

void VXHIDUpdater::readDeviceStrings(hid_device* device) {
    wchar_t text[256];
    auto read = [&](int (*get)(hid_device*, wchar_t*, size_t)) {
        text[0] = 0;
        if (get(device, text, 255) == -1)
            text[0] = 0;
        text[255] = 0;
        return stringFromWchar(text);
    };
    setDeviceString(manufacturer_, read(hid_get_manufacturer_string),
                    &VXHIDUpdater::manufacturer_stringChanged);
    setDeviceString(product_, read(hid_get_product_string), &VXHIDUpdater::product_stringChanged);
    VX_LOG_INFO(vornixFlashHid, QStringLiteral("Manufacturer : %1").arg(manufacturer_string()));
    VX_LOG_INFO(vornixFlashHid, QStringLiteral("Product : %1").arg(product_string()));
}

vornix::hid::HidOutcome VXHIDUpdater::updateFirmware(hid_device* device) {
    vornix::hid::WriteProgressSink sink;
    sink.pageCount = [this](double pages) { setMax_write_progress(pages); };
    sink.progress = [this](double percent) { setWrite_progress(percent); };
    return vornix::hid::update_firmware(device, sink);
}

bool VXHIDUpdater::openHexFile() {
    const QByteArray path = QFile::encodeName(hexUrl_.toLocalFile());
    return vornix::hid::load_hex_file(path.constData());
}

QString VXHIDUpdater::description() const {
    return QStringLiteral("Firmware Image Path : %1 \n").arg(hexUrl_.toLocalFile()) +
           QStringLiteral("VID : %1 ; PID : %2 \n").arg(vendorId_).arg(productId_) +
           QStringLiteral("Manufacturer : %1 \n").arg(manufacturer_string()) +
           QStringLiteral("Product : %1 \n").arg(product_string()) +
           QStringLiteral("Status : %1 \n").arg(status());
}

QString VXHIDUpdater::stringFromWchar(const wchar_t* text) {
    if (!text)
        return QString(QLatin1String(""));
    static_assert(sizeof(wchar_t) == 4, "hidapi strings are UTF-32 here");
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(text), -1);
}

QString VXHIDUpdater::manufacturer_string() const {
    std::lock_guard lock(mutex_);
    return manufacturer_;
}

QString VXHIDUpdater::product_string() const {
    std::lock_guard lock(mutex_);
    return product_;
}

QVariant VXHIDUpdater::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

std::optional<VXError> VXHIDUpdater::lastError() const {
    std::lock_guard lock(mutex_);
    if (!error_.canConvert<VXError>())
        return std::nullopt;
    return error_.value<VXError>();
}

void VXHIDUpdater::setWrite_progress(double value) {
    writeProgress_ = value;
    emit write_progressChanged(value);
}

void VXHIDUpdater::setMax_write_progress(double value) {
    maxWriteProgress_ = value;
    emit max_write_progressChanged(value);
}

void VXHIDUpdater::setStatus(Status value) {
    status_ = value;
    emit statusChanged(statusName(value));
    emit flashStatusChanged(value);
}

void VXHIDUpdater::setError(const QVariant& value) {
    {
        std::lock_guard lock(mutex_);
        error_ = value;
    }
    emit errorChanged(value);
}

void VXHIDUpdater::storeError(ErrorCode code, const QString& context) {
    VXError error = errorFor(code);
    error.context = context;
    vornix::logging::debugLog(vornixFlashHid(),
                              QStringLiteral("%1 (%2): %3")
                                  .arg(error.description)
                                  .arg(code)
                                  .arg(context.isEmpty() ? QStringLiteral("-") : context));
    std::lock_guard lock(mutex_);
    error_ = QVariant::fromValue(error);
}

void VXHIDUpdater::setDeviceString(QString& field, const QString& value,
                                   void (VXHIDUpdater::*signal)(const QString&)) {
    {
        std::lock_guard lock(mutex_);
        field = value;
    }
    emit(this->*signal)(value);
}
