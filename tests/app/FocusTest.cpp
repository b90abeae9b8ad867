// Where the keyboard focus goes as the window changes by itself, driven by
// keys alone as a screen-reader user drives it: after each action the focus
// stays on, or moves to, what the action produced (the release table, the
// progress bar during a download or a flash, UPDATE once a release is
// loaded), and never to a control nobody asked for (CONTACT, QUIT, the
// window itself). The help text is read from its start at each visit.

#include "WorkflowFixture.h"

#include "SimHid.h"
#include "firmware/VXFirmwareDownload.h"
#include "ui/VXButtonHover.h"
#include "ui/VXProgressIndicator.h"
#include "ui/VXTableView.h"
#include "ui/VXWindow.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>

namespace sim = vornix::simhid;

namespace {
QByteArray catalogue() {
    return "Product,Version,Date\n"
           "VornixPad,1.1.0,2026/12/15\n"
           "VornixPad,1.2.0,2027/01/20\n";
}
} // namespace

class Focus : public WorkflowFixture {
public:
    void showWindow() {
        controller_->showWindow();
        controller_->window()->resize(720, 520);
        QApplication::setActiveWindow(controller_->window());
        ASSERT_TRUE(QTest::qWaitForWindowActive(controller_->window()));
        // Every widget the focus passes through from now on.
        QObject::connect(qApp, &QApplication::focusChanged, controller_.get(),
                         [this](QWidget*, QWidget* now) {
                             if (now && (trail_.isEmpty() || trail_.last() != now))
                                 trail_.append(now);
                         });
    }
    QWidget* focus() const { return QApplication::focusWidget(); }
    bool focusOn(QWidget* widget) const {
        if (waitFor([&] { return focus() == widget; }, 10000))
            return true;
        ADD_FAILURE() << "the focus is on "
                      << (focus() ? focus()->objectName().toStdString() : "nothing")
                      << ", the window's on "
                      << (controller_->window()->focusWidget()
                              ? controller_->window()->focusWidget()->objectName().toStdString()
                              : "nothing")
                      << (controller_->window()->isActiveWindow() ? "" : " (inactive)");
        return false;
    }
    // The focus never went where nobody asked for it.
    void expectNoStrayFocus() const {
        for (QWidget* widget : trail_) {
            EXPECT_NE(widget, controller_->contactButton());
            EXPECT_NE(widget, controller_->exitButton());
            EXPECT_NE(widget, controller_->window());
        }
    }
    QList<QWidget*> trail_;
};

