#include "flash/route/VXHIDUpdater.h"

#include "core/ControlCharacters.h"
#include "core/Logging.h"
#include "core/SystemLog.h"
#include "flash/hid/ConsoleOutput.h"
#include "flash/hid/HidFlashRun.h"
#include "flash/hid/HidFlashingState.h"
#include "flash/hid/HidLibraryUse.h"
#include "flash/hid/IntelHexLoader.h"
#include "usb/DeviceAccess.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

using vornix::hid::HidFlashingState;
using vornix::hid::HidFlashRun;
using vornix::hid::HidLibraryUse;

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
                                                   const QUrl& hexFile,
                                                   const QString& devicePath) {
    return std::shared_ptr<VXHIDUpdater>(
        new VXHIDUpdater(vendorId, productId, hexFile, devicePath));
}

VXHIDUpdater::VXHIDUpdater(quint16 vendorId, quint16 productId, const QUrl& hexFile,
                           const QString& devicePath)
    : vendorId_(vendorId), productId_(productId), hexUrl_(hexFile), devicePath_(devicePath),
      manufacturer_(QStringLiteral("NA")),
      product_(QStringLiteral("NA")) {}

VXHIDUpdater::~VXHIDUpdater() = default;

void VXHIDUpdater::startFlashingAsync() {
    if (running_.exchange(true)) {
        vornix::hid::consolePrint("A firmware update is already running on this updater.\n");
        return;
    }
    // Claimed here, not on the thread, so that of two starts in a row on the
    // same device the first one always wins.
    HidFlashRun claim = claimDevice();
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
    HidFlashRun claim = claimDevice();
    return run(claim);
}

HidFlashRun VXHIDUpdater::claimDevice() const {
    if (!devicePath_.isEmpty())
        return HidFlashRun::tryClaim(QFile::encodeName(devicePath_).toStdString());
    // The device that hid_open will pick: the first one enumerated with the
    // ids. With none there the run still counts (whoever waits for it waits
    // until it is over): it claims the ids themselves, and the claim moves to
    // the device's path should one open after all.
    std::string path = HidLibraryUse::firstPath(vendorId_, productId_);
    if (path.empty())
        path = QStringLiteral("ids:%1:%2")
                   .arg(vendorId_, 4, 16, QLatin1Char('0'))
                   .arg(productId_, 4, 16, QLatin1Char('0'))
                   .toStdString();
    return HidFlashRun::tryClaim(path);
}

bool VXHIDUpdater::run(HidFlashRun& claim) {
    setStatus(Status::Running);
    if (!claim.owns() && !claim.devicePath().empty()) {
        // Another run owns the device: touch neither it nor the library.
        storeError(AnotherUpdateRunning);
        setStatus(Status::FlashNOK);
        return false;
    }
    state_ = std::make_unique<HidFlashingState>();
    HidFlashingState& state = *state_;
    state.targetVendorId = vendorId_;
    state.targetProductId = productId_;
    // Given back when the run returns, after the device is closed.
    HidLibraryUse library;

    const HidLibraryUse::Opened opened =
        devicePath_.isEmpty() ? library.open(vendorId_, productId_)
                              : library.openPath(QFile::encodeName(devicePath_).toStdString());
    if (!opened.device) {
        const QString call =
            devicePath_.isEmpty() ? QStringLiteral("hid_open") : QStringLiteral("hid_open_path");
        return fail(openFailureCode(), nullptr,
                    QStringLiteral("%1: %2").arg(call, QString::fromStdString(opened.error)));
    }
    hid_device* device = opened.device;
    // By ids the open may have found another device than the one claimed
    // (plugged in meanwhile, or none was there when the run started): the
    // claim moves to the device that opened, if no other run holds it.
    if (!opened.path.empty() && opened.path != claim.devicePath()) {
        HidFlashRun actual = HidFlashRun::tryClaim(opened.path);
        if (!actual.owns()) {
            storeError(AnotherUpdateRunning,
                       QStringLiteral("%1: held by another run")
                           .arg(QString::fromStdString(opened.path)));
            setStatus(Status::FlashNOK);
            hid_close(device);
            return false;
        }
        claim = std::move(actual);
    }
    readDeviceStrings(device);
    if (const auto info = vornix::hid::get_bootloader_info(device, state); !info)
        return fail(BootloaderInfoFailed, device, QString::fromStdString(info.reason()));
    // After the bootloader information: an image without an info block is
    // meant for the MCU the device reported. Loading only reads the file; a
    // payload that is refused here is refused before anything is erased.
    if (!openHexFile())
        return fail(HexFileUnreadable, device,
                    QStringLiteral("%1: not loaded (the reason is on standard output)")
                        .arg(hexUrl_.toLocalFile()));
    if (std::memcmp(state.infoBlock.mcuId, state.deviceMcuId, 3) != 0) {
        const auto hex = [](const std::uint8_t* id) {
            return QByteArray(reinterpret_cast<const char*>(id), 3).toHex().toUpper();
        };
        return fail(WrongMcu, device,
                    QStringLiteral("device MCU ID %1, image for %2")
                        .arg(QLatin1StringView(hex(state.deviceMcuId)),
                             QLatin1StringView(hex(state.infoBlock.mcuId))));
    }
    if (const auto written = updateFirmware(device); !written)
        return fail(UpdateFailed, device, QString::fromStdString(written.reason()));

    vornix::hid::send_closing_commands(device);
    setStatus(Status::FlashOK);
    hid_close(device);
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
    // The device chooses these strings; the log lines reach terminals.
    VX_LOG_INFO(
        vornixFlashHid,
        QStringLiteral("Manufacturer : %1").arg(ControlCharacters::escaped(manufacturer_string())));
    VX_LOG_INFO(vornixFlashHid,
                QStringLiteral("Product : %1").arg(ControlCharacters::escaped(product_string())));
}

vornix::hid::HidOutcome VXHIDUpdater::updateFirmware(hid_device* device) {
    vornix::hid::WriteProgressSink sink;
    sink.pageCount = [this](double pages) { setMax_write_progress(pages); };
    sink.progress = [this](double percent) { setWrite_progress(percent); };
    if (!state_)
        return vornix::hid::HidOutcome::failed("no image loaded");
    return vornix::hid::update_firmware(device, *state_, sink);
}

bool VXHIDUpdater::openHexFile() {
    if (!state_) {
        state_ = std::make_unique<HidFlashingState>();
        state_->targetVendorId = vendorId_;
        state_->targetProductId = productId_;
    }
    const QByteArray path = QFile::encodeName(hexUrl_.toLocalFile());
    return vornix::hid::load_hex_file(path.constData(), *state_);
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
