// The user's actions of MainWindowController: each starts a worker and sets
// the buttons; what follows comes back through the workers' reports
// (MainWindowControllerWorkflow.cpp).

#include "app/MainWindowController.h"

#include "app/AlertQueue.h"
#include "app/SleepInhibitor.h"
#include "core/AlertPresenter.h"
#include "firmware/FirmwareServer.h"
#include "flash/route/FlashRoute.h"
#include "flash/route/HidBootloaderRoute.h"
#include "ui/VXButtonHover.h"
#include "ui/VXProgressIndicator.h"
#include "ui/VXTableView.h"
#include "usb/UsbDeviceLookup.h"
#include "usb/VXDeviceDetect.h"

#include <QFileInfo>

namespace {
// How long UPDATE waits for a finished HID run to let go of the device.
constexpr int kPreviousRunGraceMs = 2000;
} // namespace

void MainWindowController::checkLastFirmware(QObject*) {
    if (flashInProgress())
        return;
    using CataloguePhase = VXFirmwareList::Phase;
    const CataloguePhase listPhase = catalogue_->phase();
    const bool listIdle = listPhase == CataloguePhase::Initialized ||
                          listPhase == CataloguePhase::Succeeded ||
                          listPhase == CataloguePhase::Failed;
    // Refused only while a catalogue fetch and a firmware download both run.
    if (!listIdle && downloader_->phase() == VXFirmwareDownload::Phase::Downloading)
        return;
    catalogue_->checkFirmwareList();
    updateBtn()->setEnabled(false);
    checkLastFwBtn()->setEnabled(false);
}

void MainWindowController::downloadFirmware(QObject* sender) {
    // The panel belongs to a running flash; a stale SELECT starts nothing.
    if (flashInProgress())
        return;
    hidePanel(fwListTableView());
    if (downloadUnderWay())
        return;
    // Row 0 is the header; row r shows catalogue entry r - 1. A row that names
    // no entry (no table, a stale click) starts nothing.
    const auto* table = qobject_cast<VXTableView*>(sender);
    const int row = table ? table->clickedRow() : -1;
    emit releaseSelected(row);
    if (row < 1 || row > fwList().size())
        return;
    const QVariantList entry = fwList().at(row - 1).toList();
    // The catalogue's text goes into the address percent-encoded, so that no
    // catalogue line can point the download at another host or path.
    const QUrl address = FirmwareServer::releaseUrl(
        FirmwareServer::directoryUrl(), entry.value(0).toString(), entry.value(1).toString());
    // The release must be firmware for the device that is plugged in now.
    const std::optional<DeviceRecord> device = currentDevice();
    if (!device)
        return;
    downloader_->setExpectedProductName(device->deviceName);
    downloader_->setFirmwareURL(address);
    // UPDATE waits for the download's outcome, which turns it on again. It
    // may still be on here when the table was left from an earlier check.
    updateBtn()->setEnabled(false);
    downloader_->start();
}

void MainWindowController::updateFirmware(QObject*) {
    const std::optional<DeviceRecord> device = currentDevice();
    // One flash at a time, whichever button or shortcut asked for another.
    if (!device || flashInProgress())
        return;
    // Nor while a release downloads: the window waits for that download's
    // outcome, and the flashing input is about to change.
    if (downloadUnderWay())
        return;
    if (device->protocol == DeviceRecord::Protocol::Unknown)
        return; // no route writes this protocol: nothing, and UPDATE stays as it is
    // Only firmware for this device's product is ever written into it.
    if (!flashingInputIsFor(*device)) {
        const std::optional<FirmwareInfo> info = downloader_->firmwareInfo();
        updateBtn()->setEnabled(false);
        showAlert(AlertMessage{
            tr("The firmware loaded is not for the connected device"),
            tr("It is for \"%1\"; the device is \"%2\". Unplug the device and plug it in again.")
                .arg(info ? info->productName : QString(), device->deviceName)});
        return;
    }
    // The decoded payload file may have gone since it was loaded (a
    // temporary-files cleaner). It is decoded again from the same container;
    // where that cannot be done nothing starts, and the user is told why.
    const QString payloadBefore = downloader_->firmwareFileURL().toLocalFile();
    if (!downloader_->restoreFirmwareFile()) {
        updateBtn()->setEnabled(false);
        showAlert(AlertMessage{
            tr("The decoded firmware file is missing"),
            tr("%1, the firmware decoded for UPDATE, was removed after it was loaded and could "
               "not be written again. Nothing was written to the device. Unplug the device and "
               "plug it in again to load the firmware again.")
                .arg(payloadBefore)});
        return;
    }
    const QUrl payload = downloader_->firmwareFileURL();
    if (device->protocol != DeviceRecord::Protocol::Hid) {
        startFlash(FlashRoute::forDevice(*device, payload), *device);
        return;
    }
    // The HID route opens the device by its hidraw node: the device whose
    // lock is taken, not merely the first one with the product's ids.
    const vornix::usb::UsbDeviceLookup::HidrawLookup node =
        vornix::usb::UsbDeviceLookup::hidrawNodeOf(device->busNumber, device->devAddress);
    if (node.node.isEmpty()) {
        showAlert(AlertMessage{tr("Cannot find the device to write"),
                               tr("%1. Nothing was written. Unplug the device and plug it in "
                                  "again.")
                                   .arg(node.problem)});
        return;
    }
    startFlash(HidBootloaderRoute::forDevicePath(*device, node.node, payload), *device);
}

void MainWindowController::startFlash(std::shared_ptr<FlashRoute> flash,
                                      const DeviceRecord& device) {
    // A HID run shows its outcome before it has closed the device and
    // released the library; a new run started in that moment would end at
    // once with "Another firmware update is already running.". It is a
    // matter of moments: wait for it, and should it not come, start nothing
    // (UPDATE stays as it is).
    if (!flash || flashInProgress() || !flash->waitForEarlierRun(kPreviousRunGraceMs))
        return;
    // Another process, of this user or another, may be writing the device
    // right now. Our own last run is over by now, though its lock may still
    // wait for the release: a lock belongs to its open file, so this process
    // would otherwise be refused its own device.
    deviceLock_.release();
    deviceLock_ = vornix::usb::DeviceLock::tryAcquire(device.busNumber, device.devAddress);
    if (!deviceLock_.isHeld()) {
        showAlert(AlertMessage{deviceLock_.refusal(), QString()});
        deviceLock_.release();
        return;
    }

    flashInputHold_ = downloader_->holdFirmwareFile();
    flashedDevice_ = device;
    phase_ = Phase::Flashing;
    checkLastFwBtn()->setEnabled(false);
    followFlashRoute(flash);
    mainPI()->setMaxValue(flash->fullScale());
    mainPI()->setDoubleValue(0);
    updateBtn()->setEnabled(false);
    sleepHold_ = sleepInhibitor_->hold();
    flash->start();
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
