#pragma once

// The controller of the updater's only window. It builds the window from the
// layout "MainWindowController", sets the window's initial state, switches the
// content area between its three panels (help text, firmware details, release
// table), supplies the release table's rows and cells, shows alerts and opens
// the support mail.
//
// It owns the workflow's workers (device detector, catalogue, downloader) and
// the flashing route of the last UPDATE, holds them by their own types and
// follows their typed reports; where the workflow stands is its `phase`
// (MainWindowControllerWorkflow.cpp carries the transition table).

#include "core/AlertPresenter.h"
#include "firmware/FirmwareInfo.h"
#include "firmware/VXFirmwareDownload.h"
#include "firmware/VXFirmwareList.h"
#include "flash/route/FlashOutcome.h"
#include "ui/VXStatusLabel.h"
#include "ui/VXTableDataSource.h"
#include "usb/DeviceLock.h"
#include "usb/DeviceRecord.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

class QFrame;
class QLabel;
class QTextEdit;
class QThread;

class AlertQueue;
class DesktopNotifier;
class DragView;
class FocusFollower;
class FlashRoute;
class SleepInhibitor;
class UiThreadHandOver;
class VXButtonHover;
class VXDeviceDetect;
class VXProgressIndicator;
class VXTableView;
class VXWindow;

namespace Ui {
class MainWindowController;
}

class MainWindowController : public QObject, public VXTableDataSource {
    Q_OBJECT

public:
    // Where the workflow stands. A catalogue check and a release download
    // run beside these; their own workers' phases say whether they do.
    enum class Phase {
        // No compatible device; the help text comes back after a while.
        NoDevice,
        // A device is connected; the firmware decoded for it, if any, is
        // offered.
        DeviceConnected,
        // UPDATE started a flash, and its outcome is not on screen yet.
        // Quitting is refused, the actions do nothing, and a device plugged
        // in meanwhile is taken up once the flash has ended.
        Flashing,
    };

    // Loads the window (hidden) and sets its initial state; showWindow() puts
    // it on screen.
    explicit MainWindowController(QObject* parent = nullptr);
    ~MainWindowController() override;

    VXWindow* window() const { return window_; }
    void showWindow(QObject* sender = nullptr);

    Phase phase() const { return phase_; }
    bool flashInProgress() const { return phase_ == Phase::Flashing; }

    // The workers, owned here.
    VXDeviceDetect* detector() const { return detector_; }
    VXFirmwareList* catalogue() const { return catalogue_; }
    VXFirmwareDownload* downloader() const { return downloader_; }
    // The route of the last UPDATE, kept until the next one; null before.
    std::shared_ptr<FlashRoute> flashRoute() const { return route_; }
    // Makes `route` the flash whose reports the window shows; the reports of
    // the route followed before are no longer shown. UPDATE follows the
    // route it starts.
    void followFlashRoute(std::shared_ptr<FlashRoute> route);
    // Writes `device` with `route`, as UPDATE does once it has checked the
    // firmware: the phase is Flashing until the route's outcome is on screen.
    // Nothing starts while a flash runs, nor without the device's lock: while
    // another process of any user writes the device, or when its lock cannot
    // be had (the device is gone, this user may not open it), an alert says
    // why.
    void startFlash(std::shared_ptr<FlashRoute> route, const DeviceRecord& device);

    // Held while any flash runs.
    SleepInhibitor* sleepInhibitor() const { return sleepInhibitor_; }
    // Tells the desktop how a flash ended while the window is not active.
    DesktopNotifier* desktopNotifier() const { return desktopNotifier_; }

    // True when the file at `path` was modified later than the one at
    // `isMoreRecentThanFileAtPath`; a missing second file counts as older.
    static bool fileAtPath(const QString& path, const QString& isMoreRecentThanFileAtPath);

    // Catalogue rows: each a list of three strings (web name, version, date).
    QVariantList fwList() const { return fwList_; }
    void setFwList(const QVariantList& list) { fwList_ = list; }

