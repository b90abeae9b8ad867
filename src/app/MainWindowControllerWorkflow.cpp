// The update workflow of MainWindowController: the workers it owns, what
// each of their reports does to the window, and the phase it keeps. The
// window's own look and its panels are in MainWindowController.cpp; the
// user's actions in MainWindowControllerActions.cpp.
//
// The transition table. Each report of a worker is one row; the handlers
// below carry the rows in this order. The flash rows are the route's
// reports, alike for both routes: the programmer tools' route reports
// progress only while the image is written and ends with the launch step;
// the HID route reports from its worker thread, and a report of a route the
// window no longer follows changes nothing.
//
//     report                        | when                   | the window
//     ------------------------------+------------------------+-------------------------------
//   1 detector: a device            |                        | "Connected", the device's
//                                   |                        | firmware decoded and offered;
//                                   |                        | while a flash writes, taken up
//                                   |                        | once it has ended
//   2 detector: no device           |                        | "No device connected", buttons
//                                   |                        | off, download stopped, help
//                                   |                        | text armed
//   3 catalogue: releases           |                        | the release table fills; it
//                                   | no flash               | shows, heard: "Releases found:
//                                   |                        | N"; with none for the device:
//                                   |                        | check again or write what is
//                                   |                        | loaded
//   4 catalogue: Failed             | a device, no flash, no | the shipped file, "Download
//                                   | download               | Failed - Using embedded
//                                   |                        | firmware file"
//   5 catalogue: Started            | a device, no flash     | heard: "Checking for the
//                                   |                        | latest firmware..."
//     catalogue: any other phase    |                        | nothing
//   6 downloader: Downloaded        | a device, no flash     | "Download Finished. Press
//                                   |                        | UPDATE to start"
//   7 downloader: Downloading       | a device, no flash     | "Downloading...", bar empty
//   8 downloader: ConnecError, File | a device, no flash     | the window given back with the
//     corrupted                     |                        | firmware it offered before
//   9 downloader: any other phase   |                        | nothing
//  10 downloader: bytes received    | no flash               | the bar
//  11 catalogue, downloader: alert  |                        | queued; their later reports
//                                   |                        | wait behind it
//  12 flash: progress               | not less than shown    | the bar
//  13 flash: running                |                        | "Updating: Do not unplug..."
//  14 flash: written                |                        | the bar full, "Firmware update
//                                   |                        | completed"
//  15 flash: ended, completed       |                        | the flash is over
//  16 flash: ended, written but not |                        | "Firmware written, but the
//     started                       |                        | device could not be
//                                   |                        | started...", over
//  17 flash: ended, failed          |                        | the bar empty, "Error during
//                                   |                        | update", the reason's alert;
//                                   |                        | over once it has been read
//  18 flash: any other state of its |                        | nothing
//     worker                        |                        |
//
// A flash's end (flashEnded) releases the device's lock, tells the desktop, and
// takes up a device plugged in while the flash ran.
//
// Every change of the two status texts is heard as well as seen: the labels
// announce their own changes to assistive technology (VXStatusLabel), so a
// row that sets a text needs nothing more. Only what no text shows is
// announced here ("heard:" above).

#include "app/MainWindowController.h"

#include "app/AlertQueue.h"
#include "app/DesktopNotifier.h"
#include "app/SleepInhibitor.h"
#include "core/Logging.h"
#include "core/SystemLog.h"
#include "core/UiThreadHandOver.h"
#include "firmware/DeviceFirmware.h"
#include "firmware/FirmwareServer.h"
#include "firmware/SigningKeys.h"
#include "flash/route/FlashRoute.h"
#include "ui/VXButtonHover.h"
#include "ui/VXProgressIndicator.h"
#include "ui/VXTableView.h"
#include "ui/VXWindow.h"
#include "usb/VXDeviceDetect.h"

#include <QLabel>
#include <QTextEdit>
#include <QThread>
#include <QTimer>

