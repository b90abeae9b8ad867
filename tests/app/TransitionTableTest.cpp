// The workflow controller's transition table (written out at the top of
// src/app/MainWindowControllerWorkflow.cpp, whose row numbers these are), one
// row after another: a worker report delivered to a controller with its real
// workers, and exactly what the window shows afterwards. Every case starts
// from a known
// window (sentinel texts, a half-full bar, both buttons in a given state) and
// names only what the row changes; everything else must stay as it was. Each
// case runs once with both buttons enabled and once with both disabled, so
// that a row that must not touch the buttons cannot pass by accident.

#include "WorkflowFixture.h"

#include "SimHid.h"

#include "firmware/VXFirmwareDownload.h"
#include "firmware/VXFirmwareList.h"
#include "flash/dfu/VXFirmwareFlash.h"
#include "flash/route/HidBootloaderRoute.h"
#include "flash/route/ProgrammerToolRoute.h"
#include "flash/route/VXHIDUpdater.h"
#include "ui/VXButtonHover.h"
#include "ui/VXProgressIndicator.h"
#include "ui/VXTableView.h"
#include "usb/VXDeviceDetect.h"

#include <QCoreApplication>
#include <QMetaEnum>
#include <QLabel>
#include <QTextEdit>

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>

namespace {

const QString kSentinelState = QStringLiteral("sentinel state");
const QString kSentinelProgress = QStringLiteral("sentinel progress");

struct Row {
    const char* name;
    int row; // the table's row number; 0 for reports the table does not follow
    // Delivers the notification (and any preparation it needs).
    std::function<void(class TransitionTable&)> deliver;
    // Turns the sentinel window into the expected one.
    std::function<void(WindowState&)> expect;
};

class TransitionTable : public WorkflowFixture {
public:
    void SetUp() override {
        WorkflowFixture::SetUp();
        createController();
    }

    // The window every case starts from. The device is connected (so that the
    // help timer never matters), the details panel shows the shipped file.
    void arrange(bool buttons) {
        plug(hidRecord());
        buttons_ = buttons;
        sentinels();
    }

    void sentinels() {
        controller_->DeviceStateText()->setText(kSentinelState);
        controller_->progressText()->setText(kSentinelProgress);
        controller_->mainPI()->setMaxValue(1000);
        controller_->mainPI()->setDoubleValue(40);
        controller_->updateBtn()->setEnabled(buttons_);
        controller_->checkLastFwBtn()->setEnabled(buttons_);
        alerts_.alerts.clear();
    }

    // A flasher of the programmer route whose reports the controller
    // follows. It is never started: the rows only publish its states.
    VXFirmwareFlash& flasher() {
        if (!programmerRoute_)
            programmerRoute_ = std::make_shared<ProgrammerToolRoute>(
                new VXFirmwareFlash(QUrl(), QStringLiteral("x128a4u")));
        controller_->followFlashRoute(programmerRoute_);
        return programmerRoute_->flash();
    }

    // The controller's HID route, made by a real UPDATE against a simulated
    // bus without the device (it ends at once as "FlashNOK").
    VXHIDUpdater& hidUpdater() {
        if (!hidRoute_) {
            vornix::simhid::reset();
            vornix::simhid::setFault({vornix::simhid::FaultKind::NoDevice});
            controller_->updateFirmware();
            hidRoute_ = std::dynamic_pointer_cast<HidBootloaderRoute>(controller_->flashRoute());
            EXPECT_TRUE(hidRoute_);
            EXPECT_TRUE(waitFor([&] {
                return hidRoute_->updater()->status() == QLatin1String("FlashNOK") &&
                       controller_->progressText()->text() == QLatin1String("Error during update");
            }));
        }
        return *hidRoute_->updater();
    }