TEST_F(Focus, EachActionLeavesTheFocusOnWhatItProduced) {
    sim::reset(vornixPad());
    server_.setResponse("/Firmware/FirmwareLists.txt", ScriptedResponse::ok(catalogue()));
    ScriptedResponse paced = ScriptedResponse::ok(padContainer("1.2.0", 20));
    paced.chunkSize = 1024;
    paced.chunkIntervalMs = 5;
    server_.setResponse("/Firmware/VornixPad_1.2.0.fir", paced);
    createController();
    showWindow();
    // The window opens on the help text, the one thing there is to read.
    ASSERT_TRUE(focusOn(controller_->mainTextView()));

    // The connect hides the help text the focus was in: UPDATE takes it.
    plug(hidRecord());
    ASSERT_TRUE(focusOn(controller_->updateBtn()));

    // CHECK LATEST FIRMWARE: the release table takes the focus on its first
    // release when it appears.
    QTest::keyClick(controller_->updateBtn(), Qt::Key_Tab, Qt::ShiftModifier);
    ASSERT_EQ(focus(), controller_->checkLastFwBtn());
    QTest::keyClick(controller_->checkLastFwBtn(), Qt::Key_Space);
    VXTableView* table = controller_->fwTableView();
    ASSERT_TRUE(focusOn(table));
    EXPECT_EQ(table->currentIndex().row(), 1);

    // SELECT on the second release: the progress bar tells the download,
    // then UPDATE offers what it loaded.
    QTest::keyClick(table, Qt::Key_Down);
    QTest::keyClick(table, Qt::Key_Space);
    ASSERT_TRUE(focusOn(controller_->mainPI()));
    ASSERT_TRUE(waitFor([&] { return downloader()->dlstate() == "Firmware Downloaded"; }));
    ASSERT_TRUE(focusOn(controller_->updateBtn()));
    EXPECT_EQ(state().firmwareLine, "Vornix Pad V1.2.0");

    // UPDATE: the progress bar tells the flash, and keeps the focus with its
    // outcome.
    QTest::keyClick(controller_->updateBtn(), Qt::Key_Space);
    ASSERT_TRUE(focusOn(controller_->mainPI()));
    ASSERT_TRUE(waitFor(
        [&] { return controller_->progressText()->text() == "Firmware update completed"; }));
    ASSERT_TRUE(waitFor([&] { return controller_->checkLastFwBtn()->isEnabled(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(focus(), controller_->mainPI());

    const QList<QWidget*> expected{
        controller_->updateBtn(), controller_->checkLastFwBtn(), table,
        controller_->mainPI(),    controller_->updateBtn(),      controller_->mainPI()};
    EXPECT_EQ(trail_.mid(trail_.indexOf(controller_->updateBtn())), expected);
    expectNoStrayFocus();
}

TEST_F(Focus, AnUnplugPutsTheFocusDownUntilTheHelpTextShowsFromItsStart) {
    QFile help(resource("helpmessage.rtf"));
    ASSERT_TRUE(help.open(QIODevice::WriteOnly));
    help.write("How to update.\nPlug the device in.\nPress UPDATE.\n");
    help.close();
    createController();
    showWindow();
    plug(hidRecord());
    ASSERT_TRUE(focusOn(controller_->updateBtn()));
    controller_->setHelpDelay(50);
    unplug();
    // UPDATE went off under the focus; nothing else takes it until the help
    // text shows, which is read from its beginning.
    ASSERT_TRUE(waitFor([&] { return controller_->mainTxtScrollView()->isVisible(); }));
    ASSERT_TRUE(focusOn(controller_->mainTextView()));
    EXPECT_FALSE(controller_->mainTextView()->toPlainText().isEmpty());
    EXPECT_EQ(controller_->mainTextView()->textCursor().position(), 0);
    expectNoStrayFocus();

    // A second visit starts at the top again, wherever the caret was left.
    controller_->mainTextView()->moveCursor(QTextCursor::End);
    QTest::keyClick(controller_->mainTextView(), Qt::Key_Tab);
    ASSERT_NE(focus(), controller_->mainTextView());
    QTest::keyClick(focus(), Qt::Key_Tab, Qt::ShiftModifier);
    ASSERT_EQ(focus(), controller_->mainTextView());
    EXPECT_EQ(controller_->mainTextView()->textCursor().position(), 0);
}

TEST_F(Focus, ACatalogueFailureGivesTheFocusToUpdate) {
    ScriptedResponse broken = ScriptedResponse::ok(catalogue());
    broken.resetAfter = 5;
    server_.setResponse("/Firmware/FirmwareLists.txt", broken);
    createController();
    showWindow();
    plug(hidRecord());
    ASSERT_TRUE(focusOn(controller_->updateBtn()));
    QTest::keyClick(controller_->updateBtn(), Qt::Key_Tab, Qt::ShiftModifier);
    QTest::keyClick(controller_->checkLastFwBtn(), Qt::Key_Space);
    ASSERT_TRUE(waitFor([&] { return alerts_.alerts.size() == 1; }));
    EXPECT_EQ(controller_->progressText()->text(),
              "Download Failed - Using embedded firmware file");
    ASSERT_TRUE(focusOn(controller_->updateBtn()));
    expectNoStrayFocus();
}
