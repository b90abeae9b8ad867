// The update workflow of MainWindowController: the workers it owns, its one
// observation handler and the transition table the handler carries. The
// window's own look and its panels are in MainWindowController.cpp; the
// user's actions in MainWindowControllerActions.cpp.
//
// There is no phase variable: the phase is what the workers' state strings,
// the current device record and the two buttons say. Every worker change
// reaches observeValueForKeyPath(), which looks at the sender's class, then at
// the property and its value, and does what the table below gives.

#include "app/MainWindowController.h"

#include "app/DesktopNotifier.h"
#include "app/SleepInhibitor.h"
#include "core/AppResources.h"
#include "core/Logging.h"
#include "core/PropertyObserver.h"
#include "core/SystemLog.h"
#include "core/UiThreadHandOver.h"
#include "firmware/FirmwareServer.h"
#include "firmware/SigningKeys.h"
#include "firmware/VXFirmwareDownload.h"
#include "firmware/VXFirmwareList.h"
#include "flash/dfu/VXFirmwareFlash.h"
#include "flash/hid/HidFlashRun.h"
#include "flash/route/VXHIDUpdater.h"
#include "ui/VXButtonHover.h"
#include "ui/VXProgressIndicator.h"
#include "ui/VXTableView.h"
#include "ui/VXWindow.h"
#include "usb/VXDeviceDetect.h"

#include <QDir>
#include <QLabel>
#include <QTextEdit>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {

// The state strings the table compares are the workers' own.
using ListState = VXFirmwareList::State;
using DlState = VXFirmwareDownload::DlState;
using FlashStatus = VXFirmwareFlash::Status;
using LaunchPhase = VXFirmwareFlash::LaunchPhase;
using HidStatus = VXHIDUpdater::Status;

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

// Full scale of the bar per flashing route: the programmer tool draws 50
// marks for a whole write, the HID route reports a percentage.
constexpr double kProgrammerScale = 50.0;
constexpr double kHidScale = 100.0;

bool isRecord(const QVariant& value) {
    return value.isValid() && !value.isNull() && value.canConvert<QVariantMap>() &&
           !value.toMap().isEmpty();
}

} // namespace

// Lets a worker thread enter the handler only while the controller lives.
// The destructor clears `controller` under the lock, after it has released
// any worker that waits for the UI thread, so no late notification reaches a
// destroyed controller and none hangs.
struct MainWindowController::WorkerGate {
    std::mutex mutex;
    MainWindowController* controller = nullptr;
};

// --- A. construction -------------------------------------------------------

void MainWindowController::createWorkers() {
    handOver_ = new UiThreadHandOver(this);
    sleepInhibitor_ = new SleepInhibitor(this);
    desktopNotifier_ = new DesktopNotifier(this);
    gate_ = std::make_shared<WorkerGate>();
    gate_->controller = this;

    // A.3 to A.5: the three workers that live as long as the window.
    devd_ = new VXDeviceDetect(this);
    dLister_ = new VXFirmwareList(FirmwareServer::catalogueUrl(), this);
    fwDownloader_ = new VXFirmwareDownload(this);
    // With vendor keys configured, the catalogue, every release and the
    // saved copies must carry the vendor's signature.
    const SigningKeys signingKeys = SigningKeys::configured();
    qobject_cast<VXFirmwareList*>(dLister_)->setSigningKeys(signingKeys);
    qobject_cast<VXFirmwareDownload*>(fwDownloader_)->setSigningKeys(signingKeys);

    // One handler for every observation. Notifications of the HID updater come
    // on its own thread; they pass the gate.
    observer_ = new PropertyObserver(
        [gate = gate_, uiThread = thread()](const QString& key, QObject* object,
                                            const QVariant& value) {
            if (QThread::currentThread() == uiThread) {
                if (gate->controller)
                    gate->controller->observeValueForKeyPath(key, object, value);
                return;
            }
            std::lock_guard lock(gate->mutex);
            if (gate->controller)
                gate->controller->observeValueForKeyPath(key, object, value);
        },
        this);

    // A.6, in this order.
    observer_->observe(devd_, "currentPluggedDevInfo");
    observer_->observe(dLister_, "productFirmwareList");
    observer_->observe(dLister_, "state");
    observer_->observe(fwDownloader_, "dlstate");
    observer_->observe(fwDownloader_, "receivedBytes");
    // What the catalogue and the downloader ask the user to read.
    observer_->observe(dLister_, "alert");
    observer_->observe(fwDownloader_, "alert");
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
    delete observer_;
    observer_ = nullptr;
    // A HID run still going keeps its updater alive on its own thread and
    // publishes to no one.
    hidUpdaterOwner_.reset();
}

