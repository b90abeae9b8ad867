// The whole workflow with the real workers: the scripted local HTTP server as
// the firmware server, the simulated HID bootloader behind hidapi, stand-in
// programmer tools, and device records published on the detector. The test
// binary runs under umockdev, so the detector sees a simulated (empty or
// prepared) USB bus instead of the machine's.

#include "WorkflowFixture.h"

#include "../firmware/FirmwareTestFixtures.h"

#include "../usb/DeviceLockHolder.h"
#include "../usb/MockUsbBus.h"
#include "ScopedEnvironmentVariable.h"
#include "SimHid.h"

#include "PropertyObserver.h"
#include "app/AppDelegate.h"
#include "app/SleepInhibitor.h"
#include "firmware/VXFirmwareDownload.h"
#include "firmware/VXFirmwareList.h"
#include "flash/dfu/VXFirmwareFlash.h"
#include "flash/hid/HidFlashRun.h"
#include "flash/route/VXHIDUpdater.h"
#include "ui/VXButtonCell.h"
#include "ui/VXButtonHover.h"
#include "ui/VXProgressIndicator.h"
#include "ui/VXStatusLabel.h"
#include "ui/VXTableView.h"
#include "ui/VXWindow.h"
#include "usb/DeviceLock.h"
#include "usb/VXDeviceDetect.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>
#include <QTextEdit>

#include <thread>

namespace sim = vornix::simhid;

namespace {

const QString kCompleted = QStringLiteral("Firmware update completed");
const QString kError = QStringLiteral("Error during update");

QByteArray catalogue() {
    return "Product,Version,Date\n"
           "VornixSynth,1.1.0,2026/12/15\n"
           "VornixPad,1.1.0,2026/12/15\n"
           "VornixPad,1.2.0,2027/01/20\n";
}

void setModified(const QString& path, const QDateTime& when) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

class Workflow : public WorkflowFixture {
public:
    void showWindow() {
        controller_->showWindow();
        controller_->window()->resize(720, 520);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(controller_->window()));
    }
};

// ---- start-up and connect ---------------------------------------------------

TEST_F(Workflow, ADevicePluggedInBeforeStartConnectsDuringStartUp) {
    MockUsbBus bus; // before any udev monitor exists
    MockUsbDevice pad;
    bus.plug(pad);
    createController();
    // The connect ran inside construction, after the help timer was armed,
    // and cancelled it: no help text, now or later.
    EXPECT_EQ(controller_->helpTimer(), nullptr);
    EXPECT_EQ(controller_->DeviceStateText()->text(), "Connected");
    EXPECT_EQ(controller_->progressText()->text(), "Press UPDATE to start");
    EXPECT_EQ(state().panels, QStringList{"details"});
    EXPECT_TRUE(controller_->mainTextView()->toPlainText().isEmpty());
    const std::optional<DeviceRecord> device = detector()->pluggedDevice();
    ASSERT_TRUE(device);
    EXPECT_EQ(device->deviceName, "Vornix Pad");
    EXPECT_EQ(device->busNumber, 1);
    EXPECT_EQ(device->devAddress, 5);
}

TEST_F(Workflow, WithoutADeviceTheWindowWaitsAndShowsHelpLater) {
    createController();
    ASSERT_NE(controller_->helpTimer(), nullptr);
    EXPECT_TRUE(controller_->helpTimer()->isActive());
    EXPECT_EQ(state().panels, QStringList{"help"});
    EXPECT_FALSE(controller_->updateBtn()->isEnabled());
    EXPECT_EQ(controller_->progressText()->text(), "");
}

