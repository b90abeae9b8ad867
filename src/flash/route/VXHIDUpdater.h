#pragma once

// Flashes one device that has the HID bootloader. startFlashingAsync() runs
// the whole exchange on a detached worker thread of its own; the updater
// reports through its properties, all of them set (and notified) on that
// thread: `status` goes "Ready" -> "Running" -> "FlashOK" or "FlashNOK",
// `write_progress` rises page by page, and on failure `error` holds a VXError
// of the domain "com.vornix.error" before "FlashNOK" is published. Each
// `status` notification is followed by flashStatusChanged with the typed
// value. The error's context says what failed below the description (the
// step, the page, hidapi's text) and also goes to the debug log.
//
// An updater made for one device path opens exactly that device; one made
// without a path opens the first device with its ids, as the window does.
// Either way the run claims the device's path (HidFlashRun), so runs on
// different devices go side by side and a second run on the same device is
// refused (code 15). Each run loads its image into a flashing state of its
// own.
//
// Updaters are made by create() and owned through shared pointers: the worker
// thread keeps its updater alive until the run is over, whoever else lets go
// of it meanwhile (a closed window, a quitting process).

#include "flash/hid/HidBootloader.h"
#include "flash/route/VXError.h"

#include <QFile>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace vornix::hid {
class HidFlashRun;
struct HidFlashingState;
}

class VXHIDUpdater : public QObject, public std::enable_shared_from_this<VXHIDUpdater> {
    Q_OBJECT
    Q_PROPERTY(quint16 vendor_id READ vendor_id CONSTANT)
    Q_PROPERTY(quint16 product_id READ product_id CONSTANT)
    Q_PROPERTY(QUrl hexurl READ hexurl CONSTANT)
    Q_PROPERTY(double write_progress READ write_progress WRITE setWrite_progress NOTIFY
                   write_progressChanged)
    Q_PROPERTY(double max_write_progress READ max_write_progress WRITE setMax_write_progress NOTIFY
                   max_write_progressChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(
        QString manufacturer_string READ manufacturer_string NOTIFY manufacturer_stringChanged)
    Q_PROPERTY(QString product_string READ product_string NOTIFY product_stringChanged)
    Q_PROPERTY(QVariant error READ error WRITE setError NOTIFY errorChanged)

public:
    // Where the run is: Ready until it starts, then Running, and at the end
    // FlashOK or FlashNOK. Published as `status`, the value's name.
    enum class Status { Ready, Running, FlashOK, FlashNOK };
    Q_ENUM(Status)
    // The published text of each value; the only place these strings are
    // spelled.
    static QLatin1StringView statusName(Status status);

    enum ErrorCode {
        TargetNotFound = 10,
        BootloaderInfoFailed = 11,
        HexFileUnreadable = 12,
        WrongMcu = 13,
        UpdateFailed = 14,
        AnotherUpdateRunning = 15,
        ThreadNotStarted = 16,
        TargetNotPermitted = 17,
    };
    static VXError errorFor(ErrorCode code);

    // initWithVID:PID:andHexFile:. With `devicePath` (the hidraw node as
    // hidapi names it) the run opens that device and no other; without it,
    // the first device with the ids.
    static std::shared_ptr<VXHIDUpdater> create(quint16 vendorId, quint16 productId,
                                                const QUrl& hexFile,
                                                const QString& devicePath = {});
    ~VXHIDUpdater() override;

    // Starts a run on a new detached thread and returns at once. While another
    // run of this process holds the same device, the new run ends at once as
    // "FlashNOK" with code 15 and leaves the other run alone. A second start of an
    // updater whose own run is still going is ignored. When no thread can be
    // started the run ends at once, on the caller's thread, with code 16.
    void startFlashingAsync();
    // One whole run on the calling thread; true after a verified flash.
    bool startUpdate();
    // Erase, write and verify on an opened device, from the run's flashing
    // state.
    vornix::hid::HidOutcome updateFirmware(hid_device* device);
    // Loads `hexurl` into the run's flashing state (a new one when none is
    // there yet).
    bool openHexFile();
    // The state of the last run; null before the first. Read it only while
    // no run of this updater goes.
    const vornix::hid::HidFlashingState* flashingState() const { return state_.get(); }

    QString description() const;
    // A NUL-terminated UTF-32 string as hidapi returns it; null gives "".
    static QString stringFromWchar(const wchar_t* text);

    quint16 vendor_id() const { return vendorId_; }
    quint16 product_id() const { return productId_; }
    QUrl hexurl() const { return hexUrl_; }
    // Empty for an updater that opens the first device with its ids.
    QString devicePath() const { return devicePath_; }
    double write_progress() const { return writeProgress_.load(); }
    double max_write_progress() const { return maxWriteProgress_.load(); }
    Status flashStatus() const { return status_.load(); }
    QString status() const { return statusName(flashStatus()); }
    QString manufacturer_string() const;
    QString product_string() const;
    QVariant error() const; // invalid, or a VXError
    // The same error, typed; nullopt while there is none.
    std::optional<VXError> lastError() const;

    void setWrite_progress(double value);
    void setMax_write_progress(double value);
    // Publishes `status` and then flashStatusChanged, on the calling thread
    // (the run's worker thread), also when the value stays the same.
    void setStatus(Status value);
    void setError(const QVariant& value);

signals:
    void write_progressChanged(double value);
    void max_write_progressChanged(double value);
    void statusChanged(const QString& value);
    // Follows statusChanged on every set, on the same thread.
    void flashStatusChanged(VXHIDUpdater::Status value);
    void manufacturer_stringChanged(const QString& value);
    void product_stringChanged(const QString& value);
    void errorChanged(const QVariant& value);

private:
    VXHIDUpdater(quint16 vendorId, quint16 productId, const QUrl& hexFile,
                 const QString& devicePath);

    // The claim of the device that the run will open: its own path, the path
    // of the first device with the ids, or with none there the ids.
    vornix::hid::HidFlashRun claimDevice() const;
    // The claim stays with the caller, who gives it back once the run is
    // over; a run that opened another device than the one claimed swaps it.
    bool run(vornix::hid::HidFlashRun& claim);
    // Stores the error, publishes "FlashNOK" and then closes the device.
    bool fail(ErrorCode code, hid_device* device, const QString& context = {});
    // Why hid_open found nothing: not there (10), or there but refused (17).
    ErrorCode openFailureCode() const;
    void readDeviceStrings(hid_device* device);
    // The run's own error store: no notification, "FlashNOK" follows. The
    // context also goes to the debug log.
    void storeError(ErrorCode code, const QString& context = {});
    void setDeviceString(QString& field, const QString& value,
                         void (VXHIDUpdater::*signal)(const QString&));

    const quint16 vendorId_;
    const quint16 productId_;
    const QUrl hexUrl_;
    const QString devicePath_;
    std::unique_ptr<vornix::hid::HidFlashingState> state_;
    std::atomic<double> writeProgress_{0};
    std::atomic<double> maxWriteProgress_{0};
    std::atomic<Status> status_{Status::Ready};
    mutable std::mutex mutex_; // guards the strings and the error
    QString manufacturer_;
    QString product_;
    QVariant error_;
    std::atomic<bool> running_{false};
};
