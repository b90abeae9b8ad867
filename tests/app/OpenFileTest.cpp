// Opening a firmware file of the user's own through the whole window: dropped
// onto it, or picked with Ctrl+O (the file chooser is a scripted stand-in, so
// no dialog opens). The real controller and workers decode it, show it and
// write it into the simulated Vornix Pad; what is refused leaves the flashing
// input as it was.

#include "SigningFixtures.h"
#include "WorkflowFixture.h"

#include "../firmware/FirmwareTestFixtures.h"

#include "MissingTool.h"
#include "SimHid.h"

#include "app/FileChooser.h"
#include "FifoWatchdog.h"
#include "app/MainWindowController.h"
#include "firmware/VXFirmwareDownload.h"
#include "ui/VXButtonHover.h"
#include "ui/VXWindow.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QElapsedTimer>
#include <QTimer>

#include <sys/stat.h>

namespace sim = vornix::simhid;

namespace {

const QString kLoaded = QStringLiteral("File loaded. Press UPDATE to start");
const QString kCompleted = QStringLiteral("Firmware update completed");
const QString kUpdating = QStringLiteral("Updating: Do not unplug the Vornix device");

// Told apart from the shipped firmware by its length and its version.
QByteArray openedPayload() {
    return samplePayload(88);
}
QByteArray openedContainer() {
    return makeContainer(openedPayload(), "Vornix Pad", "1.3.0", {20, 12, 2027});
}

// Answers as a person would in the desktop's dialog, from the event loop.
class ScriptedChooser : public FileChooser {
public:
    ScriptedChooser() { FileChooser::install(this); }
    ~ScriptedChooser() override { FileChooser::install(nullptr); }
    void chooseFirmwareFile(QWidget* parent, const QString& title,
                            std::function<void(const QString&)> chosen) override {
        ++asked;
        askedOver = parent;
        askedTitle = title;
        if (!answer.isEmpty())
            QTimer::singleShot(0, [chosen, path = answer] { chosen(path); });
    }
    QString answer; // empty: cancelled
    int asked = 0;
    QWidget* askedOver = nullptr;
    QString askedTitle;
};

// Drags `path` onto the window and lets it go there, as a file manager does;
// true when the window took the drop.
bool dropFile(QWidget* window, const QString& path) {
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    const QPoint at = window->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    enter.ignore();
    QApplication::sendEvent(window, &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    drop.ignore();
    QApplication::sendEvent(window, &drop);
    EXPECT_EQ(enter.isAccepted(), drop.isAccepted()) << "the drag was told otherwise";
    return drop.isAccepted();
}

class OpenFile : public WorkflowFixture {
public:
    void SetUp() override {
        WorkflowFixture::SetUp();
        ASSERT_TRUE(files_.isValid());
    }

    QString writeUserFile(const QString& name, const QByteArray& bytes) {
        const QString path = files_.filePath(name);
        EXPECT_TRUE(writeAll(path, bytes));
        return path;
    }

    void showActiveWindow() {
        controller_->showWindow();
        controller_->window()->resize(720, 520);
        ASSERT_TRUE(QTest::qWaitForWindowActive(controller_->window()));
    }

    void pressCtrlO() { QTest::keyClick(controller_->window(), Qt::Key_O, Qt::ControlModifier); }

    // What a refused or ignored file must leave as it was.
    struct Input {
        QUrl payload;
        QVariant info;
        bool operator==(const Input&) const = default;
    };
    Input flashingInput() const {
        return {downloader()->firmwareFileURL(), downloader()->lastDownloadedFwInfo()};
    }

    QTemporaryDir files_;
    ScriptedChooser chooser_;
};

TEST_F(OpenFile, AFileDroppedOrOpenedWithCtrlOIsShownAndUpdateWritesIt) {
    if (!vornix::testing::haveProgram("objcopy"))
        VORNIX_SKIP_FOR_MISSING_TOOL("objcopy");
    const QString path = writeUserFile("pad-1.3.0.fir", openedContainer());
    for (const char* route : {"drop", "Ctrl+O"}) {
        SCOPED_TRACE(route);
        controller_.reset();
        createController();
        ASSERT_NO_FATAL_FAILURE(showActiveWindow());
        plug(hidRecord());
        ASSERT_EQ(state().firmwareLine, "Vornix Pad V1.0.0");
        chooser_.asked = 0;
        if (std::string(route) == "drop") {
            EXPECT_TRUE(dropFile(controller_->window(), path));
        } else {
            chooser_.answer = path;
            pressCtrlO();
            EXPECT_EQ(chooser_.asked, 1);
            EXPECT_EQ(chooser_.askedOver, controller_->window());
        }
        ASSERT_TRUE(waitFor([&] { return controller_->progressText()->text() == kLoaded; }))
            << state();
        WindowState s = state();
        EXPECT_EQ(s.deviceState, "Connected");
        EXPECT_EQ(s.panels, QStringList{"details"});
        EXPECT_EQ(s.firmwareLine, "Vornix Pad V1.3.0");
        EXPECT_EQ(s.releaseDate, "20/12/2027");
        EXPECT_TRUE(s.updateEnabled);
        EXPECT_TRUE(s.checkEnabled);
        EXPECT_EQ(s.alerts, 0);
        EXPECT_TRUE(alerts_.confirmations.isEmpty());

        sim::reset(vornixPad());
        controller_->updateFirmware();
        ASSERT_TRUE(waitFor([&] { return controller_->progressText()->text() == kCompleted; }))
            << state();
        EXPECT_EQ(sim::counters().protocolViolations, 0u);
        EXPECT_TRUE(sim::flash() == flashImageOf(openedPayload()))
            << "the device does not hold the opened file's firmware";
        // The saved copy is a download's, never the user's file.
        EXPECT_FALSE(QFile::exists(savedCopyPath("Vornix Pad")));
    }
}

TEST_F(OpenFile, AFileThatIsNotTheDevicesFirmwareIsRefusedAndChangesNothing) {
    QByteArray damaged = openedContainer();
    damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x20);
    struct Case {
        const char* name;
        QByteArray bytes;
        QStringList named; // what the alert must name
    };
    const Case cases[] = {
        {"another product", synthContainer("2.0.0"), {"Vornix Synth", "Vornix Pad"}},
        {"damaged", damaged, {"pad.fir"}},
        {"not a container", QByteArray("just some text\n"), {"pad.fir"}},
    };
    createController();
    plug(hidRecord());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeUserFile("pad.fir", c.bytes);
        alerts_.alerts.clear();
        const WindowState before = state();
        const Input input = flashingInput();
        EXPECT_TRUE(dropFile(controller_->window(), path));
        ASSERT_TRUE(waitFor([&] { return alerts_.alerts.size() == 1; })) << state();
        const QString said = alerts_.alerts[0].text + "\n" + alerts_.alerts[0].informativeText;
        for (const QString& name : c.named)
            EXPECT_TRUE(said.contains(name)) << said.toStdString();
        WindowState after = state();
        after.alerts = before.alerts;
        EXPECT_EQ(after, before);
        EXPECT_TRUE(flashingInput() == input) << "the flashing input changed";
    }
}

