// The quit rule and every way of asking to quit, and the debug log.

#include "ControllerFixture.h"

#include "app/AppDelegate.h"
#include "core/DebugLog.h"
#include "ui/VXButtonHover.h"
#include "ui/VXWindow.h"

#include <QTest>

namespace {
class Termination : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("VORNIX_UPDATER_RESOURCES", VORNIX_TEST_DATA_DIR);
        delegate = std::make_unique<AppDelegate>();
        delegate->setQuitFunction([this] { ++quits; });
        delegate->setMwc(std::make_unique<MainWindowController>());
    }
    void TearDown() override {
        delegate.reset();
        qunsetenv("VORNIX_UPDATER_RESOURCES");
    }
    MainWindowController* mwc() const { return delegate->mwc(); }

    std::unique_ptr<AppDelegate> delegate;
    StubFlasher flasher;
    int quits = 0;
};
} // namespace

TEST_F(Termination, RuleReadsTheProgrammerFlashersStatus) {
    EXPECT_EQ(delegate->applicationShouldTerminate(), AppDelegate::TerminateNow); // no flasher

    mwc()->setFlasher(&flasher);
    struct Case {
        const char* status;
        AppDelegate::TerminateReply reply;
    };
    const Case cases[] = {
        {"Running", AppDelegate::TerminateCancel}, {"FlashOK", AppDelegate::TerminateNow},
        {"FlashNOK", AppDelegate::TerminateNow},   {"", AppDelegate::TerminateNow},
        {"running", AppDelegate::TerminateNow},    {"Ready", AppDelegate::TerminateNow},
    };
    for (const Case& c : cases) {
        flasher.setStatus(c.status);
        EXPECT_EQ(delegate->applicationShouldTerminate(), c.reply) << c.status;
    }
}

// A HID flash holds the quit back as the programmer tool does: ending the
// process mid-write would leave the device half written.
TEST_F(Termination, AnyObjectWithAStatusWorksAndAHidFlashHoldsBackToo) {
    QObject dynamicFlasher;
    dynamicFlasher.setProperty("status", "Running");
    mwc()->setFlasher(&dynamicFlasher);
    EXPECT_EQ(delegate->applicationShouldTerminate(), AppDelegate::TerminateCancel);

    mwc()->setFlasher(nullptr);
    StubFlasher hid;
    mwc()->setHidUpdater(&hid);
    for (const auto& [status, reply] :
         {std::pair{"Running", AppDelegate::TerminateCancel},
          std::pair{"FlashOK", AppDelegate::TerminateNow},
          std::pair{"FlashNOK", AppDelegate::TerminateNow},
          std::pair{"Ready", AppDelegate::TerminateNow}}) {
        hid.setStatus(status);
        EXPECT_EQ(delegate->applicationShouldTerminate(), reply) << status;
    }
}

TEST_F(Termination, QuitButtonShortcutAndWindowCloseAllPassTheRule) {
    VXWindow* window = mwc()->window();
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    mwc()->setFlasher(&flasher);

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
        flasher.setStatus("Running");
        quits = 0;
        route();
        EXPECT_EQ(quits, 0); // refused silently
        EXPECT_TRUE(window->isVisible());

        flasher.setStatus("FlashOK");
        route();
        EXPECT_EQ(quits, 1);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }
}

TEST_F(Termination, TerminateReportsWhetherTheApplicationEnds) {
    EXPECT_TRUE(delegate->terminate());
    mwc()->setFlasher(&flasher);
    flasher.setStatus("Running");
    EXPECT_FALSE(delegate->terminate());
    flasher.setStatus("FlashNOK");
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