// --- C. dispatch -----------------------------------------------------------

void MainWindowController::observeValueForKeyPath(const QString& keyPath, QObject* object,
                                                  const QVariant& newValue) {
    // By class first, in this order; a derived class counts as its base.
    if (qobject_cast<VXDeviceDetect*>(object))
        deviceDetectChanged(keyPath, newValue);
    else if (auto* lister = qobject_cast<VXFirmwareList*>(object)) {
        if (!holdBack(lister, keyPath, newValue))
            firmwareListChanged(lister, keyPath, newValue);
    } else if (auto* downloader = qobject_cast<VXFirmwareDownload*>(object)) {
        if (!holdBack(downloader, keyPath, newValue))
            firmwareDownloadChanged(downloader, keyPath, newValue);
    }
    else if (auto* flash = qobject_cast<VXFirmwareFlash*>(object))
        firmwareFlashChanged(flash, keyPath, newValue);
    else if (auto* updater = qobject_cast<VXHIDUpdater*>(object))
        hidUpdaterChanged(updater, keyPath, newValue);
    // Any other class or key path: ignored.
}

// Rows 1 and 2.
void MainWindowController::deviceDetectChanged(const QString& keyPath, const QVariant& value) {
    if (keyPath != QLatin1String("currentPluggedDevInfo"))
        return;
    if (isRecord(value))
        connectSequence(value.toMap()); // 1
    else
        disconnectSequence(); // 2
}

// Rows 3 to 5.
void MainWindowController::firmwareListChanged(VXFirmwareList* lister, const QString& keyPath,
                                               const QVariant& value) {
    if (keyPath == QLatin1String("productFirmwareList")) {
        // 3: a list of rows (nil is no list and changes nothing).
        if (!value.isValid() || value.isNull())
            return;
        setFwList(value.toList());
        fwTableView()->reloadData();
        fwTableView()->resetCellsBlack();
        // The panel shows the firmware being written until the flash ends.
        if (flashInProgress())
            return;
        showTableView();
        window()->update();
        fwTableView()->viewport()->update();
        // A catalogue without a release for this device leaves nothing to
        // select: the user may check again or write the firmware loaded.
        const QVariantMap record = currentRecord();
        if (fwList().isEmpty() && !record.isEmpty() && !downloadUnderWay()) {
            checkLastFwBtn()->setEnabled(true);
            updateBtn()->setEnabled(flashingInputFits(record));
        }
    } else if (keyPath == QLatin1String("state")) {
        if (value.toString() == ListState::Failed)
            catalogueFallback(); // 4
        // 5: any other state, nothing.
    } else if (keyPath == QLatin1String("alert")) {
        // After "Failed": the fallback is on screen when the alert comes.
        workerAlert(lister, value);
    }
}

// Rows 6 to 9.
void MainWindowController::firmwareDownloadChanged(VXFirmwareDownload* downloader,
                                                   const QString& keyPath, const QVariant& value) {
    if (keyPath == QLatin1String("dlstate")) {
        const QString state = value.toString();
        // A download that ends while a flash writes, or after its device went
        // away, changes nothing on screen: the flash's texts and buttons stay,
        // and there is no device to offer the firmware for.
        if (flashInProgress() || !deviceConnected())
            return;
        if (state == DlState::FirmwareDownloaded) { // 6
            DeviceStateText()->setText(tr(kConnected));
            showFirmwareInfo();
            progressText()->setText(tr(kDownloadFinished));
            updateBtn()->setEnabled(true);
            checkLastFwBtn()->setEnabled(true);
        } else if (state == DlState::Downloading) { // 7
            DeviceStateText()->setText(tr(kDownloadingText));
            mainPI()->setMaxValue(double(downloader->expectedBytes()));
            mainPI()->setDoubleValue(0);
        } else if (state == DlState::ConnecError || state == DlState::FileCorrupted) { // 8a
            downloadFailed();
        }
        // 8: any other state, nothing.
    } else if (keyPath == QLatin1String("receivedBytes")) {
        if (!flashInProgress()) // the bar belongs to a running flash
            mainPI()->setDoubleValue(double(value.toULongLong())); // 9
    } else if (keyPath == QLatin1String("alert")) {
        // A failed transfer or a wrong file has given the window back by
        // now; a save directory that cannot be made is told before the
        // download's outcome, which waits behind the alert.
        workerAlert(downloader, value);
    }
}