namespace {

using CataloguePhase = VXFirmwareList::Phase;
using DownloadPhase = VXFirmwareDownload::Phase;

// The window's texts, translated where they are shown.
const char* const kConnected = QT_TRANSLATE_NOOP("MainWindowController", "Connected");
const char* const kNoDevice = QT_TRANSLATE_NOOP("MainWindowController", "No device connected");
const char* const kDownloadingText = QT_TRANSLATE_NOOP("MainWindowController", "Downloading...");
const char* const kPressUpdate = QT_TRANSLATE_NOOP("MainWindowController", "Press UPDATE to start");
const char* const kFileUnusable =
    QT_TRANSLATE_NOOP("MainWindowController", "Embedded file is corrupted or missing");
const char* const kFallback =
    QT_TRANSLATE_NOOP("MainWindowController", "Download Failed - Using embedded firmware file");
const char* const kDownloadFinished =
    QT_TRANSLATE_NOOP("MainWindowController", "Download Finished. Press UPDATE to start");
const char* const kUpdating =
    QT_TRANSLATE_NOOP("MainWindowController", "Updating: Do not unplug the Vornix device");
const char* const kCompleted =
    QT_TRANSLATE_NOOP("MainWindowController", "Firmware update completed");
const char* const kUpdateError = QT_TRANSLATE_NOOP("MainWindowController", "Error during update");
const char* const kNotStarted = QT_TRANSLATE_NOOP(
    "MainWindowController",
    "Firmware written, but the device could not be started. Unplug it and plug it in again.");
const char* const kDownloadFailed = QT_TRANSLATE_NOOP(
    "MainWindowController", "Download Failed - Press UPDATE to write the firmware shown");
// Heard, not shown: the steps of a catalogue check that no text shows.
const char* const kChecking =
    QT_TRANSLATE_NOOP("MainWindowController", "Checking for the latest firmware...");
const char* const kReleasesFound = QT_TRANSLATE_NOOP("MainWindowController", "Releases found: %1");

} // namespace

// Lets a worker thread enter the controller only while it lives. The
// destructor clears `controller` under the lock, after it has released any
// worker that waits for the UI thread, so no late report reaches a destroyed
// controller and none hangs.
struct MainWindowController::WorkerGate {
    std::mutex mutex;
    MainWindowController* controller = nullptr;
};

// --- the workers ------------------------------------------------------------

void MainWindowController::createWorkers() {
    handOver_ = new UiThreadHandOver(this);
    alerts_ = new AlertQueue(this);
    sleepInhibitor_ = new SleepInhibitor(this);
    desktopNotifier_ = new DesktopNotifier(this);
    gate_ = std::make_shared<WorkerGate>();
    gate_->controller = this;

    // The three workers that live as long as the window.
    detector_ = new VXDeviceDetect(this);
    catalogue_ = new VXFirmwareList(FirmwareServer::catalogueUrl(), this);
    downloader_ = new VXFirmwareDownload(this);
    // With vendor keys configured, the catalogue, every release and the
    // saved copies must carry the vendor's signature.
    const SigningKeys signingKeys = SigningKeys::configured();
    catalogue_->setSigningKeys(signingKeys);
    downloader_->setSigningKeys(signingKeys);

    // Every report is handled as it is made (the workers report on this
    // thread). What the catalogue and the downloader report while an alert of
    // theirs waits to be read is handled once it has been dismissed.
    constexpr auto direct = Qt::DirectConnection;
    connect(detector_, &VXDeviceDetect::pluggedDeviceChanged, this,
            &MainWindowController::deviceChanged, direct);
    connect(
        catalogue_, &VXFirmwareList::releasesPublished, this,
        [this](const QVariantList& rows) {
            alerts_->deliver(catalogue_, [this, rows] { releasesPublished(rows); });
        },
        direct);
    connect(
        catalogue_, &VXFirmwareList::phaseChanged, this,
        [this](CataloguePhase phase) {
            alerts_->deliver(catalogue_, [this, phase] { cataloguePhaseChanged(phase); });
        },
        direct);
    connect(
        downloader_, &VXFirmwareDownload::phaseChanged, this,
        [this](DownloadPhase phase) {
            alerts_->deliver(downloader_, [this, phase] { downloadPhaseChanged(phase); });
        },
        direct);
    connect(
        downloader_, &VXFirmwareDownload::receivedBytesChanged, this,
        [this] {
            const quint64 bytes = downloader_->receivedBytes();
            alerts_->deliver(downloader_, [this, bytes] { bytesReceived(bytes); });
        },
        direct);
    // After "Failed": the fallback is on screen when the catalogue's alert
    // comes. A failed transfer or a wrong file has given the window back by
    // the time the downloader's comes; a save directory that cannot be made
    // is told before the download's outcome, which waits behind the alert.
    const auto raiseFor = [this](const QObject* worker) {
        return [this, worker](const AlertMessage& alert) {
            alerts_->deliver(worker, [this, worker, alert] { alerts_->raise(worker, alert); });
        };
    };
    connect(catalogue_, &VXFirmwareList::alertRaised, this, raiseFor(catalogue_), direct);
    connect(downloader_, &VXFirmwareDownload::alertRaised, this, raiseFor(downloader_), direct);
}

