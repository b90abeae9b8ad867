#pragma once

// The controller of the updater's only window. It builds the window from the
// layout "MainWindowController", sets the window's initial state, switches the
// content area between its three panels (help text, firmware details, release
// table), supplies the release table's rows and cells, shows alerts and opens
// the support mail.
//
// The workers (device detector, catalogue, downloader, flashers) are reached
// through their observable properties by name, so the window works with any
// object that publishes them: `devd.currentPluggedDevInfo` (a device record,
// or an invalid QVariant for none), `fwDownloader.lastDownloadedFwInfo`
// ("ProductName", "Version", "Date") and `flasher.status`.

#include "core/AlertPresenter.h"
#include "core/FlashLock.h"
#include "ui/VXTableDataSource.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantList>

#include <deque>
#include <functional>
#include <memory>

class QFrame;
class QLabel;
class QTextEdit;
class QThread;

class DesktopNotifier;
class DragView;
class PropertyObserver;
class SleepInhibitor;
class UiThreadHandOver;
class VXButtonHover;
class VXFirmwareDownload;
class VXFirmwareFlash;
class VXFirmwareList;
class VXHIDUpdater;
class VXProgressIndicator;
class VXTableView;
class VXWindow;

namespace Ui {
class MainWindowController;
}

class MainWindowController : public QObject, public VXTableDataSource {
    Q_OBJECT
    Q_PROPERTY(QObject* devd READ devd WRITE setDevd)
    Q_PROPERTY(QObject* dLister READ dLister WRITE setDLister)
    Q_PROPERTY(QObject* fwDownloader READ fwDownloader WRITE setFwDownloader)
    Q_PROPERTY(QObject* flasher READ flasher WRITE setFlasher)
    Q_PROPERTY(QObject* hidUpdater READ hidUpdater WRITE setHidUpdater)
    Q_PROPERTY(QVariantList fwList READ fwList WRITE setFwList)

public:
    // Loads the window (hidden) and sets its initial state; showWindow() puts
    // it on screen.
    explicit MainWindowController(QObject* parent = nullptr);
    ~MainWindowController() override;

    VXWindow* window() const { return window_; }
    void showWindow(QObject* sender = nullptr);

    // Workers. Not owned here: whoever creates a worker keeps it alive for as
    // long as it is set (the workflow makes them children of the controller).
    QObject* devd() const { return devd_; }
    void setDevd(QObject* detector) { devd_ = detector; }
    QObject* dLister() const { return dLister_; }
    void setDLister(QObject* lister) { dLister_ = lister; }
    QObject* fwDownloader() const { return fwDownloader_; }
    void setFwDownloader(QObject* downloader) { fwDownloader_ = downloader; }
    QObject* flasher() const { return flasher_; }
    void setFlasher(QObject* flasher) { flasher_ = flasher; }
    QObject* hidUpdater() const { return hidUpdater_; }
    void setHidUpdater(QObject* updater) { hidUpdater_ = updater; }
    // The HID updater that UPDATE started, shared with its worker thread.
    std::shared_ptr<VXHIDUpdater> hidUpdaterShared() const { return hidUpdaterOwner_; }

    // True while a flash of either route writes a device: the programmer
    // tool runs (or its failure's reason is still to be read), or the HID
    // updater runs and the window has not yet shown its outcome. Quitting is
    // refused then, and the actions do nothing.
    bool flashInProgress() const;
    // Held while any flash runs.
    SleepInhibitor* sleepInhibitor() const { return sleepInhibitor_; }
    // Tells the desktop how a flash ended while the window is not active.
    DesktopNotifier* desktopNotifier() const { return desktopNotifier_; }

    // The workflow's one observation handler: every change of an observed
    // worker property arrives here, on the thread that made it.
    void observeValueForKeyPath(const QString& keyPath, QObject* object, const QVariant& newValue);
    // Stops observing the HID updater and drops it (a run still going ends
    // on its own thread).
    void cleanHIDUpdater();
    // True when the file at `path` was modified later than the one at
    // `isMoreRecentThanFileAtPath`; a missing second file counts as older.
    static bool fileAtPath(const QString& path, const QString& isMoreRecentThanFileAtPath);
    // The device table's hexadecimal ids: "#" skipped, optional 0x.
    static quint32 intFromHexString(const QString& text);

    // Catalogue rows: each a list of three strings (web name, version, date).
    QVariantList fwList() const { return fwList_; }
    void setFwList(const QVariantList& list) { fwList_ = list; }

    // Window elements.
    VXButtonHover* updateBtn() const;
    VXButtonHover* checkLastFwBtn() const;
    VXButtonHover* contactButton() const;
    VXButtonHover* exitButton() const;
    VXProgressIndicator* mainPI() const;
    QLabel* DeviceStateText() const;
    QLabel* progressText() const;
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
    // The details panel with `info` (empty: cleared).
    void showFirmwareInfo(const QVariantMap& info);
    // The details panel's fields only; which panel shows stays as it is.
    void setFirmwareDetails(const QVariantMap& info);
    void showTableView();
    // Loads the help document into mainTextView (the RTF reader's seam).
    void readHelpDocument(const QString& path);

