// Opening a firmware file of the user's own: dropped onto the window or
// picked with Ctrl+O. The file becomes the flashing input as a downloaded
// release would, but it is the user's file: it is not kept as the saved copy,
// which is always a download's.

#include "app/MainWindowController.h"

#include "app/AlertQueue.h"
#include "app/FileChooser.h"
#include "firmware/VXFirmwareDownload.h"
#include "firmware/VXFirmwareList.h"
#include "ui/VXButtonHover.h"
#include "ui/VXWindow.h"

#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QShortcut>
#include <QUrl>

namespace {

// The one local file a drag carries; empty for anything else.
QString droppedFile(const QMimeData* mime) {
    if (!mime || !mime->hasUrls())
        return {};
    const QList<QUrl> urls = mime->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile())
        return {};
    return urls.first().toLocalFile();
}

} // namespace

void MainWindowController::setUpFileOpening() {
    // Drops land on the window itself, wherever they are let go: none of its
    // controls takes one of its own.
    for (QWidget* child : window_->findChildren<QWidget*>())
        child->setAcceptDrops(false);
    window_->setAcceptDrops(true);
    window_->installEventFilter(this);
    auto* openShortcut = new QShortcut(QKeySequence::Open, window_);
    connect(openShortcut, &QShortcut::activated, this,
            [this, openShortcut] { chooseFirmwareFile(openShortcut); });
}

bool MainWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDropEvent*>(event);
        if (!droppedFile(drag->mimeData()).isEmpty() && acceptsOpenedFile())
            drag->acceptProposedAction();
        else
            drag->ignore();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QString path = droppedFile(drop->mimeData());
        if (path.isEmpty() || !acceptsOpenedFile()) {
            drop->ignore();
            return true;
        }
        drop->acceptProposedAction();
        // Opened from the event loop, once the drag has ended: the file's
        // alerts are modal.
        QMetaObject::invokeMethod(
            this, [this, path] { openFirmwareFile(path); }, Qt::QueuedConnection);
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}

void MainWindowController::chooseFirmwareFile(QObject*) {
    if (!acceptsOpenedFile())
        return;
    QPointer<MainWindowController> self(this);
    FileChooser::current().chooseFirmwareFile(window_, tr("Open Firmware File"),
                                              [self](const QString& path) {
                                                  if (self)
                                                      self->openFirmwareFile(path);
                                              });
}

bool MainWindowController::acceptsOpenedFile() const {
    // A catalogue check or a release download gives the window back with its
    // own outcome, which would replace the file's.
    return deviceConnected() && !flashInProgress() && !downloadUnderWay() && !catalogueUnderWay();
}

void MainWindowController::openFirmwareFile(const QString& path) {
    if (!acceptsOpenedFile())
        return;
    VXFirmwareDownload* downloader = downloader_;
    const std::optional<DeviceRecord> device = currentDevice();
    const QString deviceName = device ? device->deviceName : QString();
    using Examination = VXFirmwareDownload::FileExamination;
    const Examination file = downloader->examineFile(path);
    if (!file.error.isEmpty()) {
        showAlert(AlertMessage{tr("The file could not be opened as firmware"), file.error});
        return;
    }
    if (file.productName != deviceName) {
        showAlert(AlertMessage{
            tr("The firmware in this file is for another device"),
            tr("%1 holds firmware for \"%2\"; the connected device is \"%3\". It was not "
               "loaded.")
                .arg(path, file.productName, deviceName)});
        return;
    }
    using Origin = VXFirmwareDownload::FileOrigin;
    Origin origin = Origin::Opened;
    switch (file.signature) {
    case Examination::Signature::NotRequired:
    case Examination::Signature::Valid:
        break;
    case Examination::Signature::Invalid:
        showAlert(AlertMessage{tr("The firmware file's signature does not hold"),
                               tr("%1 was not loaded: %2").arg(path, file.signatureProblem)});
        return;
    case Examination::Signature::Missing: {
        const bool accepted = alerts_->confirm(AlertMessage{
            tr("The firmware file is not signed"),
            tr("The vendor signs its firmware, but %1 has no signature beside it (%2). Nobody "
               "can tell whether it was altered, and altered firmware can leave the device "
               "unusable. Open it only if you trust where it came from.")
                .arg(path, path + QStringLiteral(".minisig"))});
        // The world may have moved on while the question was open.
        if (!accepted || !acceptsOpenedFile() || currentDevice() != device)
            return;
        origin = Origin::OpenedUnsigned;
        break;
    }
    }
    downloader->setExpectedProductName(deviceName);
    // Decoded again from disk: only what passed the checks now is used.
    if (!downloader->useEmbededFirmwareFile(path, origin) || !device || !flashingInputFits(*device)) {
        showAlert(AlertMessage{tr("The file could not be opened as firmware"),
                               tr("%1 changed while it was being opened. It was not loaded.")
                                   .arg(path)});
        return;
    }
    showFirmwareInfo();
    progressText()->setText(tr("File loaded. Press UPDATE to start"));
    updateBtn()->setEnabled(true);
    checkLastFwBtn()->setEnabled(true);
}