void MainWindowController::stopWorkflow() {
    if (!gate_)
        return;
    // A HID worker waiting for an alert is released first; only then can the
    // gate be closed without waiting for it forever.
    handOver_->close();
    {
        std::lock_guard lock(gate_->mutex);
        gate_->controller = nullptr;
    }
    // A flash still going reports to no one; the HID route's run keeps its
    // updater alive on its own thread.
    if (route_)
        route_->follow({});
    route_.reset();
    disconnect(detector_, nullptr, this, nullptr);
    disconnect(catalogue_, nullptr, this, nullptr);
    disconnect(downloader_, nullptr, this, nullptr);
}

// --- the detector -----------------------------------------------------------

void MainWindowController::deviceChanged(const std::optional<DeviceRecord>& device) {
    if (device)
        connectSequence(*device);
    else
        disconnectSequence();
}

// --- the catalogue ----------------------------------------------------------

void MainWindowController::releasesPublished(const QVariantList& rows) {
    setFwList(rows);
    fwTableView()->reloadData();
    fwTableView()->resetCellsBlack();
    // The panel shows the firmware being written until the flash ends.
    if (flashInProgress())
        return;
    showTableView();
    window()->update();
    fwTableView()->viewport()->update();
    progressText()->announce(tr(kReleasesFound).arg(rows.size()));
    // A catalogue without a release for this device leaves nothing to
    // select: the user may check again or write the firmware loaded.
    const std::optional<DeviceRecord> device = currentDevice();
    if (fwList().isEmpty() && device && !downloadUnderWay()) {
        checkLastFwBtn()->setEnabled(true);
        updateBtn()->setEnabled(flashingInputFits(*device));
    }
}

void MainWindowController::cataloguePhaseChanged(CataloguePhase phase) {
    if (phase == CataloguePhase::Failed)
        catalogueFallback();
    else if (phase == CataloguePhase::Started && deviceConnected() && !flashInProgress())
        progressText()->announce(tr(kChecking));
}

// --- the downloader ---------------------------------------------------------

void MainWindowController::downloadPhaseChanged(DownloadPhase phase) {
    // A download that ends while a flash writes, or after its device went
    // away, changes nothing on screen: the flash's texts and buttons stay,
    // and there is no device to offer the firmware for.
    if (flashInProgress() || !deviceConnected())
        return;
    switch (phase) {
    case DownloadPhase::Downloaded:
        DeviceStateText()->setText(tr(kConnected));
        showFirmwareInfo();
        progressText()->setText(tr(kDownloadFinished));
        updateBtn()->setEnabled(true);
        checkLastFwBtn()->setEnabled(true);
        break;
    case DownloadPhase::Downloading:
        DeviceStateText()->setText(tr(kDownloadingText));
        mainPI()->setMaxValue(double(downloader_->expectedBytes()));
        mainPI()->setDoubleValue(0);
        break;
    case DownloadPhase::ConnectionFailed:
    case DownloadPhase::DownloadCorrupted:
        downloadFailed();
        break;
    default:
        break;
    }
}