// Which firmware a connect loads: the shipped file, or the saved copy of the
// last download when that is strictly newer.
TEST_F(Workflow, ConnectLoadsTheShippedFileOrAStrictlyNewerSavedCopy) {
    struct Case {
        const char* name;
        QByteArray shipped;   // empty: no shipped file
        QByteArray saved;     // empty: no saved copy
        int savedAgeSeconds;  // saved copy's time relative to the shipped file's
        const char* firmware; // the details line afterwards
        const char* progress;
        bool updateEnabled;
    };
    QByteArray corrupted = padContainer("1.0.0");
    corrupted[corrupted.size() - 1] = char(corrupted[corrupted.size() - 1] ^ 0x40);
    QByteArray corruptedSaved = padContainer("1.2.0", 20);
    corruptedSaved[10] = char(corruptedSaved[10] ^ 0x01);
    const Case cases[] = {
        {"shipped only",
         padContainer("1.0.0"),
         {},
         0,
         "Vornix Pad V1.0.0",
         "Press UPDATE to start",
         true},
        {"saved copy newer", padContainer("1.0.0"), padContainer("1.2.0", 20), 60,
         "Vornix Pad V1.2.0", "Press UPDATE to start", true},
        {"saved copy equally old", padContainer("1.0.0"), padContainer("1.2.0", 20), 0,
         "Vornix Pad V1.0.0", "Press UPDATE to start", true},
        {"saved copy older", padContainer("1.0.0"), padContainer("1.2.0", 20), -60,
         "Vornix Pad V1.0.0", "Press UPDATE to start", true},
        {"saved copy only",
         {},
         padContainer("1.2.0", 20),
         0,
         "Vornix Pad V1.2.0",
         "Press UPDATE to start",
         true},
        // A damaged saved copy must not hide the good shipped file.
        {"saved copy newer but damaged", padContainer("1.0.0"), corruptedSaved, 60,
         "Vornix Pad V1.0.0", "Press UPDATE to start", true},
        {"shipped file corrupted",
         corrupted,
         {},
         0,
         "",
         "Embedded file is corrupted or missing",
         false},
        {"nothing at all", {}, {}, 0, "", "Embedded file is corrupted or missing", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller_.reset();
        QDir(QDir::homePath() + "/.vornix-updater-files").removeRecursively();
        writeShipped("VornixPad.fir", c.shipped);
        const QDateTime shippedTime = QDateTime::currentDateTime().addDays(-1);
        if (!c.shipped.isEmpty())
            setModified(resource("VornixPad.fir"), shippedTime);
        if (!c.saved.isEmpty()) {
            writeFile(savedCopyPath("Vornix Pad"), c.saved);
            setModified(savedCopyPath("Vornix Pad"), shippedTime.addSecs(c.savedAgeSeconds));
        }
        createController();
        plug(hidRecord());
        const WindowState s = state();
        EXPECT_EQ(s.deviceState, "Connected");
        EXPECT_EQ(s.firmwareLine, c.firmware);
        EXPECT_EQ(s.progress, c.progress);
        EXPECT_EQ(s.updateEnabled, c.updateEnabled);
        EXPECT_TRUE(s.checkEnabled);
        EXPECT_EQ(s.panels, QStringList{"details"});
    }
    EXPECT_TRUE(AppDelegate::globalLogString().contains(
        QStringLiteral("Saved firmware copy %1 could not be decoded; using the shipped file %2")
            .arg(savedCopyPath("Vornix Pad"), resource("VornixPad.fir"))));
}

// ---- catalogue and download -------------------------------------------------

TEST_F(Workflow, SelectingAReleaseDownloadsItAndOffersItForUpdate) {
    const QByteArray release = padContainer("1.2.0", 20);
    server_.setResponse("/Firmware/FirmwareLists.txt", ScriptedResponse::ok(catalogue()));
    ScriptedResponse paced = ScriptedResponse::ok(release);
    paced.chunkSize = 1024;
    paced.chunkIntervalMs = 5;
    server_.setResponse("/Firmware/VornixPad_1.2.0.fir", paced);
    createController();
    showWindow();
    plug(hidRecord());

    // What a screen reader was told last by a status text: its latest
    // `count` announcements, oldest first.
    const auto lastHeard = [](const VXStatusLabel* label, qsizetype count) {
        QStringList names;
        for (QAccessibleInterface* announcement : label->announcements())
            names << announcement->text(QAccessible::Name);
        return names.mid(std::max<qsizetype>(0, names.size() - count));
    };

    controller_->checkLastFirmware();
    EXPECT_FALSE(controller_->updateBtn()->isEnabled());
    EXPECT_FALSE(controller_->checkLastFwBtn()->isEnabled());
    ASSERT_TRUE(waitFor([&] { return state().panels == QStringList{"table"}; }));
    EXPECT_EQ(controller_->fwTableView()->numberOfRows(), 3); // header and two releases
    EXPECT_FALSE(controller_->updateBtn()->isEnabled());
    // The check is heard starting and finding the releases, which no text shows.
    EXPECT_EQ(lastHeard(controller_->progressText(), 2),
              (QStringList{"Checking for the latest firmware...", "Releases found: 2"}));

    QList<double> barMaxima;
    QStringList deviceStates;
    QObject::connect(downloader(), &VXFirmwareDownload::dlstateChanged, controller_.get(), [&] {
        deviceStates << controller_->DeviceStateText()->text();
        barMaxima << controller_->mainPI()->maxValue();
    });
    pressSelect(controller_->fwTableView(), 2); // the second release: 1.2.0
    EXPECT_TRUE(state().panels.isEmpty());
    ASSERT_TRUE(waitFor([&] { return downloader()->dlstate() == "Firmware Downloaded"; }));

    EXPECT_TRUE(deviceStates.contains("Downloading..."));
    EXPECT_TRUE(barMaxima.contains(double(release.size())));
    EXPECT_EQ(lastHeard(controller_->DeviceStateText(), 2),
              (QStringList{"Downloading...", "Connected"}));
    EXPECT_EQ(lastHeard(controller_->progressText(), 1),
              QStringList{"Download Finished. Press UPDATE to start"});
    const WindowState s = state();
    EXPECT_EQ(s.deviceState, "Connected");
    EXPECT_EQ(s.progress, "Download Finished. Press UPDATE to start");
    EXPECT_EQ(s.firmwareLine, "Vornix Pad V1.2.0");
    EXPECT_EQ(s.releaseDate, "20/12/2026");
    EXPECT_EQ(s.bar, double(release.size()));
    EXPECT_TRUE(s.updateEnabled);
    EXPECT_TRUE(s.checkEnabled);
    EXPECT_EQ(s.panels, QStringList{"details"});
    EXPECT_EQ(server_.requestedTargets().last(), "/Firmware/VornixPad_1.2.0.fir");
    EXPECT_TRUE(QFile::exists(savedCopyPath("Vornix Pad")));
    // Without signing keys in Info.json no signature is asked for or kept.
    for (const QByteArray& target : server_.requestedTargets())
        EXPECT_FALSE(target.endsWith(".minisig")) << target.toStdString();
    EXPECT_FALSE(QFile::exists(savedCopyPath("Vornix Pad") + ".minisig"));
}

TEST_F(Workflow, ReleaseNamesFromTheCatalogueCannotLeaveTheFirmwareDirectory) {
    server_.setResponse("/Firmware/FirmwareLists.txt",
                        ScriptedResponse::ok("Product,Version,Date\n"
                                             "VornixPad,../../admin?x=1#,2027/01/20\n"));
    createController();
    showWindow();
    plug(hidRecord());
    controller_->checkLastFirmware();
    ASSERT_TRUE(waitFor([&] { return state().panels == QStringList{"table"}; }));
    pressSelect(controller_->fwTableView(), 1);
    ASSERT_TRUE(waitFor([&] { return server_.requestedTargets().size() == 2; }));
    EXPECT_TRUE(server_.requestedTargets().last().startsWith("/Firmware/VornixPad_"));
    EXPECT_FALSE(server_.requestedTargets().last().contains('?'));
    EXPECT_FALSE(server_.requestedTargets().last().contains("/admin"));
}

TEST_F(Workflow, ACatalogueFailureFallsBackToTheShippedFile) {
    ScriptedResponse broken = ScriptedResponse::ok(catalogue());
    broken.resetAfter = 5;
    server_.setResponse("/Firmware/FirmwareLists.txt", broken);
    // A saved copy newer than the shipped file: the fallback still takes the
    // shipped one.
    writeFile(savedCopyPath("Vornix Pad"), padContainer("1.2.0", 20));
    setModified(resource("VornixPad.fir"), QDateTime::currentDateTime().addDays(-1));
    createController();
    plug(hidRecord());
    ASSERT_EQ(state().firmwareLine, "Vornix Pad V1.2.0");

    controller_->checkLastFirmware();
    ASSERT_TRUE(waitFor([&] { return lister()->state() == "Failed"; }));
    ASSERT_TRUE(waitFor([&] { return alerts_.alerts.size() == 1; }));
    const WindowState s = state();
    EXPECT_EQ(s.progress, "Download Failed - Using embedded firmware file");
    EXPECT_TRUE(s.updateEnabled);
    EXPECT_TRUE(s.checkEnabled);
    EXPECT_EQ(s.panels, QStringList{"details"}); // the panel stays where it was
    // but says what UPDATE now writes: the shipped file, not the saved copy.
    EXPECT_EQ(s.firmwareLine, "Vornix Pad V1.0.0");
    // The flashing input is the shipped file again.
    EXPECT_EQ(downloader()->lastDownloadedFwInfo().toMap().value("Version"), "1.0.0");
    EXPECT_EQ(s.alerts, 1); // the catalogue worker's own alert
}

// While a release downloads, UPDATE is off and does nothing, also when the
// table was left on screen from an earlier check whose successor failed (the
// fallback turned UPDATE on): the flash would write what the download is
// about to replace, and the download's outcome would never reach the window.
TEST_F(Workflow, UpdateWaitsForTheOutcomeOfARelease) {
    sim::reset(vornixPad());
    server_.setResponse("/Firmware/FirmwareLists.txt", ScriptedResponse::ok(catalogue()));
    ScriptedResponse held = ScriptedResponse::ok(padContainer("1.2.0", 20));
    held.holdAfter = 100;
    server_.setResponse("/Firmware/VornixPad_1.2.0.fir", held);
    createController();
    showWindow();
    plug(hidRecord());
    controller_->checkLastFirmware();
    ASSERT_TRUE(waitFor([&] { return state().panels == QStringList{"table"}; }));
    server_.setResponse("/Firmware/FirmwareLists.txt", ScriptedResponse{404, "Not Found"});
    controller_->checkLastFirmware();
    ASSERT_TRUE(waitFor([&] { return lister()->state() == "Failed"; }));
    ASSERT_TRUE(controller_->updateBtn()->isEnabled());
    ASSERT_EQ(state().panels, QStringList{"table"});

    pressSelect(controller_->fwTableView(), 2);
    EXPECT_FALSE(controller_->updateBtn()->isEnabled());
    ASSERT_TRUE(waitFor([&] { return downloader()->dlstate() == "Downloading"; }));
    controller_->updateFirmware();
    EXPECT_EQ(hidUpdater(), nullptr);
    EXPECT_EQ(programmerFlash(), nullptr);
    EXPECT_FALSE(controller_->flashInProgress());

    server_.release();
    ASSERT_TRUE(waitFor([&] { return downloader()->dlstate() == "Firmware Downloaded"; }));
    const WindowState s = state();
    EXPECT_EQ(s.deviceState, "Connected");
    EXPECT_EQ(s.progress, "Download Finished. Press UPDATE to start");
    EXPECT_EQ(s.firmwareLine, "Vornix Pad V1.2.0");
    EXPECT_TRUE(s.updateEnabled);
}

// A catalogue failure that arrives while a release downloads (a second check
// from a stale click) leaves the download alone: decoding the shipped file
// then would overwrite the downloader's state, so the window would wait for
// nothing and offer UPDATE in the middle of the download.
TEST_F(Workflow, ACatalogueFailureDuringADownloadLeavesItAlone) {
    server_.setResponse("/Firmware/FirmwareLists.txt", ScriptedResponse::ok(catalogue()));
    ScriptedResponse silent = ScriptedResponse::ok(padContainer("1.2.0", 20));
    silent.holdHead = true;
    server_.setResponse("/Firmware/VornixPad_1.2.0.fir", silent);
    createController();
    showWindow();
    plug(hidRecord());
    controller_->checkLastFirmware();
    ASSERT_TRUE(waitFor([&] { return state().panels == QStringList{"table"}; }));
    pressSelect(controller_->fwTableView(), 2);
    ASSERT_EQ(downloader()->dlstate(), "Started");
    ASSERT_TRUE(waitFor([&] { return server_.requestedTargets().size() == 2; }));

    server_.setResponse("/Firmware/FirmwareLists.txt", ScriptedResponse{404, "Not Found"});
    controller_->checkLastFirmware();
    ASSERT_TRUE(waitFor([&] { return lister()->state() == "Failed"; }));
    EXPECT_EQ(downloader()->dlstate(), "Started");
    EXPECT_FALSE(controller_->updateBtn()->isEnabled());
    EXPECT_NE(controller_->progressText()->text(),
              "Download Failed - Using embedded firmware file");

    server_.release();
    ASSERT_TRUE(waitFor([&] { return downloader()->dlstate() == "Firmware Downloaded"; }));
    const WindowState s = state();
    EXPECT_EQ(s.deviceState, "Connected");
    EXPECT_EQ(s.progress, "Download Finished. Press UPDATE to start");
    EXPECT_EQ(s.firmwareLine, "Vornix Pad V1.2.0");
    EXPECT_TRUE(s.updateEnabled);
}

TEST_F(Workflow, UnplugStopsADownloadStartedOrUnderWay) {
    // One server that answers nothing at all ("Started"), one that stops
    // after the headers ("Downloading").
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    ScriptedResponse held = ScriptedResponse::ok(padContainer("1.2.0"));
    held.holdAfter = 100;
    server_.setResponse("/Firmware/VornixPad_1.2.0.fir", held);
    struct Case {
        const char* name;
        QUrl address;
        const char* stateBeforeUnplug;
    };
    const Case cases[] = {
        {"under way", server_.url("/Firmware/VornixPad_1.2.0.fir"), "Downloading"},
        {"waiting for the server",
         QUrl(QStringLiteral("http://127.0.0.1:%1/Firmware/VornixPad_1.2.0.fir")
                  .arg(silent.serverPort())),
         "Started"},
    };
    createController();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plug(hidRecord());
        downloader()->setFirmwareURL(c.address);
        downloader()->start();
        ASSERT_TRUE(waitFor([&] { return downloader()->dlstate() == c.stateBeforeUnplug; }));
        unplug();
        EXPECT_EQ(downloader()->dlstate(), "Stopped");
        const WindowState s = state();
        EXPECT_EQ(s.deviceState, "No device connected");
        EXPECT_FALSE(s.updateEnabled);
        EXPECT_FALSE(s.checkEnabled);
        // Nothing of the stopped download reaches the window later.
        waitFor([] { return false; }, 200);
        EXPECT_EQ(state().deviceState, "No device connected");
        EXPECT_FALSE(QFile::exists(savedCopyPath("Vornix Pad")));
    }
    server_.release();
}