// Rows 10 to 15. The programmer-route flasher publishes on the UI thread.
void MainWindowController::firmwareFlashChanged(VXFirmwareFlash* flash, const QString& keyPath,
                                                const QVariant& value) {
    if (keyPath == QLatin1String("progress")) { // 10
        const double p = value.toDouble();
        if (flash->operation() == VXFirmwareFlash::Operation::Writing && p >= mainPI()->doubleValue())
            mainPI()->setDoubleValue(p);
    } else if (keyPath == QLatin1String("lastOperation")) {
        // 11: read from the flasher when row 10 needs it.
    } else if (keyPath == QLatin1String("status")) {
        const QString status = value.toString();
        if (status == VXFirmwareFlash::statusName(FlashStatus::Running)) { // 12
            progressText()->setText(tr(kUpdating));
        } else if (status == VXFirmwareFlash::statusName(FlashStatus::FlashOK)) { // 13; the run ends with the launch step
            mainPI()->setDoubleValue(kProgrammerScale);
            progressText()->setText(tr(kCompleted));
        } else if (status == VXFirmwareFlash::statusName(FlashStatus::FlashNOK)) { // 14
            mainPI()->setDoubleValue(0);
            progressText()->setText(tr(kUpdateError));
            // A device that is plugged in but closed to this user would
            // otherwise fail with no word on why; the log file has the rest.
            // Nor should a payload that was refused before any tool ran.
            const QString problem = !flash->accessProblem().isEmpty() ? flash->accessProblem()
                                                                      : flash->startRefusal();
            if (problem.isEmpty()) {
                flashEnded(FlashOutcome::Failed);
                return;
            }
            // The outcome is on screen once the user has read why; until then
            // the run still counts as under way.
            flashAlertPending_ = true;
            queueAlert(AlertMessage{problem, flash->logFilePath()}, [this] {
                flashAlertPending_ = false;
                flashEnded(FlashOutcome::Failed);
            });
        }
        // 15: any other status, nothing.
    } else if (keyPath == QLatin1String("launchState")) {
        // 15a: the launch tool has started the new firmware, or could not;
        // either way the run is over, and the firmware was written ("FlashOK"
        // came first). A device that did not start is told in the text.
        const QString state = value.toString();
        if (state == VXFirmwareFlash::launchStateName(LaunchPhase::LaunchFailed))
            progressText()->setText(tr(kNotStarted));
        if (state == VXFirmwareFlash::launchStateName(LaunchPhase::Launched) || state == VXFirmwareFlash::launchStateName(LaunchPhase::LaunchFailed) || state == VXFirmwareFlash::launchStateName(LaunchPhase::LaunchSkipped))
            flashEnded(FlashOutcome::Completed);
    }
}