    // Window elements.
    VXButtonHover* updateBtn() const;
    VXButtonHover* checkLastFwBtn() const;
    VXButtonHover* contactButton() const;
    VXButtonHover* exitButton() const;
    VXProgressIndicator* mainPI() const;
    // The status texts announce each change of text (VXStatusLabel).
    VXStatusLabel* DeviceStateText() const;
    VXStatusLabel* progressText() const;
    QLabel* sofwareVersionLabel() const;
    QFrame* fwInfo() const;
    QLabel* deviceVersionText() const;
    QLabel* releaseDateText() const;
    QFrame* mainTxtScrollView() const;
    QTextEdit* mainTextView() const;
    QFrame* fwListTableView() const;
    VXTableView* fwTableView() const;
    DragView* dragView() const;

    // Help timer: one-shot, fires showHelpMessage(). Arming stores a new timer
    // without stopping the one stored before; invalidating stops the stored one.
    QTimer* helpTimer() const { return helpTimer_; }
    void armHelpTimer();
    void invalidateHelpTimer();
    int helpDelay() const { return helpDelayMs_; }
    void setHelpDelay(int milliseconds) { helpDelayMs_ = milliseconds; }

    // Content area: after each of these exactly one panel is visible.
    void showHelpMessage();
    static QString helpDocumentPath();
    void showFirmwareInfo();
    // The details panel with `info` (none: cleared).
    void showFirmwareInfo(const std::optional<FirmwareInfo>& info);
    // The details panel's fields only; which panel shows stays as it is.
    void setFirmwareDetails(const std::optional<FirmwareInfo>& info);
    void showTableView();
    // Hides a panel of the content area; the focus inside it is not passed
    // on to the next control but to what the window shows next (FocusFollower).
    void hidePanel(QWidget* panel);
    // Loads the help document into mainTextView (the RTF reader's seam).
    void readHelpDocument(const QString& path);

    // A modal alert with the error's description; returns when dismissed.
    void showAlert(const AlertMessage& error);
    void showAlert(const QString& errorDescription);

    // Support mail. contactUs starts sendMailVornix on a new thread and
    // returns at once; neither touches the controller's state.
    void sendMailVornix() const;
    static void sendEmailWithMail(const QString& mail, const QString& address,
                                  const QString& subject, const QString& body);
    // "mailto:<address>?Subject=<subject>&body=<body>" with spaces as %20.
    static QString mailtoString(const QString& address, const QString& subject,
                                const QString& body);
    static QString supportAddress();
    // Waits until every mail thread started by contactUs has ended.
    void waitForMailThreads();

    // Release table data source: a header row, then one row per catalogue row.
    int numberOfRowsInTableView(VXTableView* table) override;
    QVariant objectValueForTableColumn(VXTableView* table, int column, int row) override;
    std::shared_ptr<VXCell> dataCellForTableColumn(VXTableView* table, int column,
                                                   int row) override;

    static bool fileExists(const QString& path);
    // Scans a hexadecimal number from the start of the text (leading white
    // space skipped, optional 0x) and uses its low 24 bits as RRGGBB; black
    // when nothing scans.
    static QColor colorWithHexColorString(const QString& text);

public slots:
    // Actions of the window's controls; sender is the control.
    void contactUs(QObject* sender = nullptr);
    void quitUpdaterAction(QObject* sender = nullptr);
    void checkLastFirmware(QObject* sender = nullptr);
    void updateFirmware(QObject* sender = nullptr);
    // Sent by a SELECT cell with the release table as sender (its clickedRow).
    void downloadFirmware(QObject* sender);
    // Ctrl+O: asks for a firmware file (FileChooser) and opens it.
    void chooseFirmwareFile(QObject* sender = nullptr);

public:
    // Makes a firmware container the user chose (dropped onto the window or
    // picked with Ctrl+O) the flashing input and shows it, as a download
    // would; the saved copy stays as it is. Ignored (nothing changes) unless
    // acceptsOpenedFile(). A file for another product than the device's, or
    // whose signature does not hold, is refused with an alert; with signing
    // keys set, an unsigned one is used only once the user has confirmed it.
    void openFirmwareFile(const QString& path);
    // A device is connected, and neither a flash, a catalogue check nor a
    // release download waits for its outcome.
    bool acceptsOpenedFile() const;

protected:
    // Drops of a file onto the window.
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // A quit request (Quit button, Ctrl+Q); the application applies its
    // termination rule.
    void terminateRequested(QObject* sender);
    // A flash's outcome is on screen: the termination rule no longer holds
    // a quit back.
    void flashOver();
    // A SELECT press picked a release (the table's clicked row, 1 = first).
    void releaseSelected(int clickedRow);

private:
    struct WorkerGate;