// A release whose container names another product is never offered for the
// connected device: the alert names both, the flashing input stays, and the
// other product's saved copy is not touched.
TEST_F(Workflow, AReleaseForAnotherProductIsRefused) {
    server_.setResponse("/Firmware/FirmwareLists.txt", ScriptedResponse::ok(catalogue()));
    server_.setResponse("/Firmware/VornixPad_1.2.0.fir",
                        ScriptedResponse::ok(synthContainer("9.9.9")));
    const QByteArray synthCopy = synthContainer("1.1.0");
    writeFile(savedCopyPath("Vornix Synth"), synthCopy);
    createController();
    showWindow();
    plug(hidRecord());
    const QByteArray inputPayload = readAll(downloader()->firmwareFileURL().toLocalFile());
    controller_->checkLastFirmware();
    ASSERT_TRUE(waitFor([&] { return state().panels == QStringList{"table"}; }));

    pressSelect(controller_->fwTableView(), 2);
    ASSERT_TRUE(waitFor([&] { return alerts_.alerts.size() == 1; }));
    const QString said = alerts_.alerts.first().text + alerts_.alerts.first().informativeText;
    EXPECT_TRUE(said.contains("\"Vornix Synth\"") && said.contains("\"Vornix Pad\""))
        << said.toStdString();
    // The window is usable again with the device's own firmware.
    const WindowState s = state();
    EXPECT_EQ(s.deviceState, "Connected");
    EXPECT_EQ(s.progress, "Download Failed - Press UPDATE to write the firmware shown");
    EXPECT_TRUE(s.updateEnabled);
    EXPECT_TRUE(s.checkEnabled);
    EXPECT_EQ(s.firmwareLine, "Vornix Pad V1.0.0");
    EXPECT_EQ(readAll(downloader()->firmwareFileURL().toLocalFile()), inputPayload);
    EXPECT_EQ(downloader()->lastDownloadedFwInfo().toMap().value("ProductName"), "Vornix Pad");
    EXPECT_EQ(readAll(savedCopyPath("Vornix Synth")), synthCopy);
    EXPECT_FALSE(QFile::exists(savedCopyPath("Vornix Pad")));
    EXPECT_NE(state().firmwareLine, "Vornix Synth V9.9.9");
}