// Rows 16 to 20. Entered on the HID updater's own thread: every window effect
// is handed to the UI thread, in arrival order, and applied there only while
// this updater is still the observed one (a report that was on its way when a
// later UPDATE replaced the updater is not shown).
void MainWindowController::hidUpdaterChanged(VXHIDUpdater* updater, const QString& keyPath,
                                             const QVariant& value) {
    const std::shared_ptr<UiThreadHandOver::Channel> ui = handOver_->channel();
    // By weak reference, so that a later updater at the same address is never
    // taken for this one.
    const auto current = [this, weak = updater->weak_from_this()] {
        const std::shared_ptr<VXHIDUpdater> sender = weak.lock();
        return sender && sender == hidUpdaterOwner_;
    };

    if (keyPath == QLatin1String("write_progress")) { // 16
        const double p = value.toDouble();
        ui->post([this, current, p] {
            if (current() && p >= mainPI()->doubleValue())
                mainPI()->setDoubleValue(p);
        });
    } else if (keyPath == QLatin1String("status")) {
        const QString status = value.toString();
        if (status == VXHIDUpdater::statusName(HidStatus::Running)) { // 17
            ui->post([this, current] {
                if (current())
                    progressText()->setText(tr(kUpdating));
            });
        } else if (status == VXHIDUpdater::statusName(HidStatus::FlashOK)) { // 18
            ui->post([this, current] {
                if (!current())
                    return;
                mainPI()->setDoubleValue(kHidScale);
                progressText()->setText(tr(kCompleted));
                hidOutcomePending_ = false;
                flashEnded(FlashOutcome::Completed);
            });
        } else if (status == VXHIDUpdater::statusName(HidStatus::FlashNOK)) { // 19
            ui->post([this, current] {
                if (current())
                    mainPI()->setDoubleValue(0);
            });
            // The worker closes the device only after the user has read why.
            // The alert runs from the UI thread's event loop, handed over like
            // every other effect of this row, while this thread waits.
            const QVariant error = updater->error();
            if (error.canConvert<VXError>()) {
                const AlertMessage alert{error.value<VXError>().description, {}};
                ui->postAndWait([this, current, alert] {
                    if (current())
                        showAlert(alert);
                });
            }
            ui->post([this, current] {
                if (!current())
                    return;
                progressText()->setText(tr(kUpdateError));
                hidOutcomePending_ = false;
                flashEnded(FlashOutcome::Failed);
            });
        }
        // 20: any other status ("Ready" included), nothing.
    }
}

// --- alerts of the catalogue and the downloader ----------------------------

// A worker's alert is shown from the event loop (queueAlert). Whatever that
// worker publishes until the alert has been dismissed waits behind it, so the
// window still shows the worker's reports in the worker's order: a download
// that ends right after its save-directory alert shows "Download Finished"
// only once that alert is gone.
void MainWindowController::workerAlert(QObject* worker, const QVariant& value) {
    if (value.metaType() != QMetaType::fromType<AlertMessage>())
        return;
    alertPendingFor_.append(worker);
    queueAlert(value.value<AlertMessage>(), [this, worker] { releaseHeldBack(worker); });
}

bool MainWindowController::holdBack(QObject* worker, const QString& keyPath,
                                    const QVariant& value) {
    if (!alertPendingFor_.contains(worker))
        return false;
    heldBack_.append({worker, keyPath, value});
    return true;
}

void MainWindowController::releaseHeldBack(QObject* worker) {
    alertPendingFor_.removeOne(worker);
    // In order, until one of them is an alert that holds the worker again.
    while (!alertPendingFor_.contains(worker)) {
        const auto next = std::find_if(heldBack_.begin(), heldBack_.end(),
                                       [worker](const HeldNotification& held) {
                                           return held.worker == worker;
                                       });
        if (next == heldBack_.end())
            return;
        const HeldNotification held = *next;
        heldBack_.erase(next);
        observeValueForKeyPath(held.keyPath, held.worker, held.value);
    }
}

// --- D, E, F. connect, disconnect, catalogue fallback ----------------------

QString MainWindowController::bundledFirmwarePath(const QVariantMap& record) {
    return AppResources::resourcePath(
        record.value(QStringLiteral("Bundled firmware filename")).toString());
}

QString MainWindowController::savedFirmwarePath(const QVariantMap& record) {
    return QDir(QDir::homePath())
        .filePath(QStringLiteral(".vornix-updater-files/") +
                  record.value(QStringLiteral("Device Name")).toString() +
                  QStringLiteral("-last.fir"));
}