    // A HID report is made on a thread of its own, as the updater's are; the
    // window effects follow once the UI thread has run what was handed over.
    void fromWorkerThread(const std::function<void(VXHIDUpdater&)>& report) {
        VXHIDUpdater& updater = hidUpdater();
        controller_->followFlashRoute(hidRoute_);
        std::atomic<bool> returned{false};
        std::thread worker([&] {
            report(updater);
            returned = true;
        });
        // The UI thread keeps serving its queue: the worker may wait for it.
        EXPECT_TRUE(waitFor([&] { return returned.load(); }));
        worker.join();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    std::shared_ptr<ProgrammerToolRoute> programmerRoute_;
    std::shared_ptr<HidBootloaderRoute> hidRoute_;
    bool buttons_ = false;
};

QVariantList catalogueRows(int count) {
    QVariantList rows;
    for (int i = 0; i < count; ++i)
        rows << QVariant(QStringList{"VornixPad", QStringLiteral("1.%1.0").arg(i), "2026/12/01"});
    return rows;
}

void kept(WindowState&) {}

// Every value of a worker's phase enum but those listed: the rows that must
// change nothing, kept complete when the enum grows.
template <typename Enum>
std::vector<Enum> everyValueBut(std::initializer_list<Enum> handled) {
    const QMetaEnum meta = QMetaEnum::fromType<Enum>();
    std::vector<Enum> others;
    for (int i = 0; i < meta.keyCount(); ++i) {
        const auto value = static_cast<Enum>(meta.value(i));
        if (std::find(handled.begin(), handled.end(), value) == handled.end())
            others.push_back(value);
    }
    return others;
}

const QString kCompleted = QStringLiteral("Firmware update completed");
const QString kError = QStringLiteral("Error during update");
const QString kUpdating = QStringLiteral("Updating: Do not unplug the Vornix device");

std::vector<Row> rows() {
    std::vector<Row> r;
    // The detector's reports: the device record (the workflow table's rows 1 and 2).
    r.push_back({"connect", 1, [](TransitionTable& t) { t.plug(t.dfuRecord()); },
                 [](WindowState& s) {
                     s.deviceState = "Connected";
                     s.progress = "Press UPDATE to start";
                     s.updateEnabled = s.checkEnabled = true;
                     s.panels = QStringList{"details"};
                     s.firmwareLine = "Vornix Synth V1.0.0";
                     s.releaseDate = "1/12/2026";
                 }});
    r.push_back({"connect, shipped file corrupted", 1,
                 [](TransitionTable& t) {
                     QByteArray broken = synthContainer("1.0.0");
                     broken[10] = char(broken[10] ^ 0x01);
                     t.writeShipped("VornixSynth.fir", broken);
                     t.plug(t.dfuRecord());
                 },
                 [](WindowState& s) {
                     s.deviceState = "Connected";
                     s.progress = "Embedded file is corrupted or missing";
                     s.checkEnabled = true;
                     // Nothing of the previous device stays flashable or shown.
                     s.updateEnabled = false;
                     s.panels = QStringList{"details"};
                     s.firmwareLine.clear();
                     s.releaseDate.clear();
                 }});
    r.push_back({"disconnect", 2, [](TransitionTable& t) { t.unplug(); },
                 [](WindowState& s) {
                     s.deviceState = "No device connected";
                     s.updateEnabled = s.checkEnabled = false;
                 }});
    r.push_back({"disconnect again", 2,
                 [](TransitionTable& t) {
                     t.unplug();
                     t.unplug();
                 },
                 [](WindowState& s) {
                     s.deviceState = "No device connected";
                     s.updateEnabled = s.checkEnabled = false;
                 }});
    // The catalogue's reports (the workflow table's rows 3 to 5).
    r.push_back({"catalogue rows", 3,
                 [](TransitionTable& t) { t.lister()->setProductFirmwareList(catalogueRows(3)); },
                 [](WindowState& s) { s.panels = QStringList{"table"}; }});
    // Nothing to select: checking again and the firmware loaded stay open.
    r.push_back({"catalogue without rows", 3,
                 [](TransitionTable& t) { t.lister()->setProductFirmwareList(QVariantList()); },
                 [](WindowState& s) {
                     s.panels = QStringList{"table"};
                     s.updateEnabled = s.checkEnabled = true;
                 }});
    using CataloguePhase = VXFirmwareList::Phase;
    using DownloadPhase = VXFirmwareDownload::Phase;
    using FlashStatus = VXFirmwareFlash::Status;
    using Operation = VXFirmwareFlash::Operation;
    using LaunchPhase = VXFirmwareFlash::LaunchPhase;
    using HidStatus = VXHIDUpdater::Status;
    r.push_back({"catalogue failed", 4,
                 [](TransitionTable& t) { t.lister()->setPhase(CataloguePhase::Failed); },
                 [](WindowState& s) {
                     s.progress = "Download Failed - Using embedded firmware file";
                     s.updateEnabled = s.checkEnabled = true;
                 }});
    r.push_back({"catalogue failed, shipped file missing", 4,
                 [](TransitionTable& t) {
                     t.writeShipped("VornixPad.fir", {});
                     t.lister()->setPhase(CataloguePhase::Failed);
                 },
                 [](WindowState& s) {
                     s.progress = "Embedded file is corrupted or missing";
                     s.checkEnabled = true;
                 }});
    r.push_back({"catalogue failed after unplug", 4,
                 [](TransitionTable& t) {
                     t.unplug();
                     t.sentinels(); // what the unplug changed is not this row's
                     t.lister()->setPhase(CataloguePhase::Failed);
                 },
                 kept});
    for (const CataloguePhase phase : everyValueBut<CataloguePhase>({CataloguePhase::Failed}))
        r.push_back({VXFirmwareList::stateName(phase).data(), 5,
                     [phase](TransitionTable& t) { t.lister()->setPhase(phase); }, kept});
    // The downloader's reports (the workflow table's rows 6 to 10).
    r.push_back({"download finished", 6,
                 [](TransitionTable& t) {
                     t.controller_->showTableView();
                     t.downloader()->setPhase(DownloadPhase::Downloaded);
                 },
                 [](WindowState& s) {
                     s.deviceState = "Connected";
                     s.progress = "Download Finished. Press UPDATE to start";
                     s.updateEnabled = s.checkEnabled = true;
                     s.panels = QStringList{"details"}; // the bar keeps its value
                 }});
    r.push_back({"downloading", 7,
                 [](TransitionTable& t) {
                     t.downloader()->setExpectedBytes(2048);
                     t.downloader()->setPhase(DownloadPhase::Downloading);
                 },
                 [](WindowState& s) {
                     s.deviceState = "Downloading...";
                     s.barMax = 2048;
                     s.bar = 0;
                 }});
    r.push_back({"downloading, length unknown", 7,
                 [](TransitionTable& t) {
                     t.downloader()->setExpectedBytes(std::numeric_limits<quint64>::max());
                     t.downloader()->setPhase(DownloadPhase::Downloading);
                 },
                 [](WindowState& s) {
                     s.deviceState = "Downloading...";
                     s.barMax = 18446744073709551615.0;
                     s.bar = 0;
                 }});
    // A failed release download gives the window back: the device's own
    // firmware decoded anew, both buttons on.
    for (const DownloadPhase phase :
         {DownloadPhase::ConnectionFailed, DownloadPhase::DownloadCorrupted})
        r.push_back({VXFirmwareDownload::stateName(phase).data(), 8,
                     [phase](TransitionTable& t) { t.downloader()->setPhase(phase); },
                     [](WindowState& s) {
                         s.deviceState = "Connected";
                         s.progress = "Download Failed - Press UPDATE to write the firmware shown";
                         s.updateEnabled = s.checkEnabled = true;
                         s.panels = QStringList{"details"};
                     }});
    r.push_back({"download failed after unplug", 8,
                 [](TransitionTable& t) {
                     t.unplug();
                     t.sentinels();
                     t.downloader()->setPhase(DownloadPhase::ConnectionFailed);
                 },
                 kept});
    r.push_back({"download finished after unplug", 6,
                 [](TransitionTable& t) {
                     t.unplug();
                     t.sentinels();
                     t.downloader()->setPhase(DownloadPhase::Downloaded);
                 },
                 kept});
    for (const DownloadPhase phase :
         everyValueBut<DownloadPhase>({DownloadPhase::Downloaded, DownloadPhase::Downloading,
                                       DownloadPhase::ConnectionFailed,
                                       DownloadPhase::DownloadCorrupted}))
        r.push_back({VXFirmwareDownload::stateName(phase).data(), 9,
                     [phase](TransitionTable& t) { t.downloader()->setPhase(phase); }, kept});
    r.push_back({"bytes received", 10,
                 [](TransitionTable& t) { t.downloader()->setReceivedBytes(700); },
                 [](WindowState& s) { s.bar = 700; }});
    r.push_back({"bytes received, fewer than shown", 10,
                 [](TransitionTable& t) { t.downloader()->setReceivedBytes(12); },
                 [](WindowState& s) { s.bar = 12; }});
    // The flash route's reports on the programmer tools' route (rows 12 to 18).
    const auto progress = [](Operation operation, double p) {
        return [operation, p](TransitionTable& t) {
            t.flasher().setLastOperation(operation);
            t.flasher().setProgress(p);
        };
    };
    r.push_back({"writing, more", 12, progress(Operation::Writing, 45),
                 [](WindowState& s) { s.bar = 45; }});
    r.push_back({"writing, same", 12, progress(Operation::Writing, 40),
                 [](WindowState& s) { s.bar = 40; }});
    r.push_back({"writing, less", 12, progress(Operation::Writing, 30), kept});
    r.push_back({"reading", 12, progress(Operation::Reading, 45), kept});
    r.push_back({"no operation", 12, progress(Operation::None, 45), kept});
    r.push_back({"last operation", 18,
                 [](TransitionTable& t) {
                     t.flasher().setLastOperation(Operation::Writing);
                 },
                 kept});
    const auto flashStatus = [](FlashStatus status) {
        return [status](TransitionTable& t) { t.flasher().setStatus(status); };
    };
    r.push_back({"flash running", 13, flashStatus(FlashStatus::Running),
                 [](WindowState& s) { s.progress = kUpdating; }});
    // A flash's end opens the way forward again: CHECK LATEST FIRMWARE comes
    // back on (UPDATE stays off until firmware is loaded anew). A written
    // image ends with the launch step.
    r.push_back({"flash ok", 14, flashStatus(FlashStatus::FlashOK), [](WindowState& s) {
                     s.bar = 50;
                     s.progress = kCompleted;
                 }});
    const auto launchState = [](LaunchPhase phase) {
        return [phase](TransitionTable& t) { t.flasher().setLaunchPhase(phase); };
    };
    for (const LaunchPhase phase : {LaunchPhase::Launched, LaunchPhase::LaunchSkipped})
        r.push_back({VXFirmwareFlash::launchStateName(phase).data(), 15, launchState(phase),
                     [](WindowState& s) { s.checkEnabled = true; }});
    r.push_back({"LaunchFailed", 16, launchState(LaunchPhase::LaunchFailed), [](WindowState& s) {
                     s.progress = "Firmware written, but the device could not be started. Unplug "
                                  "it and plug it in again.";
                     s.checkEnabled = true;
                 }});
    for (const LaunchPhase phase : {LaunchPhase::NotStarted, LaunchPhase::Launching})
        r.push_back({VXFirmwareFlash::launchStateName(phase).data(), 18, launchState(phase), kept});
    r.push_back({"flash failed", 17, flashStatus(FlashStatus::FlashNOK), [](WindowState& s) {
                     s.bar = 0;
                     s.progress = kError;
                     s.checkEnabled = true;
                 }});
    r.push_back({"flash failed on a device closed to the user", 17,
                 [](TransitionTable& t) {
                     t.flasher().setAccessProblem(QStringLiteral("may not open it"));
                     t.flasher().setStatus(FlashStatus::FlashNOK);
                     // The alert comes from the event loop; the run ends with it.
                     EXPECT_TRUE(t.waitFor([&t] { return !t.alerts_.alerts.isEmpty(); }));
                 },
                 [](WindowState& s) {
                     s.bar = 0;
                     s.progress = kError;
                     s.alerts = 1;
                     s.checkEnabled = true;
                 }});
    for (const FlashStatus status :
         everyValueBut<FlashStatus>({FlashStatus::Running, FlashStatus::FlashOK,
                                     FlashStatus::FlashNOK}))
        r.push_back({VXFirmwareFlash::statusName(status).data(), 18, flashStatus(status), kept});
    // The same reports on the HID route, from its own thread (rows 12 to 18).
    r.push_back({"hid progress, more", 12,
                 [](TransitionTable& t) {
                     t.fromWorkerThread([](VXHIDUpdater& u) { u.setWrite_progress(41.5); });
                 },
                 [](WindowState& s) { s.bar = 41.5; }});
    r.push_back({"hid progress, less", 12,
                 [](TransitionTable& t) {
                     t.fromWorkerThread([](VXHIDUpdater& u) { u.setWrite_progress(39.0); });
                 },
                 kept});
    r.push_back(
        {"hid running", 13,
         [](TransitionTable& t) {
             t.fromWorkerThread([](VXHIDUpdater& u) { u.setStatus(HidStatus::Running); });
         },
         [](WindowState& s) { s.progress = kUpdating; }});
    r.push_back(
        {"hid ok", 15,
         [](TransitionTable& t) {
             t.fromWorkerThread([](VXHIDUpdater& u) { u.setStatus(HidStatus::FlashOK); });
         },
         [](WindowState& s) {
             s.bar = 100;
             s.progress = kCompleted;
             s.checkEnabled = true;
         }});
    r.push_back({"hid failed with an error", 17,
                 [](TransitionTable& t) {
                     t.hidUpdater().setError(
                         QVariant::fromValue(VXError::make(14, "Problem updating the firmware")));
                     t.fromWorkerThread([](VXHIDUpdater& u) { u.setStatus(HidStatus::FlashNOK); });
                 },
                 [](WindowState& s) {
                     s.bar = 0;
                     s.progress = kError;
                     s.alerts = 1;
                     s.checkEnabled = true;
                 }});
    r.push_back({"hid failed without an error", 17,
                 [](TransitionTable& t) {
                     t.hidUpdater().setError(QVariant());
                     t.fromWorkerThread([](VXHIDUpdater& u) { u.setStatus(HidStatus::FlashNOK); });
                 },
                 [](WindowState& s) {
                     s.bar = 0;
                     s.progress = kError;
                     s.checkEnabled = true;
                 }});
    for (const HidStatus status :
         everyValueBut<HidStatus>({HidStatus::Running, HidStatus::FlashOK, HidStatus::FlashNOK}))
        r.push_back({VXHIDUpdater::statusName(status).data(), 18,
                     [status](TransitionTable& t) {
                         t.fromWorkerThread([status](VXHIDUpdater& u) { u.setStatus(status); });
                     },
                     kept});
    // Reports the table does not follow.
    r.push_back({"a flash route not followed", 0,
                 [](TransitionTable&) {
                     ProgrammerToolRoute stranger(new VXFirmwareFlash(QUrl(), QString()));
                     stranger.flash().setStatus(FlashStatus::Running);
                     stranger.flash().setStatus(FlashStatus::FlashOK);
                     stranger.flash().setLaunchPhase(LaunchPhase::Launched);
                 },
                 kept});
    r.push_back({"other key of the downloader", 0,
                 [](TransitionTable& t) { t.downloader()->setExpectedBytes(5); }, kept});
    return r;
}

TEST_F(TransitionTable, EveryRowDoesExactlyWhatItSays) {
    plug(hidRecord());
    hidUpdater(); // the HID route of the flash rows, made before any row
    for (const Row& row : rows()) {
        for (const bool buttons : {true, false}) {
            SCOPED_TRACE(testing::Message() << "row " << row.row << " (" << row.name
                                            << "), buttons " << (buttons ? "on" : "off"));
            writeShipped("VornixPad.fir", padContainer("1.0.0"));
            writeShipped("VornixSynth.fir", synthContainer("1.0.0"));
            arrange(buttons);
            WindowState expected = state();
            row.expect(expected);
            row.deliver(*this);
            EXPECT_EQ(state(), expected);
        }
    }
}

TEST_F(TransitionTable, CatalogueRowsFillTheTableBehindAHeaderRow) {
    for (const int count : {0, 1, 3}) {
        lister()->setProductFirmwareList(catalogueRows(count));
        EXPECT_EQ(controller_->fwList(), catalogueRows(count));
        EXPECT_EQ(controller_->fwTableView()->numberOfRows(), count + 1);
    }
}

TEST_F(TransitionTable, ConnectCancelsTheHelpTimerAndDisconnectArmsANewOne) {
    plug(hidRecord());
    EXPECT_EQ(controller_->helpTimer(), nullptr);
    EXPECT_TRUE(controller_->mainTextView()->toPlainText().isEmpty());
    unplug();
    QTimer* first = controller_->helpTimer();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isActive());
    EXPECT_EQ(first->interval(), 10000);
    // A second clear arms one more; the earlier one is not cancelled.
    unplug();
    EXPECT_NE(controller_->helpTimer(), first);
    EXPECT_TRUE(first->isActive());
}

TEST_F(TransitionTable, TheHidFailureAlertComesBeforeTheErrorText) {
    plug(hidRecord());
    VXHIDUpdater& updater = hidUpdater(); // its run failed: no device
    ASSERT_EQ(alerts_.alerts.size(), 1);
    EXPECT_EQ(alerts_.alerts[0].text, "Unable to find target device.");
    EXPECT_NE(alerts_.progressAtAlert[0], kError);
    EXPECT_EQ(controller_->progressText()->text(), kError);
    EXPECT_EQ(updater.status(), "FlashNOK");
}

} // namespace