// With the vendor's keys set, an opened file counts with a valid signature
// beside it ("<file>.minisig"); one without is used only when the user says
// so, one whose signature fails not at all.
TEST_F(OpenFile, WithSigningKeysAFileNeedsItsSignatureOrTheUsersWord) {
    const QByteArray release = openedContainer();
    const QByteArray otherRelease = makeContainer(samplePayload(70), "Vornix Pad", "1.3.0");
    struct Case {
        const char* name;
        QByteArray signature; // empty: none beside the file
        QList<bool> answers;  // to the confirmation
        bool loaded;
        int confirmations;
        int alerts;
    };
    const Case cases[] = {
        {"signed by the vendor", signatureOf(release, "pad.fir", 1797000000), {}, true, 0, 0},
        {"unsigned, declined", {}, {false}, false, 1, 0},
        {"unsigned, confirmed", {}, {true}, true, 1, 0},
        {"signed with another key", signatureOf(release, "pad.fir", 1797000000, "other"), {},
         false, 0, 1},
        {"another file's signature", signatureOf(otherRelease, "pad.fir", 1797000000), {}, false,
         0, 1},
    };
    writeInfo({}, {publicKeyLine("vendor")});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller_.reset();
        alerts_.alerts.clear();
        alerts_.confirmations.clear();
        alerts_.answers = c.answers;
        const QString path = writeUserFile("pad.fir", release);
        QFile::remove(path + ".minisig");
        if (!c.signature.isEmpty()) {
            ASSERT_TRUE(writeAll(path + ".minisig", c.signature));
        }
        createController();
        plug(hidRecord());
        ASSERT_EQ(state().firmwareLine, "Vornix Pad V1.0.0");
        const WindowState before = state();
        const Input input = flashingInput();
        EXPECT_TRUE(dropFile(controller_->window(), path));
        ASSERT_TRUE(waitFor([&] {
            return controller_->progressText()->text() == kLoaded ||
                   alerts_.confirmations.size() + alerts_.alerts.size() > 0;
        })) << state();
        // A declined confirmation is the end of it; let the event loop show
        // that nothing follows.
        QCoreApplication::processEvents();
        EXPECT_EQ(alerts_.confirmations.size(), c.confirmations);
        EXPECT_EQ(alerts_.alerts.size(), c.alerts);
        if (c.confirmations > 0) {
            // It names the file and what could go wrong.
            const AlertMessage& asked = alerts_.confirmations[0];
            EXPECT_TRUE(asked.text.contains("not signed")) << asked.text.toStdString();
            EXPECT_TRUE(asked.informativeText.contains(path));
            EXPECT_TRUE(asked.informativeText.contains("altered"));
        }
        if (c.loaded) {
            EXPECT_EQ(state().firmwareLine, "Vornix Pad V1.3.0");
            EXPECT_EQ(controller_->progressText()->text(), kLoaded);
            EXPECT_TRUE(controller_->updateBtn()->isEnabled());
        } else {
            WindowState after = state();
            after.alerts = before.alerts;
            EXPECT_EQ(after, before);
            EXPECT_TRUE(flashingInput() == input) << "the flashing input changed";
        }
    }
}

