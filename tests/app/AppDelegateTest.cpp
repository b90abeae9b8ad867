// The quit rule and every way of asking to quit, and the debug log.

#include "ControllerFixture.h"

#include "../usb/MockUsbBus.h"
#include "CannotRun.h"

#include "app/AppDelegate.h"
#include "core/DebugLog.h"
#include "core/TerminationSignals.h"
#include "flash/dfu/VXFirmwareFlash.h"
#include "flash/route/ProgrammerToolRoute.h"
#include "ui/VXButtonHover.h"
#include "ui/VXWindow.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <unistd.h>

namespace {
class Termination : public ::testing::Test {
protected:
    void SetUp() override {
        // The device the flash is for, in the simulated sysfs, so that the
        // window finds its lock; made before any udev monitor exists.
        if (!MockUsbBus::inMockEnvironment())
            VORNIX_CANNOT_RUN("not under umockdev-wrapper: the device to lock would be missing");
        bus = std::make_unique<MockUsbBus>();
        bus->plug({"03eb", "2fde", "ATxmega128A4U DFU", 3, 12, 1, 0666, std::nullopt,
                   std::nullopt});
        device.busNumber = 3;
        device.devAddress = 12;
        device.protocol = DeviceRecord::Protocol::Dfu;
        qputenv("VORNIX_UPDATER_RESOURCES", VORNIX_TEST_DATA_DIR);
        AlertPresenter::install(&alerts);
        delegate = std::make_unique<AppDelegate>();
        delegate->setQuitFunction([this] { ++quits; });
        delegate->setMwc(std::make_unique<MainWindowController>());
    }
    void TearDown() override {
        delegate.reset();
        AlertPresenter::install(nullptr);
        qunsetenv("VORNIX_UPDATER_RESOURCES");
    }
    MainWindowController* mwc() const { return delegate->mwc(); }

    // Puts the window into a flash of the programmer tools whose payload
    // is refused: it writes nothing and ends once the event loop has run and
    // its alert has been dismissed.
    void startFlash() {
        mwc()->startFlash(
            std::make_shared<ProgrammerToolRoute>(new VXFirmwareFlash(QUrl(), "x128a4u")), device);
        ASSERT_TRUE(mwc()->flashInProgress());
    }
    bool waitForFlashEnd() {
        return QTest::qWaitFor([this] { return !mwc()->flashInProgress(); }, 10000);
    }

    std::unique_ptr<MockUsbBus> bus;
    DeviceRecord device;
    std::unique_ptr<AppDelegate> delegate;
    RecordingAlerts alerts;
    int quits = 0;
};
} // namespace

// A flash of either route holds the quit back: ending the process mid-write
// would leave the device half written. The window's phase is the rule's one
// input; both routes' real writes are held back in the workflow tests.
TEST_F(Termination, RuleFollowsTheWindowsFlash) {
    EXPECT_EQ(delegate->applicationShouldTerminate(), AppDelegate::TerminateNow); // no flash
    startFlash();
    EXPECT_EQ(delegate->applicationShouldTerminate(), AppDelegate::TerminateCancel);
    ASSERT_TRUE(waitForFlashEnd());
    EXPECT_EQ(delegate->applicationShouldTerminate(), AppDelegate::TerminateNow);
}

TEST_F(Termination, QuitButtonShortcutAndWindowCloseAllPassTheRule) {
    VXWindow* window = mwc()->window();
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));

    const auto quitButton = [&] { QTest::mouseClick(mwc()->exitButton(), Qt::LeftButton); };
    const auto ctrlQ = [&] { QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier); };
    const auto windowClose = [&] {
        window->close();
        QCoreApplication::processEvents();
    };
    const std::pair<const char*, std::function<void()>> routes[] = {
        {"quit button", quitButton}, {"Ctrl+Q", ctrlQ}, {"window close", windowClose}};

    for (const auto& [name, route] : routes) {
        SCOPED_TRACE(name);
        startFlash();
        quits = 0;
        route();
        EXPECT_EQ(quits, 0); // refused silently
        EXPECT_TRUE(window->isVisible());

        ASSERT_TRUE(waitForFlashEnd());
        route();
        EXPECT_EQ(quits, 1);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }
}

// SIGINT (Ctrl+C at the terminal the window was started from), SIGTERM and
// SIGHUP are quit requests under the same rule. One that comes while the
// programmer tool writes is held back, not dropped: nobody would send it
// again, so the application quits once the flash is over. Without the
// delegate's handling each signal would end the test process itself.
TEST_F(Termination, SignalsQuitAtOnceOrOnceTheFlashIsOver) {
    // A stand-in programmer tool that writes until the test opens its gate.
    QTemporaryDir resources;
    ASSERT_TRUE(resources.isValid());
    const auto write = [&](const char* name, const QByteArray& text) {
        QFile file(resources.filePath(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    };
    write(VXFirmwareFlash::kProgrammerTool,
          "#!/bin/sh\ndir=$(dirname \"$0\")\n"
          "while [ ! -e \"$dir/gate\" ]; do sleep 0.02; done\nexit 0\n");
    write(VXFirmwareFlash::kLaunchTool, "#!/bin/sh\nexit 0\n");
    write(VXFirmwareFlash::kProgrammerConfig, "# configuration\n");
    write("image.hex", ":0400000001020304F2\n:00000001FF\n");
    qputenv("VORNIX_UPDATER_RESOURCES", QFile::encodeName(resources.path()));

    // As main() hands them over.
    TerminationSignals stopSignals;
    ASSERT_TRUE(stopSignals.isActive()) << stopSignals.error().toStdString();
    QObject::connect(&stopSignals, &TerminationSignals::received, delegate.get(),
                     &AppDelegate::signalReceived);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        QFile::remove(resources.filePath(QStringLiteral("gate")));
        quits = 0;
        ASSERT_EQ(::kill(::getpid(), signal), 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return quits == 1; }, 10000)) << "no flash: quits";

        quits = 0;
        mwc()->startFlash(
            std::make_shared<ProgrammerToolRoute>(new VXFirmwareFlash(
                QUrl::fromLocalFile(resources.filePath(QStringLiteral("image.hex"))), "x128a4u")),
            device);
        ASSERT_TRUE(mwc()->flashInProgress());
        ASSERT_EQ(::kill(::getpid(), signal), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->signalledQuitHeld(); }, 10000));
        EXPECT_EQ(quits, 0) << "quit while the programmer tool writes";
        EXPECT_TRUE(mwc()->flashInProgress());

        write("gate", "");
        ASSERT_TRUE(waitForFlashEnd());
        EXPECT_TRUE(QTest::qWaitFor([&] { return quits == 1; }, 10000))
            << "the held-back quit was dropped";
        EXPECT_FALSE(delegate->signalledQuitHeld());
    }
}

TEST_F(Termination, TerminateReportsWhetherTheApplicationEnds) {
    EXPECT_TRUE(delegate->terminate());
    startFlash();
    EXPECT_FALSE(delegate->terminate());
    ASSERT_TRUE(waitForFlashEnd());
    EXPECT_TRUE(delegate->terminate());
    EXPECT_EQ(quits, 2);
}

TEST(DebugLogLines, EachMessageIsOneDebugLine) {
    DebugLog::clear();
    AppDelegate::logString("A Vornix device was removed");
    AppDelegate::logString("");
    AppDelegate::logString("Arguments : (-p, m32u4)");
    EXPECT_EQ(AppDelegate::globalLogString(),
              "[DEBUG] A Vornix device was removed\n[DEBUG] \n[DEBUG] Arguments : (-p, m32u4)\n");
    DebugLog::clear();
}