// A download for a device that goes away never becomes the flashing input of
// the device plugged in next, however quickly it comes and whatever the
// server does afterwards.
TEST_F(Workflow, UnplugAndPlugOfAnotherDeviceDuringADownload) {
    server_.setResponse("/Firmware/FirmwareLists.txt", ScriptedResponse::ok(catalogue()));
    // Paced after the hold, so the server notices that the client left.
    ScriptedResponse held = ScriptedResponse::ok(padContainer("1.2.0"));
    held.holdAfter = 100;
    held.chunkSize = 100;
    held.chunkIntervalMs = 20;
    server_.setResponse("/Firmware/VornixPad_1.2.0.fir", held);
    createController();
    showWindow();
    plug(hidRecord());
    controller_->checkLastFirmware();
    ASSERT_TRUE(waitFor([&] { return state().panels == QStringList{"table"}; }));
    pressSelect(controller_->fwTableView(), 2);
    ASSERT_TRUE(waitFor([&] { return downloader()->receivedBytes() > 0; }));

    unplug();
    plug(dfuRecord());
    const QUrl input = downloader()->firmwareFileURL();
    ASSERT_EQ(downloader()->lastDownloadedFwInfo().toMap().value("ProductName"), "Vornix Synth");
    server_.release();
    ASSERT_TRUE(waitFor([&] { return server_.abandonedByClient() == 1; }));
    waitFor([] { return false; }, 300);

    EXPECT_EQ(downloader()->dlstate(), "EmFile decoded");
    EXPECT_EQ(downloader()->firmwareFileURL(), input);
    EXPECT_EQ(downloader()->lastDownloadedFwInfo().toMap().value("ProductName"), "Vornix Synth");
    EXPECT_EQ(state().firmwareLine, "Vornix Synth V1.0.0");
    EXPECT_FALSE(QFile::exists(savedCopyPath("Vornix Pad")));
    EXPECT_TRUE(alerts_.alerts.isEmpty());
}

ScriptedResponse notFound() {
    ScriptedResponse response = ScriptedResponse::ok("");
    response.status = 404;
    response.reason = "Not Found";
    return response;
}

// Tells whether a worker is inside one of its network callbacks: set by the
// first notification of a callback, cleared by an event posted then, which
// runs only once control is back in the event loop.
class WorkerCallbackProbe {
public:
    WorkerCallbackProbe(VXFirmwareList* lister, VXFirmwareDownload* downloader)
        : observer_([this](const QString&, QObject*, const QVariant&) { entered(); }) {
        observer_.observe(lister, "state");
        observer_.observe(downloader, "dlstate");
        observer_.observe(downloader, "firmwareFileURL");
        observer_.observe(downloader, "lastDownloadedFwInfo");
    }
    bool inside = false;

private:
    void entered() {
        if (inside)
            return;
        inside = true;
        QMetaObject::invokeMethod(
            qApp, [this] { inside = false; }, Qt::QueuedConnection);
    }
    PropertyObserver observer_;
};

// A worker's failure is shown by the window once the worker's callback has
// returned, never from inside it, and in the worker's order: a failed
// transfer or a wrong file after the window has been given back, a save
// directory that cannot be made before the download's outcome.
TEST_F(Workflow, WorkerAlertsAreShownFromTheEventLoopInTheWorkersOrder) {
    const QString fallback = QStringLiteral("Download Failed - Using embedded firmware file");
    const QString given = QStringLiteral("Download Failed - Press UPDATE to write the firmware shown");
    const QString finished = QStringLiteral("Download Finished. Press UPDATE to start");
    struct {
        const char* name;
        bool catalogueServed;
        QByteArray release; // empty: 404
        bool saveDirectoryUnusable;
        QString alertStart;
        QString progressAtAlert;
        QString progressAfter;
    } const cases[] = {
        {"catalogue not found", false, {}, false, "", fallback, fallback},
        {"release not found", true, {}, false, "", given, given},
        {"release for another product", true, synthContainer("9.9.9"), false,
         "The downloaded firmware is for another product", given, given},
        {"save directory unusable", true, padContainer("1.2.0"), true,
         "Failed creating firmware save directory", "Press UPDATE to start", finished},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString saveDirectory = QFileInfo(savedCopyPath("Vornix Pad")).path();
        QDir(saveDirectory).removeRecursively();
        QFile::remove(saveDirectory);
        if (c.saveDirectoryUnusable)
            writeFile(saveDirectory, "a file, not a directory");
        server_.setResponse("/Firmware/FirmwareLists.txt",
                            c.catalogueServed ? ScriptedResponse::ok(catalogue())
                                              : notFound());
        server_.setResponse("/Firmware/VornixPad_1.2.0.fir",
                            c.release.isEmpty() ? notFound()
                                                : ScriptedResponse::ok(c.release));
        controller_.reset();
        alerts_.alerts.clear();
        alerts_.progressAtAlert.clear();
        createController();
        plug(hidRecord());
        WorkerCallbackProbe probe(lister(), downloader());
        bool shownInsideACallback = false;
        alerts_.whileShown = [&](const AlertMessage&) { shownInsideACallback = probe.inside; };

        controller_->checkLastFirmware();
        if (c.catalogueServed) {
            ASSERT_TRUE(waitFor([&] { return state().panels == QStringList{"table"}; }));
            pressSelect(controller_->fwTableView(), 2);
        }
        ASSERT_TRUE(waitFor([&] { return alerts_.alerts.size() == 1; }));
        ASSERT_TRUE(waitFor([&] { return controller_->progressText()->text() == c.progressAfter; }));
        EXPECT_FALSE(shownInsideACallback);
        EXPECT_TRUE(alerts_.alerts.first().text.startsWith(c.alertStart))
            << alerts_.alerts.first().text.toStdString();
        EXPECT_EQ(alerts_.progressAtAlert.first(), c.progressAtAlert);
        const WindowState s = state();
        EXPECT_EQ(s.deviceState, "Connected");
        EXPECT_TRUE(s.updateEnabled);
        EXPECT_TRUE(s.checkEnabled);
        EXPECT_EQ(s.alerts, 1);
        alerts_.whileShown = nullptr;
        QFile::remove(saveDirectory);
    }
}