void MainWindowController::bytesReceived(quint64 bytes) {
    if (!flashInProgress()) // the bar belongs to a running flash
        mainPI()->setDoubleValue(double(bytes));
}

// --- the flash --------------------------------------------------------------

void MainWindowController::followFlashRoute(std::shared_ptr<FlashRoute> route) {
    if (route_ && route_ != route)
        route_->follow({});
    route_ = std::move(route);
    if (!route_)
        return;
    // The HID route reports on its worker thread: each report passes the gate
    // there, so that none reaches a controller on its way out.
    const std::weak_ptr<FlashRoute> weak = route_;
    FlashRoute::Events events;
    const auto enter = [gate = gate_, uiThread = thread()](auto&& handle) {
        if (QThread::currentThread() == uiThread) {
            if (gate->controller)
                handle(*gate->controller);
            return;
        }
        std::lock_guard lock(gate->mutex);
        if (gate->controller)
            handle(*gate->controller);
    };
    events.running = [enter, weak] {
        enter([&](MainWindowController& c) { c.flashRunning(weak); });
    };
    events.progressed = [enter, weak](double value) {
        enter([&](MainWindowController& c) { c.flashProgressed(weak, value); });
    };
    events.written = [enter, weak] {
        enter([&](MainWindowController& c) { c.flashWritten(weak); });
    };
    events.ended = [enter, weak](const FlashOutcome& outcome) {
        enter([&](MainWindowController& c) { c.flashFinished(weak, outcome); });
    };
    route_->follow(std::move(events));
}

bool MainWindowController::isFollowed(const std::weak_ptr<FlashRoute>& route) const {
    // By weak reference, so that a later route at the same address is never
    // taken for this one.
    const std::shared_ptr<FlashRoute> sender = route.lock();
    return sender && sender == route_;
}

void MainWindowController::onUiThread(const std::weak_ptr<FlashRoute>& route,
                                      std::function<void()> effect) {
    auto guarded = [this, route, effect = std::move(effect)] {
        if (isFollowed(route))
            effect();
    };
    if (QThread::currentThread() == thread())
        guarded();
    else
        handOver_->post(std::move(guarded));
}

void MainWindowController::flashRunning(const std::weak_ptr<FlashRoute>& route) {
    onUiThread(route, [this] { progressText()->setText(tr(kUpdating)); });
}

void MainWindowController::flashProgressed(const std::weak_ptr<FlashRoute>& route, double value) {
    onUiThread(route, [this, value] {
        if (value >= mainPI()->doubleValue())
            mainPI()->setDoubleValue(value);
    });
}

void MainWindowController::flashWritten(const std::weak_ptr<FlashRoute>& route) {
    onUiThread(route, [this] {
        sleepHold_.reset();
        mainPI()->setDoubleValue(route_->fullScale());
        progressText()->setText(tr(kCompleted));
    });
}