    // The workflow (MainWindowControllerWorkflow.cpp).
    void createWorkers();
    void stopWorkflow();
    void deviceChanged(const std::optional<DeviceRecord>& device);
    void cataloguePhaseChanged(VXFirmwareList::Phase phase);
    void releasesPublished(const QVariantList& rows);
    void downloadPhaseChanged(VXFirmwareDownload::Phase phase);
    void bytesReceived(quint64 bytes);
    void flashRunning(const std::weak_ptr<FlashRoute>& route);
    void flashProgressed(const std::weak_ptr<FlashRoute>& route, double value);
    void flashWritten(const std::weak_ptr<FlashRoute>& route);
    void flashFinished(const std::weak_ptr<FlashRoute>& route, const FlashOutcome& outcome);
    // Runs `effect` on the UI thread while `route` is the one followed: at
    // once when called there, handed over in order from a worker thread.
    void onUiThread(const std::weak_ptr<FlashRoute>& route, std::function<void()> effect);
    bool isFollowed(const std::weak_ptr<FlashRoute>& route) const;
    void connectSequence(const DeviceRecord& device);
    void disconnectSequence();
    void catalogueFallback();
    void downloadFailed();
    void flashEnded();
    void notifyFlashOutcome(const FlashOutcome& outcome);
    void releaseDeviceLock();
    bool loadFirmwareFor(const DeviceRecord& device);
    bool flashingInputFits(const DeviceRecord& device) const;
    bool flashingInputIsFor(const DeviceRecord& device) const;
    // A release download has started and has not come to its outcome yet.
    bool downloadUnderWay() const;
    bool catalogueUnderWay() const;
    std::optional<DeviceRecord> currentDevice() const;
    bool deviceConnected() const;

    void awakeFromNib();
    void setUpFocusFollower();
    void setUpFileOpening();
    void windowDidLoad();

    std::unique_ptr<Ui::MainWindowController> ui_;
    VXWindow* window_ = nullptr;
    QVariantList fwList_;
    QPointer<QTimer> helpTimer_;
    int helpDelayMs_ = 10000;
    QList<QPointer<QThread>> mailThreads_;

    Phase phase_ = Phase::NoDevice;
    VXDeviceDetect* detector_ = nullptr;
    VXFirmwareList* catalogue_ = nullptr;
    VXFirmwareDownload* downloader_ = nullptr;
    std::shared_ptr<FlashRoute> route_;
    AlertQueue* alerts_ = nullptr;
    UiThreadHandOver* handOver_ = nullptr;
    SleepInhibitor* sleepInhibitor_ = nullptr;
    DesktopNotifier* desktopNotifier_ = nullptr;
    FocusFollower* focusFollower_ = nullptr;
    std::shared_ptr<WorkerGate> gate_;
    // Keeps the computer awake from UPDATE until the image is in the device
    // or the flash has failed.
    std::shared_ptr<void> sleepHold_;
    // Keeps the payload file of the last UPDATE on disk while its flash reads
    // it, even if a later download replaces the downloader's flashing input.
    std::shared_ptr<const void> flashInputHold_;
    // The device an UPDATE was started for: a device plugged in while the
    // flash ran is taken up once the flash has its outcome.
    std::optional<DeviceRecord> flashedDevice_;

    // The lock of the device being written, held from UPDATE until the flash
    // has let go of the device, so that no other process of any user (a
    // second updater, vornix-fwtool, a flashing station) writes it at the
    // same time.
    vornix::usb::DeviceLock deviceLock_;
};