// What a worker reports after asking for an alert waits for that alert; a
// device unplugged while the alert is open is taken into account then.
TEST_F(Workflow, ADownloadOutcomeWaitingBehindItsAlertSeesAnUnplugMadeMeanwhile) {
    const QString saveDirectory = QFileInfo(savedCopyPath("Vornix Pad")).path();
    writeFile(saveDirectory, "a file, not a directory");
    server_.setResponse("/Firmware/FirmwareLists.txt", ScriptedResponse::ok(catalogue()));
    server_.setResponse("/Firmware/VornixPad_1.2.0.fir", ScriptedResponse::ok(padContainer("1.2.0")));
    createController();
    plug(hidRecord());
    controller_->checkLastFirmware();
    ASSERT_TRUE(waitFor([&] { return state().panels == QStringList{"table"}; }));
    QString deviceStateWhileShown;
    alerts_.whileShown = [&](const AlertMessage&) {
        unplug();
        deviceStateWhileShown = controller_->DeviceStateText()->text();
    };
    pressSelect(controller_->fwTableView(), 2);
    ASSERT_TRUE(waitFor([&] { return alerts_.alerts.size() == 1; }));
    alerts_.whileShown = nullptr;
    // The unplug was handled while the alert was open, and the download's
    // outcome, handled after it, offers nothing for a device that is gone.
    EXPECT_EQ(deviceStateWhileShown, "No device connected");
    EXPECT_EQ(downloader()->dlstate(), "Firmware Downloaded");
    const WindowState s = state();
    EXPECT_EQ(s.deviceState, "No device connected");
    EXPECT_NE(s.progress, "Download Finished. Press UPDATE to start");
    EXPECT_FALSE(s.updateEnabled);
    EXPECT_FALSE(s.checkEnabled);
    QFile::remove(saveDirectory);
}

// ---- flashing -------------------------------------------------------------

// A payload that breaks the record rules never reaches the programmer: the
// window says the update failed and the alert says why.
TEST_F(Workflow, ADfuPayloadThatBreaksTheRecordRulesIsRefusedWithAnAlert) {
    QByteArray payload = demoPayload();
    const qsizetype lineEnd = payload.indexOf('\n');
    ASSERT_GT(lineEnd, 2);
    payload[lineEnd - 1] = payload[lineEnd - 1] == '0' ? '1' : '0'; // the first record's checksum
    writeShipped("VornixSynth.fir", makeContainer(payload, "Vornix Synth", "1.0.0", {1, 12, 2026}));
    installProgrammerStandIns("bar Writing\nexit 0\n");
    createController();
    plug(dfuRecord());
    ASSERT_TRUE(controller_->updateBtn()->isEnabled());

    controller_->updateFirmware();
    ASSERT_TRUE(waitFor([&] { return controller_->progressText()->text() == kError; }));
    ASSERT_TRUE(waitFor([&] { return alerts_.alerts.size() == 1; }));
    EXPECT_TRUE(alerts_.alerts.first().text.contains("Invalid line 1")) << alerts_.alerts.first().text.toStdString();
    EXPECT_EQ(controller_->mainPI()->doubleValue(), 0);
    EXPECT_FALSE(QFile::exists(resource("programmer.args")));
}