    // A modal alert with the error's description; returns when dismissed.
    void showAlert(const AlertMessage& error);
    void showAlert(const QString& errorDescription);
    // Shows the alert from the event loop, once the notification that asked
    // for it has returned, and then runs `then`. Queued alerts come one at a
    // time, in the order they were asked for, and wait for an alert that is
    // open.
    void queueAlert(const AlertMessage& error, std::function<void()> then = {});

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
    // A SELECT press picked a release (the table's clicked row, 1 = first).
    void releaseSelected(int clickedRow);

private:
    struct WorkerGate;

    // The workflow (MainWindowControllerWorkflow.cpp).
    void createWorkers();
    void stopWorkflow();
    void deviceDetectChanged(const QString& keyPath, const QVariant& value);
    void firmwareListChanged(VXFirmwareList* lister, const QString& keyPath, const QVariant& value);
    void firmwareDownloadChanged(VXFirmwareDownload* downloader, const QString& keyPath,
                                 const QVariant& value);
    void firmwareFlashChanged(VXFirmwareFlash* flash, const QString& keyPath,
                              const QVariant& value);
    void hidUpdaterChanged(VXHIDUpdater* updater, const QString& keyPath, const QVariant& value);
    void connectSequence(const QVariantMap& record);
    void disconnectSequence();
    void catalogueFallback();
    void downloadFailed();
    // How a flash ended, from the flashing worker's own status: the window's
    // texts are translated and say more than this.
    enum class FlashOutcome { Completed, Failed };
    void flashEnded(FlashOutcome outcome);
    void notifyFlashOutcome(FlashOutcome outcome);
    void releaseFlashLock();
    bool loadFirmwareFor(const QVariantMap& record);
    bool flashingInputFits(const QVariantMap& record) const;
    bool flashingInputIsFor(const QVariantMap& record) const;
    // A release download has started and has not come to its outcome yet.
    bool downloadUnderWay() const;
    QVariantMap currentRecord() const;
    static QString bundledFirmwarePath(const QVariantMap& record);
    static QString savedFirmwarePath(const QVariantMap& record);
    void retireFlasher(VXFirmwareFlash* previous);
    // Alerts published by the catalogue and the downloader.
    void workerAlert(QObject* worker, const QVariant& value);
    bool holdBack(QObject* worker, const QString& keyPath, const QVariant& value);
    void releaseHeldBack(QObject* worker);
    void showQueuedAlerts();

    void awakeFromNib();
    void setUpFileOpening();
    bool catalogueUnderWay() const;
    // A confirmation asked from the user; alerts queued meanwhile wait.
    bool confirmWithUser(const AlertMessage& question);
    void windowDidLoad();
    bool deviceConnected() const;

    std::unique_ptr<Ui::MainWindowController> ui_;
    VXWindow* window_ = nullptr;
    QPointer<QObject> devd_;
    QPointer<QObject> dLister_;
    QPointer<QObject> fwDownloader_;
    QPointer<QObject> flasher_;
    QPointer<QObject> hidUpdater_;
    QVariantList fwList_;
    QPointer<QTimer> helpTimer_;
    int helpDelayMs_ = 10000;
    QList<QPointer<QThread>> mailThreads_;

    PropertyObserver* observer_ = nullptr;
    UiThreadHandOver* handOver_ = nullptr;
    SleepInhibitor* sleepInhibitor_ = nullptr;
    DesktopNotifier* desktopNotifier_ = nullptr;
    std::shared_ptr<WorkerGate> gate_;
    std::shared_ptr<VXHIDUpdater> hidUpdaterOwner_;
    // Keeps the payload file of the last UPDATE on disk while its flash reads
    // it, even if a later download replaces the downloader's flashing input.
    std::shared_ptr<const void> flashInputHold_;
    // The device record an UPDATE was started for: a device plugged in while
    // the flash ran is taken up once the flash has its outcome.
    QVariantMap flashedRecord_;
    // Set at a HID UPDATE, cleared on the UI thread once that run's outcome
    // is on screen; the updater itself reports from its own thread.
    bool hidOutcomePending_ = false;
    // Set when a programmer run failed with a reason to show, cleared once the
    // user has dismissed it; the run's outcome is on screen only then.
    bool flashAlertPending_ = false;

    // Alerts waiting for the event loop, and how many are open now.
    struct QueuedAlert {
        AlertMessage message;
        std::function<void()> then;
    };
    std::deque<QueuedAlert> alertQueue_;
    int alertsOpen_ = 0;
    // Workers whose alert is still to be shown. What such a worker publishes
    // meanwhile waits behind its alert and is handled, in order, once the
    // alert has been dismissed.
    struct HeldNotification {
        QObject* worker;
        QString keyPath;
        QVariant value;
    };
    QList<QObject*> alertPendingFor_;
    QList<HeldNotification> heldBack_;

    // Held from UPDATE until the flash has let go of the device, so that no
    // other process of this user (a second updater, vornix-fwtool) flashes
    // at the same time.
    FlashLock flashLock_;
};