void MainWindowController::flashFinished(const std::weak_ptr<FlashRoute>& route,
                                         const FlashOutcome& outcome) {
    switch (outcome.kind) {
    case FlashOutcome::Kind::Completed:
        onUiThread(route, [this, outcome] { flashEnded(outcome); });
        return;
    case FlashOutcome::Kind::WrittenNotStarted:
        onUiThread(route, [this, outcome] {
            progressText()->setText(tr(kNotStarted));
            flashEnded(outcome);
        });
        return;
    case FlashOutcome::Kind::Failed:
        break;
    }
    const AlertMessage alert{outcome.reason, outcome.detail};
    if (QThread::currentThread() != thread()) {
        // The worker closes the device only after the user has read why. The
        // alert runs from the UI thread's event loop, handed over like every
        // other effect, while the worker's thread waits here.
        onUiThread(route, [this] {
            sleepHold_.reset();
            mainPI()->setDoubleValue(0);
        });
        if (!outcome.reason.isEmpty())
            handOver_->postAndWait([this, route, alert] {
                if (isFollowed(route))
                    showAlert(alert);
            });
        onUiThread(route, [this, outcome] {
            progressText()->setText(tr(kUpdateError));
            flashEnded(outcome);
        });
        return;
    }
    if (!isFollowed(route))
        return;
    sleepHold_.reset();
    mainPI()->setDoubleValue(0);
    progressText()->setText(tr(kUpdateError));
    if (outcome.reason.isEmpty()) {
        flashEnded(outcome);
        return;
    }
    // The outcome is on screen once the user has read why; until then the
    // flash still counts as under way.
    alerts_->enqueue(alert, [this, outcome] { flashEnded(outcome); });
}

// --- connect, disconnect, catalogue fallback ---------------------------------

void MainWindowController::connectSequence(const DeviceRecord& device) {
    invalidateHelpTimer();
    mainTextView()->clear();
    DeviceStateText()->setText(tr(kConnected));
    catalogue_->setProductName(device.webName);
    // A device plugged in while a flash writes is taken up when the flash has
    // its outcome (flashEnded()); until then the buttons stay off and the
    // panel shows the firmware being written.
    if (flashInProgress())
        return;
    phase_ = Phase::DeviceConnected;
    checkLastFwBtn()->setEnabled(true);
    if (loadFirmwareFor(device)) {
        progressText()->setText(tr(kPressUpdate));
        updateBtn()->setEnabled(true);
        showFirmwareInfo();
    } else {
        // The previous device's firmware is neither shown nor flashable.
        progressText()->setText(tr(kFileUnusable));
        updateBtn()->setEnabled(false);
        showFirmwareInfo(std::nullopt);
    }
}

// Makes the device's own firmware the flashing input (DeviceFirmware picks
// the saved copy or the shipped file). True when it decoded and fits.
bool MainWindowController::loadFirmwareFor(const DeviceRecord& device) {
    return DeviceFirmware::load(*downloader_, device.deviceName, device.bundledFirmwareFile) &&
           flashingInputFits(device);
}

// The flashing input is firmware for this device's product and is on disk.
bool MainWindowController::flashingInputFits(const DeviceRecord& device) const {
    return flashingInputIsFor(device) &&
           fileExists(downloader_->firmwareFileURL().toLocalFile());
}

// The flashing input is firmware for this device's product, wherever its
// payload file is.
bool MainWindowController::flashingInputIsFor(const DeviceRecord& device) const {
    const std::optional<FirmwareInfo> info = downloader_->firmwareInfo();
    return info && !info->productName.isEmpty() && info->productName == device.deviceName;
}

std::optional<DeviceRecord> MainWindowController::currentDevice() const {
    return detector_ ? detector_->pluggedDevice() : std::nullopt;
}

bool MainWindowController::deviceConnected() const {
    return currentDevice().has_value();
}

void MainWindowController::disconnectSequence() {
    if (!flashInProgress())
        phase_ = Phase::NoDevice;
    DeviceStateText()->setText(tr(kNoDevice));
    checkLastFwBtn()->setEnabled(false);
    updateBtn()->setEnabled(false);
    // A download for the device that went away is stopped, also one still
    // waiting for the server's answer.
    if (downloadUnderWay())
        downloader_->stop();
    armHelpTimer();
}