// The decoded payload file can go while the firmware waits for UPDATE: a
// cleaner of temporary files removes it, or its whole directory. UPDATE then
// decodes the same container again and writes exactly that firmware; where no
// new file can be written it starts nothing, and the alert says what happened
// (not that the firmware is for another device).
TEST_F(Workflow, UpdateDecodesAgainARemovedPayloadFileOrRefuses) {
    installProgrammerStandIns("bar Writing\nexit 0\n");
    struct Case {
        const char* name;
        bool dfu;
        bool wholeRunDirectory; // else the payload file alone
        bool noNewFile;         // the temporary directory takes no new payload file
    };
    const Case cases[] = {
        {"HID, the payload file removed", false, false, false},
        {"DFU, the run directory removed", true, true, false},
        {"HID, no new payload file possible", false, true, true},
        {"DFU, no new payload file possible", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts_.alerts.clear();
        alerts_.progressAtAlert.clear();
        QFile::remove(resource("programmer.args"));
        QFile::remove(resource("image.copy"));
        sim::reset(vornixPad());
        controller_.reset();
        createController();
        plug(c.dfu ? dfuRecord() : hidRecord());
        ASSERT_TRUE(controller_->updateBtn()->isEnabled());
        const QString payload = downloader()->firmwareFileURL().toLocalFile();
        QByteArray decoded;
        {
            QFile file(payload);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << payload.toStdString();
            decoded = file.readAll();
        }
        ASSERT_TRUE(decoded.startsWith(':'));
        const QString runDirectory = QFileInfo(payload).absolutePath();
        if (c.wholeRunDirectory)
            ASSERT_TRUE(QDir(runDirectory).removeRecursively());
        else
            ASSERT_TRUE(QFile::remove(payload));
        // Neither a session directory nor a temporary directory to make a
        // run directory in.
        std::unique_ptr<vornix::testing::ScopedEnvironmentVariable> noSession, noTemp;
        if (c.noNewFile) {
            noSession = std::make_unique<vornix::testing::ScopedEnvironmentVariable>(
                "XDG_RUNTIME_DIR", std::nullopt);
            noTemp = std::make_unique<vornix::testing::ScopedEnvironmentVariable>(
                "TMPDIR", QByteArray("/nonexistent/vornix-workflow-test"));
        }
        controller_->updateFirmware();
        noSession.reset();
        noTemp.reset();
        if (c.noNewFile) {
            ASSERT_EQ(alerts_.alerts.size(), 1);
            EXPECT_EQ(alerts_.alerts[0].text, "The decoded firmware file is missing");
            const QString detail = alerts_.alerts[0].informativeText;
            EXPECT_TRUE(detail.contains(payload)) << detail.toStdString();
            EXPECT_TRUE(detail.contains("Nothing was written to the device")) << detail.toStdString();
            EXPECT_FALSE(detail.contains("is for")) << detail.toStdString();
            EXPECT_FALSE(controller_->updateBtn()->isEnabled());
            EXPECT_EQ(controller_->progressText()->text(), "Press UPDATE to start");
            // No flash started: nothing reached either device.
            EXPECT_EQ(programmerFlash(), nullptr);
            EXPECT_EQ(hidUpdater(), nullptr);
            EXPECT_EQ(sim::counters().opens, 0u);
            EXPECT_EQ(sim::counters().transfers, 0u);
            EXPECT_FALSE(QFile::exists(resource("programmer.args")));
            EXPECT_FALSE(controller_->flashInProgress());
            continue;
        }
        ASSERT_TRUE(waitFor([&] {
            return controller_->progressText()->text() == kCompleted ||
                   controller_->progressText()->text() == kError;
        }));
        EXPECT_EQ(controller_->progressText()->text().toStdString(), kCompleted.toStdString());
        for (const AlertMessage& alert : alerts_.alerts)
            ADD_FAILURE() << "alert: " << alert.text.toStdString();
        // A new payload file with the firmware decoded at connect; that is
        // what the device got.
        const QString again = downloader()->firmwareFileURL().toLocalFile();
        EXPECT_NE(again, payload);
        QFile file(again);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << again.toStdString();
        EXPECT_EQ(file.readAll(), decoded);
        if (c.dfu) {
            QFile image(resource("image.copy"));
            ASSERT_TRUE(image.open(QIODevice::ReadOnly));
            EXPECT_EQ(image.readAll(), decoded);
            auto* flash = programmerFlash();
            ASSERT_NE(flash, nullptr);
            ASSERT_TRUE(waitFor([&] { return flash->launchState() == "Launched"; }));
        } else {
            EXPECT_TRUE(sim::counters().applicationStarted);
            EXPECT_EQ(sim::counters().protocolViolations, 0u);
        }
        EXPECT_TRUE(waitFor([&] { return controller_->sleepInhibitor()->activeFlashes() == 0; }));
    }
}

TEST_F(Workflow, ADfuFlashRunsToCompletion) {
    installProgrammerStandIns("bar Reading\nbar Writing\nbar Reading\nexit 0\n");
    createController();
    plug(dfuRecord());
    QList<double> bars;
    controller_->updateFirmware();
    auto* flash = programmerFlash();
    ASSERT_NE(flash, nullptr);
    QObject::connect(flash, &VXFirmwareFlash::progressChanged, controller_.get(),
                     [&] { bars << controller_->mainPI()->doubleValue(); });
    EXPECT_EQ(controller_->progressText()->text(), "Updating: Do not unplug the Vornix device");
    EXPECT_FALSE(controller_->updateBtn()->isEnabled());
    EXPECT_FALSE(controller_->checkLastFwBtn()->isEnabled());
    EXPECT_EQ(controller_->mainPI()->maxValue(), 50);
    ASSERT_TRUE(waitFor([&] { return controller_->progressText()->text() == kCompleted; }));
    EXPECT_EQ(controller_->mainPI()->doubleValue(), 50);
    EXPECT_FALSE(controller_->updateBtn()->isEnabled());
    // The run is over once the launch tool has started the firmware.
    ASSERT_TRUE(waitFor([&] { return flash->launchState() == "Launched"; }));
    EXPECT_TRUE(controller_->checkLastFwBtn()->isEnabled());
    EXPECT_EQ(controller_->progressText()->text(), kCompleted);
    // The bar rose with the writing marks and never went back.
    ASSERT_FALSE(bars.isEmpty());
    EXPECT_TRUE(std::is_sorted(bars.begin(), bars.end()));
    // Both tools ran with the record's values.
    QFile args(resource("programmer.args"));
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    const QByteArray programmer = args.readAll();
    EXPECT_TRUE(programmer.contains("x128a4u\n"));
    EXPECT_TRUE(programmer.contains("usb:003:012\n"));
    ASSERT_TRUE(waitFor([&] { return QFile::exists(resource("launch.args")); }));
    QFile launch(resource("launch.args"));
    ASSERT_TRUE(launch.open(QIODevice::ReadOnly));
    EXPECT_EQ(launch.readAll(), "atxmega128a4u:3,12\nlaunch\n");
    // The sleep lock was asked for and is not held any more.
    EXPECT_TRUE(waitFor([&] { return controller_->sleepInhibitor()->activeFlashes() == 0; }));
}

TEST_F(Workflow, AHidFlashRunsToCompletion) {
    sim::reset(vornixPad());
    createController();
    plug(hidRecord());
    controller_->updateFirmware();
    EXPECT_EQ(controller_->mainPI()->maxValue(), 100);
    EXPECT_FALSE(controller_->updateBtn()->isEnabled());
    ASSERT_TRUE(waitFor([&] { return controller_->progressText()->text() == kCompleted; }));
    EXPECT_EQ(controller_->mainPI()->doubleValue(), 100);
    EXPECT_EQ(alerts_.alerts.size(), 0);
    EXPECT_TRUE(sim::counters().applicationStarted);
    EXPECT_EQ(sim::counters().protocolViolations, 0u);
    EXPECT_TRUE(waitFor([&] { return controller_->sleepInhibitor()->activeFlashes() == 0; }));
}

TEST_F(Workflow, AHidFailureShowsItsAlertBeforeTheErrorText) {
    sim::reset(vornixPad());
    sim::setFault({sim::FaultKind::UnplugAfter, 0, 200});
    createController();
    plug(hidRecord());
    controller_->updateFirmware();
    ASSERT_TRUE(waitFor([&] { return controller_->progressText()->text() == kError; }));
    ASSERT_EQ(alerts_.alerts.size(), 1);
    EXPECT_EQ(alerts_.alerts[0].text, "Problem updating the firmware");
    EXPECT_EQ(alerts_.progressAtAlert[0], "Updating: Do not unplug the Vornix device");
    EXPECT_EQ(controller_->mainPI()->doubleValue(), 0);
}

// The alert's detail says where the write stopped and what the device or
// the system answered, as the command-line tool does.
TEST_F(Workflow, AHidFailureAlertSaysWhichStepFailedAndWhy) {
    struct Case {
        const char* name;
        sim::Fault fault;
        const char* detail; // a regular expression over the whole detail
    };
    const Case cases[] = {
        {"unplugged while writing", {sim::FaultKind::UnplugAfter, 0, 200},
         R"(page \d+: hid_write: Device disconnected)"},
        {"a page never confirmed", {sim::FaultKind::SilentReply, 0x07, 3},
         R"(page 2: no reply to command 0x07 within 100 ms)"},
        {"no device", {sim::FaultKind::NoDevice}, R"(hid_open_path: .*)"},
    };
    createController();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset(vornixPad());
        sim::setFault(c.fault);
        alerts_.alerts.clear();
        unplug();
        plug(hidRecord());
        controller_->updateFirmware();
        ASSERT_TRUE(waitFor([&] { return controller_->progressText()->text() == kError; }));
        ASSERT_EQ(alerts_.alerts.size(), 1);
        const QString detail = alerts_.alerts[0].informativeText;
        EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(c.detail))
                        .match(detail)
                        .hasMatch())
            << detail.toStdString();
        ASSERT_TRUE(vornix::hid::HidFlashRun::waitUntilIdle(10000));
    }
}