void MainWindowController::connectSequence(const QVariantMap& record) {
    invalidateHelpTimer();                                      // D.1
    mainTextView()->clear();                                    // D.2
    DeviceStateText()->setText(tr(kConnected));                 // D.3
    if (auto* lister = qobject_cast<VXFirmwareList*>(dLister_)) // D.5
        lister->setProductName(record.value(QStringLiteral("Web Name")).toString());
    // A device plugged in while a flash writes is taken up when the flash has
    // its outcome (flashEnded()); until then the buttons stay off and the
    // panel shows the firmware being written.
    if (flashInProgress())
        return;
    checkLastFwBtn()->setEnabled(true); // D.4
    if (loadFirmwareFor(record)) {      // D.6 to D.11
        progressText()->setText(tr(kPressUpdate));
        updateBtn()->setEnabled(true);
        showFirmwareInfo(); // D.12
    } else {
        // The previous device's firmware is neither shown nor flashable.
        progressText()->setText(tr(kFileUnusable));
        updateBtn()->setEnabled(false);
        showFirmwareInfo(QVariantMap());
    }
}

// Picks the device's firmware (the saved copy when strictly newer than the
// shipped file, the shipped file otherwise or when the saved copy does not
// decode) and makes it the flashing input. True when one decoded.
bool MainWindowController::loadFirmwareFor(const QVariantMap& record) {
    const QString shipped = bundledFirmwarePath(record); // D.6
    if (!fileExists(shipped))                            // D.7
        VX_LOG_ERROR(
            vornixApp,
            QStringLiteral("Error : Couldn't find a firmware file at path : %1").arg(shipped));
    const QString saved = savedFirmwarePath(record); // D.8
    // D.9: the saved copy only when strictly newer. Without a shipped file the
    // saved copy, when there is one, is the only usable firmware.
    const QString chosen = fileExists(saved) && fileAtPath(saved, shipped) ? saved : shipped;
    auto* downloader = qobject_cast<VXFirmwareDownload*>(fwDownloader_);
    if (!downloader)
        return false;
    downloader->setExpectedProductName(record.value(QStringLiteral("Device Name")).toString());
    using Origin = VXFirmwareDownload::FileOrigin;
    bool decoded = downloader->useEmbededFirmwareFile(
        chosen, chosen == saved ? Origin::Saved : Origin::Installed); // D.10
    // A damaged saved copy must not hide the good shipped file.
    if (!decoded && chosen == saved && fileExists(shipped)) {
        vornix::logging::debugLog(
            vornixApp(),
            QStringLiteral("Saved firmware copy %1 could not be decoded; using the shipped file %2")
                .arg(saved, shipped));
        decoded = downloader->useEmbededFirmwareFile(shipped);
    }
    return decoded && flashingInputFits(record);
}

// The flashing input is firmware for this device's product and is on disk.
bool MainWindowController::flashingInputFits(const QVariantMap& record) const {
    auto* downloader = qobject_cast<VXFirmwareDownload*>(fwDownloader_);
    return flashingInputIsFor(record) && downloader &&
           fileExists(downloader->firmwareFileURL().toLocalFile());
}

// The flashing input is firmware for this device's product, wherever its
// payload file is.
bool MainWindowController::flashingInputIsFor(const QVariantMap& record) const {
    auto* downloader = qobject_cast<VXFirmwareDownload*>(fwDownloader_);
    if (!downloader)
        return false;
    const QString product =
        downloader->lastDownloadedFwInfo().toMap().value(QStringLiteral("ProductName")).toString();
    return !product.isEmpty() && product == record.value(QStringLiteral("Device Name")).toString();
}

QVariantMap MainWindowController::currentRecord() const {
    const QVariant record = devd_ ? devd_->property("currentPluggedDevInfo") : QVariant();
    return isRecord(record) ? record.toMap() : QVariantMap();
}

void MainWindowController::disconnectSequence() {
    DeviceStateText()->setText(tr(kNoDevice)); // E.1
    checkLastFwBtn()->setEnabled(false);   // E.2
    updateBtn()->setEnabled(false);
    // E.3: a download for the device that went away is stopped, also one
    // still waiting for the server's answer.
    if (downloadUnderWay())
        qobject_cast<VXFirmwareDownload*>(fwDownloader_)->stop();
    armHelpTimer(); // E.4
}