void MainWindowController::catalogueFallback() {
    // A failure that arrives after the device went away has no shipped file
    // to fall back to, and no device to offer it for: nothing changes. One
    // that arrives while a flash writes must not replace its input either.
    const std::optional<DeviceRecord> device = currentDevice();
    if (!device || flashInProgress())
        return;
    // Nor one that arrives while a release downloads: decoding the shipped
    // file would replace the downloader's state and offer UPDATE before the
    // download has its outcome, which gives the window back by itself.
    if (downloadUnderWay())
        return;
    checkLastFwBtn()->setEnabled(true);
    const QString shipped = DeviceFirmware::shippedPath(device->bundledFirmwareFile);
    if (downloader_->useEmbededFirmwareFile(shipped) && flashingInputFits(*device)) {
        progressText()->setText(tr(kFallback));
        updateBtn()->setEnabled(true);
        // The panel stays where it is, but its details are those of the
        // firmware UPDATE now writes (the shipped file, not a saved copy).
        setFirmwareDetails(downloader_->firmwareInfo());
    } else {
        progressText()->setText(tr(kFileUnusable));
    }
}

// A release download failed (transfer error, wrong, damaged or unverified
// file). The window becomes usable again with the firmware it offered before,
// which the failed download left in place; only when that no longer fits is
// the device's own firmware decoded anew.
void MainWindowController::downloadFailed() {
    const std::optional<DeviceRecord> device = currentDevice();
    DeviceStateText()->setText(tr(kConnected));
    checkLastFwBtn()->setEnabled(true);
    const bool decoded = device && (flashingInputFits(*device) || loadFirmwareFor(*device));
    progressText()->setText(tr(decoded ? kDownloadFailed : kFileUnusable));
    updateBtn()->setEnabled(decoded);
    if (decoded)
        showFirmwareInfo();
    else
        showFirmwareInfo(std::nullopt);
}

// Runs on the UI thread once a flash's outcome is on screen. The way forward
// is open again; a device that was plugged in while the flash ran (another
// one, or the same one enumerated anew) is taken up now, and the outcome
// stays readable.
void MainWindowController::flashEnded(const FlashOutcome& outcome) {
    sleepHold_.reset();
    const std::optional<DeviceRecord> device = currentDevice();
    phase_ = device ? Phase::DeviceConnected : Phase::NoDevice;
    releaseDeviceLock();
    notifyFlashOutcome(outcome);
    emit flashOver();
    if (!device)
        return;
    checkLastFwBtn()->setEnabled(true);
    if (device == flashedDevice_)
        return;
    const QString outcomeText = progressText()->text();
    connectSequence(*device);
    progressText()->setText(outcomeText);
}

// Someone who looks at another window while the flash runs learns from the
// desktop how it ended; the window's own text says it in full. The summary
// follows the route's outcome, never the text on screen, which is in the
// session's language. A device that holds the image but did not start is
// told in the text.
void MainWindowController::notifyFlashOutcome(const FlashOutcome& outcome) {
    if (window_->isActiveWindow())
        return;
    desktopNotifier_->notify(outcome.written() ? tr(kCompleted) : tr("Firmware update failed"),
                             progressText()->text());
}

// The HID worker closes the device after its last report; the device's lock
// is given back once it has, without blocking the UI thread meanwhile. A
// flash started in the meantime has taken the lock over and keeps it.
void MainWindowController::releaseDeviceLock() {
    if (route_ && route_->holdsDevice()) {
        const std::weak_ptr<FlashRoute> ended = route_;
        QTimer::singleShot(20, this, [this, ended] {
            if (ended.lock() == route_)
                releaseDeviceLock();
        });
        return;
    }
    deviceLock_.release();
}

bool MainWindowController::downloadUnderWay() const {
    const DownloadPhase phase = downloader_->phase();
    return phase == DownloadPhase::Started || phase == DownloadPhase::Downloading;
}

bool MainWindowController::catalogueUnderWay() const {
    const CataloguePhase phase = catalogue_->phase();
    return phase == CataloguePhase::Started || phase == CataloguePhase::Connected ||
           phase == CataloguePhase::Downloading;
}