// While a flash writes, UPDATE and CHECK LATEST FIRMWARE are off and their
// actions do nothing, whatever plugs in meanwhile; the flash's own outcome is
// what the window shows, and a device plugged in meanwhile is taken up after.
// A HID run shows its outcome before it has closed the device and released
// the library. UPDATE pressed in that moment (a device plugged in during the
// run is offered at once) waits for the release instead of failing with
// "Another firmware update is already running.".
TEST_F(Workflow, AHidUpdateWaitsForThePreviousRunToLetGo) {
    sim::reset(vornixPad());
    createController();
    plug(hidRecord());
    ASSERT_TRUE(controller_->updateBtn()->isEnabled());
    // The previous run, still letting go.
    vornix::hid::HidFlashRun previous = vornix::hid::HidFlashRun::tryClaim(sim::devicePath());
    ASSERT_TRUE(previous.owns());
    // A deliberately slow release (200 ms, well inside the 2 s UPDATE waits),
    // standing for a run that is still closing the device.
    std::thread closing([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        previous.release();
    });
    controller_->updateFirmware();
    closing.join();
    ASSERT_TRUE(waitFor([&] {
        return controller_->progressText()->text() == kCompleted ||
               controller_->progressText()->text() == kError;
    }));
    EXPECT_EQ(controller_->progressText()->text().toStdString(), kCompleted.toStdString());
    for (const AlertMessage& alert : alerts_.alerts)
        ADD_FAILURE() << "alert: " << alert.text.toStdString();
}

TEST_F(Workflow, OneFlashAtATime) {
    installProgrammerStandIns(
        "if [ -e \"$dir/first-done\" ]; then bar Writing; exit 0; fi\n"
        ": >\"$dir/first-done\"\nchunk '\\nWriting | ##########'\nsleep 1\nexit 1\n");
    server_.setResponse("/Firmware/FirmwareLists.txt", ScriptedResponse::ok(catalogue()));
    createController();
    plug(dfuRecord());
    controller_->updateFirmware();
    QPointer<VXFirmwareFlash> first = programmerFlash();
    ASSERT_TRUE(waitFor([&] { return controller_->mainPI()->doubleValue() == 10; }));
    EXPECT_FALSE(controller_->updateBtn()->isEnabled());
    EXPECT_FALSE(controller_->checkLastFwBtn()->isEnabled());

    // The same device enumerated anew, then another one: neither offers
    // UPDATE nor replaces what the panel shows while the first run writes.
    unplug();
    plug(dfuRecord());
    unplug();
    plug(hidRecord());
    EXPECT_EQ(state().deviceState, "Connected");
    EXPECT_FALSE(controller_->updateBtn()->isEnabled());
    EXPECT_FALSE(controller_->checkLastFwBtn()->isEnabled());
    EXPECT_EQ(state().firmwareLine, "Vornix Synth V1.0.0");
    controller_->updateFirmware();
    controller_->checkLastFirmware();
    EXPECT_EQ(programmerFlash(), first.data());
    EXPECT_EQ(hidUpdater(), nullptr);
    EXPECT_TRUE(server_.requestedTargets().isEmpty());

    ASSERT_TRUE(waitFor([&] { return controller_->progressText()->text() == kError; }));
    EXPECT_EQ(programmerFlash(), first.data());
    // The outcome stays readable; the device plugged in meanwhile is ready.
    const WindowState s = state();
    EXPECT_EQ(s.progress, kError);
    EXPECT_EQ(s.firmwareLine, "Vornix Pad V1.0.0");
    EXPECT_TRUE(s.updateEnabled);
    EXPECT_TRUE(s.checkEnabled);
}

// Another process writing the device (a second updater, vornix-fwtool, a
// flashing station, of any user): UPDATE refuses with the holder named and
// starts nothing; once the holder is gone UPDATE writes, holds the device's
// lock while the flash runs and gives it back once the flash has let go of
// the device. Both routes; the HID device's holder locks it by its hidraw
// node, as the HID flashing command does, and the window by its address.
TEST_F(Workflow, UpdateRefusesWhileAnotherProcessWritesTheDevice) {
    using vornix::testing::DeviceLockHolder;
    using vornix::usb::DeviceLock;
    installProgrammerStandIns("bar Writing\nexit 0\n");
    createController();
    for (const DeviceRecord& device : {dfuRecord(), hidRecord()}) {
        SCOPED_TRACE(device.deviceName.toStdString());
        sim::reset(vornixPad());
        QFile::remove(resource("programmer.args"));
        plug(device);
        ASSERT_TRUE(waitFor([&] { return controller_->updateBtn()->isEnabled(); }));
        const qsizetype alertsBefore = alerts_.alerts.size();
        const std::shared_ptr<FlashRoute> routeBefore = controller_->flashRoute();
        {
            const auto other =
                device.protocol == DeviceRecord::Protocol::Hid
                    ? std::make_unique<DeviceLockHolder>(hidrawNodeOf(device))
                    : std::make_unique<DeviceLockHolder>(device.busNumber, device.devAddress);
            ASSERT_TRUE(other->holds());
            controller_->updateFirmware();
            EXPECT_FALSE(controller_->flashInProgress());
            EXPECT_EQ(controller_->flashRoute(), routeBefore) << "a route was started";
            ASSERT_EQ(alerts_.alerts.size(), alertsBefore + 1);
            const QString text = alerts_.alerts.last().text;
            EXPECT_TRUE(text.contains(QStringLiteral("process %1, lock-holder").arg(other->pid())))
                << text.toStdString();
            EXPECT_FALSE(QFile::exists(resource("programmer.args")));
            EXPECT_EQ(sim::counters().opens, 0u);
            other->finish();
        }
        controller_->updateFirmware();
        ASSERT_TRUE(controller_->flashInProgress());
        // The window holds the lock now: a second taker is refused.
        EXPECT_EQ(DeviceLock::tryAcquire(device.busNumber, device.devAddress).state(),
                  DeviceLock::State::Busy);
        ASSERT_TRUE(waitFor([&] {
            return !controller_->flashInProgress() &&
                   controller_->progressText()->text() == kCompleted;
        }));
        EXPECT_TRUE(waitFor([&] {
            return DeviceLock::tryAcquire(device.busNumber, device.devAddress).isHeld();
        }));
        unplug();
    }
}

// The lock is per device: another device's holder does not stop UPDATE. With
// two HID devices of one product plugged in, the window writes the one it
// locked (found by its hidraw node), not merely the first with the ids.
TEST_F(Workflow, UpdateWritesTheDeviceItLockedWhileAnotherDeviceIsLocked) {
    using vornix::testing::DeviceLockHolder;
    sim::reset(vornixPad());
    const std::string secondPath = sim::addDevice(vornixPad());
    const int secondIndex = QString::fromStdString(secondPath).remove("/dev/hidraw").toInt();
    createController();
    DeviceRecord second = hidRecord();
    second.devAddress = 9;
    plug(hidRecord()); // the first device, in sysfs as /dev/hidraw0
    plug(second, secondIndex);
    ASSERT_EQ(hidrawNodeOf(second).toStdString(), secondPath);
    ASSERT_TRUE(waitFor([&] { return controller_->updateBtn()->isEnabled(); }));

    DeviceLockHolder first(hidRecord().busNumber, hidRecord().devAddress);
    ASSERT_TRUE(first.holds());
    controller_->updateFirmware();
    ASSERT_TRUE(waitFor([&] { return controller_->progressText()->text() == kCompleted; }));
    EXPECT_TRUE(sim::counters(secondPath).applicationStarted);
    EXPECT_EQ(sim::counters(secondPath).protocolViolations, 0u);
    EXPECT_EQ(sim::counters().opens, 0u) << "the first device was opened";
}