void MainWindowController::catalogueFallback() {
    // A failure that arrives after the device went away has no shipped file
    // to fall back to, and no device to offer it for: nothing changes. One
    // that arrives while a flash writes must not replace its input either.
    const QVariant record = devd_ ? devd_->property("currentPluggedDevInfo") : QVariant();
    if (!isRecord(record) || flashInProgress())
        return;
    // Nor one that arrives while a release downloads: decoding the shipped
    // file would replace the downloader's state and offer UPDATE before the
    // download has its outcome, which gives the window back by itself.
    if (downloadUnderWay())
        return;
    checkLastFwBtn()->setEnabled(true);                          // F.1
    const QString shipped = bundledFirmwarePath(record.toMap()); // F.2
    auto* downloader = qobject_cast<VXFirmwareDownload*>(fwDownloader_);
    if (downloader && downloader->useEmbededFirmwareFile(shipped) &&
        flashingInputFits(record.toMap())) { // F.3, F.4
        progressText()->setText(tr(kFallback));
        updateBtn()->setEnabled(true);
        // The panel stays where it is, but its details are those of the
        // firmware UPDATE now writes (the shipped file, not a saved copy).
        setFirmwareDetails(downloader->lastDownloadedFwInfo().toMap());
    } else {
        progressText()->setText(tr(kFileUnusable));
    }
}

// 8a: a release download failed (transfer error, wrong, damaged or unverified
// file). The window becomes usable again with the firmware it offered before,
// which the failed download left in place; only when that no longer fits is
// the device's own firmware decoded anew.
void MainWindowController::downloadFailed() {
    const QVariantMap record = currentRecord();
    DeviceStateText()->setText(tr(kConnected));
    checkLastFwBtn()->setEnabled(true);
    const bool decoded = flashingInputFits(record) || loadFirmwareFor(record);
    progressText()->setText(tr(decoded ? kDownloadFailed : kFileUnusable));
    updateBtn()->setEnabled(decoded);
    if (decoded)
        showFirmwareInfo();
    else
        showFirmwareInfo(QVariantMap());
}

// Runs on the UI thread once a flash's outcome is on screen. The way forward
// is open again; a device that was plugged in while the flash ran (another
// one, or the same one enumerated anew) is taken up now, and the outcome
// stays readable.
void MainWindowController::flashEnded(FlashOutcome outcome) {
    releaseFlashLock();
    notifyFlashOutcome(outcome);
    const QVariantMap record = currentRecord();
    if (record.isEmpty())
        return;
    checkLastFwBtn()->setEnabled(true);
    if (record == flashedRecord_)
        return;
    const QString outcomeText = progressText()->text();
    connectSequence(record);
    progressText()->setText(outcomeText);
}

// Someone who looks at another window while the flash runs learns from the
// desktop how it ended; the window's own text says it in full. The summary
// follows the worker's outcome, never the text on screen, which is in the
// session's language.
void MainWindowController::notifyFlashOutcome(FlashOutcome outcome) {
    if (window_->isActiveWindow())
        return;
    desktopNotifier_->notify(outcome == FlashOutcome::Completed ? tr(kCompleted)
                                                                : tr("Firmware update failed"),
                             progressText()->text());
}

// The HID worker closes the device after its last report; the lock is given
// back once it has, without blocking the UI thread meanwhile.
void MainWindowController::releaseFlashLock() {
    if (vornix::hid::HidFlashRun::active()) {
        QTimer::singleShot(20, this, [this] { releaseFlashLock(); });
        return;
    }
    flashLock_.release();
}

bool MainWindowController::downloadUnderWay() const {
    const auto* downloader = qobject_cast<const VXFirmwareDownload*>(fwDownloader_.data());
    const QString state = downloader ? downloader->dlstate() : QString();
    return state == DlState::Started || state == DlState::Downloading;
}

bool MainWindowController::flashInProgress() const {
    const auto running = [](const QObject* worker, QLatin1StringView runningStatus) {
        return worker && worker->property("status").toString() == runningStatus;
    };
    // The programmer route's run goes on through its launch step.
    const bool launching =
        flasher_ && flasher_->property("launchState").toString() == VXFirmwareFlash::launchStateName(LaunchPhase::Launching);
    return running(flasher_, VXFirmwareFlash::statusName(FlashStatus::Running)) || launching || flashAlertPending_ ||
           running(hidUpdater_, VXHIDUpdater::statusName(HidStatus::Running)) ||
           (hidUpdaterOwner_ && hidOutcomePending_);
}