// A FIFO dropped, chosen with Ctrl+O, or lying beside a good file as its
// signature is refused at once with the reason; the window never blocks in
// open(), and nothing changes. The watchdog releases a blocked open after a
// generous time so that a regression fails here instead of hanging.
TEST_F(OpenFile, AFifoIsRefusedWithoutFreezingTheWindow) {
    enum class Route { Drop, CtrlO, SignatureBeside };
    const struct {
        const char* name;
        Route route;
    } cases[] = {
        {"dropped", Route::Drop},
        {"chosen with Ctrl+O", Route::CtrlO},
        {"a FIFO signature beside a good file", Route::SignatureBeside},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller_.reset();
        alerts_.alerts.clear();
        alerts_.confirmations.clear();
        const bool signature = c.route == Route::SignatureBeside;
        writeInfo({}, signature ? QStringList{publicKeyLine("vendor")} : QStringList{});
        const QString good = writeUserFile("pad.fir", openedContainer());
        const QString fifo = signature ? good + ".minisig" : files_.filePath("pipe.fir");
        QFile::remove(fifo);
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        createController();
        ASSERT_NO_FATAL_FAILURE(showActiveWindow());
        plug(hidRecord());
        ASSERT_EQ(state().firmwareLine, "Vornix Pad V1.0.0");
        const WindowState before = state();
        const Input input = flashingInput();

        QElapsedTimer took;
        took.start();
        {
            vornix::testing::FifoWatchdog watchdog(QFile::encodeName(fifo).toStdString());
            const QString opened = signature ? good : fifo;
            if (c.route == Route::CtrlO) {
                chooser_.answer = opened;
                pressCtrlO();
            } else {
                EXPECT_TRUE(dropFile(controller_->window(), opened));
            }
            ASSERT_TRUE(waitFor([&] { return alerts_.alerts.size() == 1; })) << state();
            EXPECT_FALSE(watchdog.fired()) << "the window blocked on the FIFO";
        }
        EXPECT_LT(took.elapsed(), 10000);
        const QString said = alerts_.alerts[0].text + "\n" + alerts_.alerts[0].informativeText;
        EXPECT_TRUE(said.contains(fifo + " is not a regular file (it is a named pipe)"))
            << said.toStdString();
        EXPECT_TRUE(alerts_.confirmations.isEmpty());
        WindowState after = state();
        after.alerts = before.alerts;
        EXPECT_EQ(after, before);
        EXPECT_TRUE(flashingInput() == input) << "the flashing input changed";
        QFile::remove(fifo);
    }
}

// Without a device there is nothing to open a file for, and while a flash
// writes the flashing input must not change: a drop or Ctrl+O is ignored.
TEST_F(OpenFile, ADropOrCtrlOWithoutADeviceOrDuringAFlashIsIgnored) {
    if (!vornix::testing::haveProgram("objcopy"))
        VORNIX_SKIP_FOR_MISSING_TOOL("objcopy");
    const QString path = writeUserFile("pad-1.3.0.fir", openedContainer());
    chooser_.answer = path;

    createController();
    ASSERT_NO_FATAL_FAILURE(showActiveWindow());
    {
        SCOPED_TRACE("no device");
        const WindowState before = state();
        EXPECT_FALSE(dropFile(controller_->window(), path));
        pressCtrlO();
        QCoreApplication::processEvents();
        EXPECT_EQ(chooser_.asked, 0);
        EXPECT_EQ(state(), before);
    }
    {
        SCOPED_TRACE("during a flash");
        // Slow enough that the drop certainly comes while the flash writes.
        sim::reset(vornixPad(std::chrono::microseconds(300)));
        plug(hidRecord());
        controller_->updateFirmware();
        ASSERT_TRUE(waitFor([&] { return controller_->progressText()->text() == kUpdating; }));
        ASSERT_TRUE(controller_->flashInProgress());
        const Input input = flashingInput();
        const QString firmwareLine = state().firmwareLine;
        EXPECT_FALSE(dropFile(controller_->window(), path));
        pressCtrlO();
        QCoreApplication::processEvents();
        ASSERT_TRUE(controller_->flashInProgress()) << "the flash ended before the check";
        EXPECT_EQ(chooser_.asked, 0);
        EXPECT_TRUE(flashingInput() == input) << "the flashing input changed";
        EXPECT_EQ(state().firmwareLine, firmwareLine);
        EXPECT_EQ(controller_->progressText()->text(), kUpdating);
        // The slow device on a loaded machine (several test programs and
        // virtual machines at once) may take far longer than usual.
        ASSERT_TRUE(waitFor(
            [&] { return controller_->progressText()->text() == kCompleted; }, 90000))
            << state();
        EXPECT_TRUE(sim::flash() == flashImageOf(demoPayload()))
            << "the device does not hold the shipped firmware";
        EXPECT_EQ(alerts_.alerts.size(), 0);
    }
}

} // namespace