// Where the lock or the device cannot be had, UPDATE refuses with the reason
// and writes nothing: never a flash without the device's lock.
TEST_F(Workflow, UpdateRefusesWhenTheDeviceCannotBeLocked) {
    installProgrammerStandIns("bar Writing\nexit 0\n");
    const struct {
        const char* name;
        DeviceRecord device;
        bool inSysfs;
        bool nodeReplaced; // a directory where the device's node should be
        const char* alert;
    } cases[] = {
        {"a DFU device gone from the bus", dfuRecord(), false, false,
         "Cannot find the device to lock"},
        {"a HID device gone from the bus", hidRecord(), false, false,
         "Cannot find the device to write"},
        {"a node that is no device node", dfuRecord(), true, true,
         "Cannot check whether another program is writing the device on USB port 3-1"},
        {"the same for a HID device", hidRecord(), true, true,
         "Cannot check whether another program is writing the device on USB port 1-1"},
    };
    createController();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset(vornixPad());
        QString replaced;
        if (c.inSysfs) {
            plug(c.device);
            if (c.nodeReplaced) {
                const QString node =
                    c.device.protocol == DeviceRecord::Protocol::Hid
                        ? hidrawNodeOf(c.device)
                        : QString::asprintf("/dev/bus/usb/%03d/%03d", c.device.busNumber,
                                            c.device.devAddress);
                replaced = qEnvironmentVariable("UMOCKDEV_DIR") + node;
                ASSERT_TRUE(QFile::remove(replaced) && QDir().mkdir(replaced))
                    << node.toStdString();
            }
        } else {
            DeviceRecord elsewhere = c.device;
            elsewhere.devAddress = 77; // nothing at that address
            detector()->setPluggedDevice(elsewhere);
        }
        ASSERT_TRUE(waitFor([&] { return controller_->updateBtn()->isEnabled(); }));
        const qsizetype alertsBefore = alerts_.alerts.size();
        controller_->updateFirmware();
        EXPECT_FALSE(controller_->flashInProgress());
        EXPECT_EQ(programmerFlash(), nullptr);
        EXPECT_EQ(hidUpdater(), nullptr);
        ASSERT_EQ(alerts_.alerts.size(), alertsBefore + 1);
        const AlertMessage alert = alerts_.alerts.last();
        EXPECT_TRUE((alert.text + alert.informativeText).contains(QLatin1String(c.alert)))
            << alert.text.toStdString() << " / " << alert.informativeText.toStdString();
        EXPECT_FALSE(QFile::exists(resource("programmer.args")));
        EXPECT_EQ(sim::counters().opens, 0u);
        if (!replaced.isEmpty())
            QDir().rmdir(replaced);
        unplug();
    }
}

TEST_F(Workflow, AProtocolOtherThanDfuOrHidStartsNothing) {
    createController();
    // The device table reads "dfu", "Hid" or "" as no protocol it knows.
    DeviceRecord device = hidRecord();
    device.protocol = DeviceRecord::Protocol::Unknown;
    plug(device);
    controller_->updateFirmware();
    EXPECT_TRUE(controller_->updateBtn()->isEnabled());
    EXPECT_EQ(programmerFlash(), nullptr);
    EXPECT_EQ(hidUpdater(), nullptr);
}

// ---- quitting -------------------------------------------------------------

TEST_F(Workflow, QuitIsRefusedWhileEitherRouteWrites) {
    installProgrammerStandIns("chunk '\\nWriting | #'\nsleep 0.5\nexit 0\n");
    int quits = 0;
    auto delegate = std::make_unique<AppDelegate>();
    delegate->setQuitFunction([&] { ++quits; });
    delegate->applicationDidFinishLaunching();
    MainWindowController* mwc = delegate->mwc();
    VXDeviceDetect* detect = mwc->detector();
    addToSysfs(dfuRecord());
    addToSysfs(hidRecord());
    detect->setPluggedDevice(dfuRecord());
    mwc->updateFirmware();
    mwc->quitUpdaterAction(mwc->exitButton());
    EXPECT_EQ(quits, 0);
    ASSERT_TRUE(waitFor([&] { return mwc->progressText()->text() == kCompleted; }));
    // The run goes on through the launch step, which starts the firmware.
    mwc->quitUpdaterAction(mwc->exitButton());
    EXPECT_EQ(quits, 0);
    ASSERT_TRUE(waitFor([&] { return programmerFlashOf(*mwc)->launchState() == "Launched"; }));
    mwc->quitUpdaterAction(mwc->exitButton());
    EXPECT_EQ(quits, 1);

    // A HID flash holds the application back in the same way.
    sim::reset(vornixPad(std::chrono::microseconds(300)));
    sim::setFault({sim::FaultKind::UnplugAfter, 0, 400}); // it fails, later
    detect->setPluggedDevice(std::nullopt);
    detect->setPluggedDevice(hidRecord());
    mwc->updateFirmware();
    std::shared_ptr<VXHIDUpdater> run = hidUpdaterOf(*mwc);
    ASSERT_TRUE(waitFor([&] { return run->status() == "Running"; }));
    mwc->quitUpdaterAction(mwc->exitButton());
    EXPECT_EQ(quits, 1);
    ASSERT_TRUE(waitFor([&] { return mwc->progressText()->text() == kError; }));
    mwc->quitUpdaterAction(mwc->exitButton());
    EXPECT_EQ(quits, 2);

    // Should the window go anyway (the session ends), a run still going
    // reports to no one: no crash, no alert for a window that is gone.
    sim::reset(vornixPad(std::chrono::microseconds(300)));
    sim::setFault({sim::FaultKind::UnplugAfter, 0, 400});
    detect->setPluggedDevice(std::nullopt);
    detect->setPluggedDevice(hidRecord());
    mwc->updateFirmware();
    run = hidUpdaterOf(*mwc);
    ASSERT_TRUE(waitFor([&] { return run->status() == "Running"; }));
    // Writing: the run has asked the device who it is and loaded the
    // payload (the page count comes with the erase). Before that, the
    // window's going would take the decoded file with it, and the run would
    // end on the missing file at once instead of going on.
    ASSERT_TRUE(waitFor([&] { return run->max_write_progress() > 0; }));
    const int alertsBefore = int(alerts_.alerts.size());
    delegate.reset();
    EXPECT_EQ(run->status(), "Running");
    ASSERT_TRUE(waitFor([&] { return run->status() == "FlashNOK"; }));
    ASSERT_TRUE(waitFor([&] { return sim::counters().closes == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(alerts_.alerts.size(), alertsBefore);
}

} // namespace
