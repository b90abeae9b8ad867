// The user's actions of MainWindowController: each starts a worker and sets
// the buttons; what follows comes back through the observation handler
// (MainWindowControllerWorkflow.cpp). Also the two small helpers the workflow
// uses to pick a firmware file and read the device table's ids.

#include "app/MainWindowController.h"

#include "app/SleepInhibitor.h"
#include "core/AlertPresenter.h"
#include "core/PropertyObserver.h"
#include "firmware/FirmwareServer.h"
#include "firmware/VXFirmwareDownload.h"
#include "firmware/VXFirmwareList.h"
#include "flash/dfu/VXFirmwareFlash.h"
#include "flash/hid/HidFlashRun.h"
#include "flash/route/VXHIDUpdater.h"
#include "ui/VXButtonHover.h"
#include "ui/VXProgressIndicator.h"
#include "ui/VXTableView.h"
#include "formats/HexText.h"
#include "usb/VXDeviceDetect.h"

#include <QFileInfo>

namespace {
const char* const kFlasherProperties[] = {"progress", "status", "lastOperation", "launchState"};
const char* const kHidProperties[] = {"write_progress", "status"};
// How long UPDATE waits for a finished HID run to let go of the device.
constexpr int kPreviousHidRunGraceMs = 2000;
} // namespace

void MainWindowController::checkLastFirmware(QObject*) {
    auto* lister = qobject_cast<VXFirmwareList*>(dLister_);
    auto* downloader = qobject_cast<VXFirmwareDownload*>(fwDownloader_);
    if (!lister || !downloader || flashInProgress())
        return;
    const QString listState = lister->state();
    const bool listIdle = listState == VXFirmwareList::State::Initialized ||
                          listState == VXFirmwareList::State::Succeeded ||
                          listState == VXFirmwareList::State::Failed;
    // Refused only while a catalogue fetch and a firmware download both run.
    if (!listIdle && downloader->dlstate() == VXFirmwareDownload::DlState::Downloading)
        return;
    lister->checkFirmwareList();
    updateBtn()->setEnabled(false);
    checkLastFwBtn()->setEnabled(false);
}

void MainWindowController::downloadFirmware(QObject* sender) {
    // The panel belongs to a running flash; a stale SELECT starts nothing.
    if (flashInProgress())
        return;
    fwListTableView()->hide();
    auto* downloader = qobject_cast<VXFirmwareDownload*>(fwDownloader_);
    if (downloadUnderWay())
        return;
    // Row 0 is the header; row r shows catalogue entry r - 1. A row that names
    // no entry (no table, a stale click) starts nothing.
    const auto* table = qobject_cast<VXTableView*>(sender);
    const int row = table ? table->clickedRow() : -1;
    emit releaseSelected(row);
    if (!downloader || row < 1 || row > fwList().size())
        return;
    const QVariantList entry = fwList().at(row - 1).toList();
    // The catalogue's text goes into the address percent-encoded, so that no
    // catalogue line can point the download at another host or path.
    const QUrl address = FirmwareServer::releaseUrl(
        FirmwareServer::directoryUrl(), entry.value(0).toString(), entry.value(1).toString());
    // The release must be firmware for the device that is plugged in now.
    const QVariantMap record =
        devd_ ? devd_->property("currentPluggedDevInfo").toMap() : QVariantMap();
    if (record.isEmpty())
        return;
    downloader->setExpectedProductName(record.value(QStringLiteral("Device Name")).toString());
    downloader->setFirmwareURL(address);
    // UPDATE waits for the download's outcome, which turns it on again. It
    // may still be on here when the table was left from an earlier check.
    updateBtn()->setEnabled(false);
    downloader->start();
}

void MainWindowController::updateFirmware(QObject*) {
    const QVariantMap record =
        devd_ ? devd_->property("currentPluggedDevInfo").toMap() : QVariantMap();
    const QString protocol = record.value(QStringLiteral("Protocol")).toString();
    auto* downloader = qobject_cast<VXFirmwareDownload*>(fwDownloader_);
    // One flash at a time, whichever button or shortcut asked for another.
    if (!downloader || flashInProgress())
        return;
    // Nor while a release downloads: the window waits for that download's
    // outcome, and the flashing input is about to change.
    if (downloadUnderWay())
        return;
    if (protocol != QLatin1String("DFU") && protocol != QLatin1String("HID"))
        return; // any other protocol: nothing, and UPDATE stays as it is
    // Only firmware for this device's product is ever written into it.
    if (!flashingInputIsFor(record)) {
        const QString product = downloader->lastDownloadedFwInfo()
                                    .toMap()
                                    .value(QStringLiteral("ProductName"))
                                    .toString();
        updateBtn()->setEnabled(false);
        showAlert(AlertMessage{
            tr("The firmware loaded is not for the connected device"),
            tr("It is for \"%1\"; the device is \"%2\". Unplug the device and plug it in again.")
                .arg(product, record.value(QStringLiteral("Device Name")).toString())});
        return;
    }
    // The decoded payload file may have gone since it was loaded (a
    // temporary-files cleaner). It is decoded again from the same container;
    // where that cannot be done nothing starts, and the user is told why.
    const QString payloadBefore = downloader->firmwareFileURL().toLocalFile();
    if (!downloader->restoreFirmwareFile()) {
        updateBtn()->setEnabled(false);
        showAlert(AlertMessage{
            tr("The decoded firmware file is missing"),
            tr("%1, the firmware decoded for UPDATE, was removed after it was loaded and could "
               "not be written again. Nothing was written to the device. Unplug the device and "
               "plug it in again to load the firmware again.")
                .arg(payloadBefore)});
        return;
    }

    // A HID run shows its outcome before it has closed the device and
    // released the library; a new run started in that moment would end at
    // once with "Another firmware update is already running.". It is a
    // matter of moments: wait for it, and should it not come, start nothing
    // (UPDATE stays as it is).
    if (protocol == QLatin1String("HID") &&
        !vornix::hid::HidFlashRun::waitUntilIdle(kPreviousHidRunGraceMs))
        return;
    // Another process of this user may be flashing right now. Our own last
    // run is over by now, though its lock may still wait for the release.
    flashLock_.release();
    flashLock_ = FlashLock::tryAcquire();
    if (!flashLock_.isHeld()) {
        showAlert(AlertMessage{flashLock_.refusal(), QString()});
        return;
    }

    flashInputHold_ = downloader->holdFirmwareFile();
    flashedRecord_ = record;
    checkLastFwBtn()->setEnabled(false);
    if (protocol == QLatin1String("DFU")) {
        if (auto* previous = qobject_cast<VXFirmwareFlash*>(flasher_)) {
            for (const char* property : kFlasherProperties)
                observer_->unobserve(previous, property);
            retireFlasher(previous);
        }
        const QString target = record.value(QStringLiteral("INF1")).toString();
        const QString launchTarget = record.value(QStringLiteral("INF2")).toString();
        auto* flash = new VXFirmwareFlash(downloader->firmwareFileURL(), target, this);
        flash->setDevAddress(record.value(QStringLiteral("DevAddress")).toInt());
        flash->setBusNumber(record.value(QStringLiteral("BusNumber")).toInt());
        flash->setDfuProgrammerTarget(launchTarget);
        // Only to explain a failed run (a device closed to this user) in the
        // failure log.
        flash->setVendorId(
            int(intFromHexString(record.value(QStringLiteral("Vendor ID")).toString())));
        flash->setProductId(
            int(intFromHexString(record.value(QStringLiteral("Product ID")).toString())));
        flasher_ = flash;
        for (const char* property : kFlasherProperties)
            observer_->observe(flash, property);
        mainPI()->setMaxValue(50);
        mainPI()->setDoubleValue(0);
        updateBtn()->setEnabled(false);
        sleepInhibitor_->holdDuring(flash);
        flash->start();
    } else if (protocol == QLatin1String("HID")) {
        cleanHIDUpdater();
        const quint32 vid = intFromHexString(record.value(QStringLiteral("Vendor ID")).toString());
        const quint32 pid = intFromHexString(record.value(QStringLiteral("Product ID")).toString());
        std::shared_ptr<VXHIDUpdater> updater =
            VXHIDUpdater::create(quint16(vid), quint16(pid), downloader->firmwareFileURL());
        hidUpdaterOwner_ = updater;
        hidOutcomePending_ = true;
        setHidUpdater(updater.get());
        for (const char* property : kHidProperties)
            observer_->observe(updater.get(), property);
        mainPI()->setMaxValue(100);
        mainPI()->setDoubleValue(0);
        updateBtn()->setEnabled(false);
        sleepInhibitor_->holdDuring(updater.get());
        updater->startFlashingAsync();
    }
}

void MainWindowController::retireFlasher(VXFirmwareFlash* previous) {
    // A replaced flasher is no longer observed but is not stopped: its tools
    // finish writing and starting the device, and the object goes once they
    // have ended.
    const auto over = [previous] {
        return previous->flashStatus() != VXFirmwareFlash::Status::Running &&
               previous->launchPhase() != VXFirmwareFlash::LaunchPhase::Launching;
    };
    if (over()) {
        previous->deleteLater();
        return;
    }
    const auto goWhenOver = [previous, over] {
        if (over())
            previous->deleteLater();
    };
    connect(previous, &VXFirmwareFlash::statusChanged, previous, goWhenOver);
    connect(previous, &VXFirmwareFlash::launchStateChanged, previous, goWhenOver);
}

void MainWindowController::cleanHIDUpdater() {
    if (!hidUpdaterOwner_)
        return;
    for (const char* property : kHidProperties)
        observer_->unobserve(hidUpdaterOwner_.get(), property);
    // A run still going keeps its updater alive on its own thread.
    hidUpdaterOwner_.reset();
    setHidUpdater(nullptr);
}

bool MainWindowController::fileAtPath(const QString& path,
                                      const QString& isMoreRecentThanFileAtPath) {
    const QFileInfo a(path);
    const QFileInfo b(isMoreRecentThanFileAtPath);
    if (!a.exists())
        return false;
    // Against a file that is not there, any existing file is the newer one.
    if (!b.exists())
        return true;
    return a.lastModified() > b.lastModified();
}

quint32 MainWindowController::intFromHexString(const QString& text) {
    return vornix::usb::intFromHexString(text.toStdString());
}
