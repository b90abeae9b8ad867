// The window as it loads, the three content panels, the help timer and the
// details panel's texts.

#include "ControllerFixture.h"

#include "app/HelpDocumentLoader.h"
#include "app/MainWindowController.h"
#include "app/MessageBoxAlertPresenter.h"
#include "ui/DragView.h"
#include "ui/VXButtonHover.h"
#include "ui/VXProgressIndicator.h"
#include "ui/VXTableView.h"
#include "ui/VXWindow.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>

using WindowPresentation = ControllerFixture;

TEST_F(WindowPresentation, LayoutProvidesEveryNamedElement) {
    QWidget* window = controller->window();
    EXPECT_EQ(window->objectName(), "MainWindowController");
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(window->findChild<VXButtonHover*>("updateBtn"));
    EXPECT_TRUE(window->findChild<VXButtonHover*>("checkLastFwBtn"));
    EXPECT_TRUE(window->findChild<VXButtonHover*>("contactButton"));
    EXPECT_TRUE(window->findChild<VXButtonHover*>("exitButton"));
    EXPECT_TRUE(window->findChild<VXProgressIndicator*>("mainPI"));
    EXPECT_TRUE(window->findChild<VXTableView*>("fwTableView"));
    EXPECT_TRUE(window->findChild<DragView*>("dragView"));
    EXPECT_TRUE(window->findChild<QTextEdit*>("mainTextView"));
    for (const char* label : {"DeviceStateText", "progressText", "sofwareVersionLabel",
                              "deviceVersionText", "releaseDateText"})
        EXPECT_TRUE(window->findChild<QLabel*>(label)) << label;
    for (const char* panel : {"fwInfo", "mainTxtScrollView", "fwListTableView"})
        EXPECT_TRUE(window->findChild<QFrame*>(panel)) << panel;
    // The details fields live in the details panel, the table in its panel.
    EXPECT_TRUE(controller->fwInfo()->isAncestorOf(controller->deviceVersionText()));
    EXPECT_TRUE(controller->fwInfo()->isAncestorOf(controller->releaseDateText()));
    EXPECT_TRUE(controller->fwListTableView()->isAncestorOf(controller->fwTableView()));
    EXPECT_TRUE(controller->mainTxtScrollView()->isAncestorOf(controller->mainTextView()));
    EXPECT_EQ(controller->fwTableView()->columnIdentifiers(),
              (QStringList{"version", "rdate", "btn"}));
}

TEST_F(WindowPresentation, InitialStateAfterLoading) {
    QLabel* version = controller->sofwareVersionLabel();
    EXPECT_EQ(version->text(), "FIRMWARE UPDATER V3.2.1");
    version->ensurePolished();
    EXPECT_EQ(version->palette().color(QPalette::WindowText), QColor(0xA0, 0xA0, 0xA0));
    EXPECT_EQ(controller->progressText()->text(), "");
    EXPECT_EQ(visiblePanels(), QStringList{"help"});
    EXPECT_TRUE(controller->mainTextView()->toPlainText().isEmpty());
    EXPECT_EQ(controller->fwTableView()->selectionMode(), QAbstractItemView::NoSelection);
    EXPECT_EQ(controller->fwListTableView()->frameShape(), QFrame::NoFrame);
    EXPECT_TRUE(controller->fwList().isEmpty());
    // Without a device nothing can be updated or checked yet.
    EXPECT_FALSE(controller->updateBtn()->isEnabled());
    EXPECT_FALSE(controller->checkLastFwBtn()->isEnabled());

    QTimer* timer = controller->helpTimer();
    ASSERT_TRUE(timer);
    EXPECT_TRUE(timer->isActive());
    EXPECT_TRUE(timer->isSingleShot());
    EXPECT_EQ(timer->interval(), 10000);
}

TEST_F(WindowPresentation, ExactlyOnePanelAfterEachShowOperation) {
    struct Step {
        const char* operation;
        void (MainWindowController::*show)();
        QString panel;
    };
    const Step steps[] = {
        {"table", &MainWindowController::showTableView, "table"},
        {"details", &MainWindowController::showFirmwareInfo, "details"},
        {"help", &MainWindowController::showHelpMessage, "help"},
        {"details again", &MainWindowController::showFirmwareInfo, "details"},
        {"table again", &MainWindowController::showTableView, "table"},
        {"help from the table", &MainWindowController::showHelpMessage, "help"},
        {"table from help", &MainWindowController::showTableView, "table"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.operation);
        (controller.get()->*step.show)();
        EXPECT_EQ(visiblePanels(), QStringList{step.panel});
    }
}

TEST_F(WindowPresentation, HelpIsShownOnlyWithoutADevice) {
    plugDevice();
    controller->showFirmwareInfo();
    controller->mainTextView()->setPlainText("stale");
    controller->showHelpMessage();
    EXPECT_EQ(visiblePanels(), QStringList{"details"});
    EXPECT_EQ(controller->mainTextView()->toPlainText(), "stale"); // not even the text changes

    unplugDevice();
    controller->showHelpMessage();
    EXPECT_EQ(visiblePanels(), QStringList{"help"});
    EXPECT_NE(controller->mainTextView()->toPlainText(), "stale"); // the document replaced it
}

TEST_F(WindowPresentation, HelpTimerFiresIntoTheCurrentDeviceState) {
    controller->invalidateHelpTimer();
    controller->setHelpDelay(20);

    // A device is present when the timer fires: nothing changes.
    controller->showFirmwareInfo();
    plugDevice();
    controller->armHelpTimer();
    QSignalSpy fired(controller->helpTimer(), &QTimer::timeout);
    ASSERT_TRUE(fired.wait(2000));
    EXPECT_EQ(visiblePanels(), QStringList{"details"});

    // Unplugged: the help document comes up when it fires.
    unplugDevice();
    controller->armHelpTimer();
    EXPECT_EQ(visiblePanels(), QStringList{"details"}); // not at once
    QTRY_COMPARE_WITH_TIMEOUT(visiblePanels(), QStringList{"help"}, 2000);
}

TEST_F(WindowPresentation, InvalidatedTimerNeverShowsHelp) {
    // Unplug and plug again within the delay: the plug cancels the timer.
    controller->invalidateHelpTimer();
    controller->setHelpDelay(20);
    controller->showFirmwareInfo();
    controller->armHelpTimer();
    QPointer<QTimer> timer = controller->helpTimer();
    controller->invalidateHelpTimer();
    EXPECT_FALSE(controller->helpTimer());
    // An absence check: four times the 20 ms delay, and the help never shows.
    QTest::qWait(80);
    EXPECT_TRUE(!timer || !timer->isActive());
    EXPECT_EQ(visiblePanels(), QStringList{"details"});
}

TEST_F(WindowPresentation, ArmingAgainKeepsTheEarlierTimerRunning) {
    controller->setHelpDelay(60000);
    QTimer* first = controller->helpTimer();
    controller->armHelpTimer();
    EXPECT_NE(controller->helpTimer(), first);
    EXPECT_TRUE(first->isActive());
}

TEST_F(WindowPresentation, DetailsShowNameVersionAndDate) {
    struct Case {
        std::optional<FirmwareInfo> info;
        QString versionLine;
        QString date;
    };
    const Case cases[] = {
        {FirmwareInfo{"K2", "2.4.1", "14/3/2026"}, "K2 V2.4.1", "14/3/2026"},
        // No stripping of a version that carries its own V.
        {FirmwareInfo{"K2", "V1.0", "1/1/2020"}, "K2 VV1.0", "1/1/2020"},
        // Nothing decoded yet: empty fields.
        {std::nullopt, "", ""},
    };
    for (const Case& c : cases) {
        controller->showFirmwareInfo(c.info);
        EXPECT_EQ(controller->deviceVersionText()->text(), c.versionLine);
        EXPECT_EQ(controller->releaseDateText()->text(), c.date);
    }
}

// A container's fields are whatever its maker wrote: tags in them are shown
// as the characters they are, never as a headline, a colour or a link.
TEST_F(WindowPresentation, DetailsShowMarkupAsPlainText) {
    const FirmwareInfo hostile{"<h1>UPDATE OK", "<b>9</b>", "<a href=x>1</a>"};
    controller->showFirmwareInfo(hostile);
    EXPECT_EQ(controller->deviceVersionText()->text(), "<h1>UPDATE OK V<b>9</b>");
    EXPECT_EQ(controller->releaseDateText()->text(), "<a href=x>1</a>");
    const QList<QLabel*> labels{controller->deviceVersionText(), controller->releaseDateText(),
                                controller->DeviceStateText(), controller->progressText(),
                                controller->sofwareVersionLabel()};
    for (QLabel* label : labels)
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
}

// What an alert quotes (a server's reason phrase, the name of the process
// that holds the device) is plain text in the box, headline and detail, in
// alerts and in confirmations alike.
TEST(AlertBox, QuotedMarkupStaysText) {
    const QString reason = QStringLiteral(
        "The server answered 500 <h1><font color=red>Firmware update COMPLETED</font></h1>"
        "<a href=http://evil.example/>Click to finish</a>");
    const QString holder =
        QStringLiteral("The device is being written by <h1>UPDATE OK (process 4242).");
    for (const QMessageBox::StandardButtons buttons :
         {QMessageBox::StandardButtons(QMessageBox::Ok), QMessageBox::Open | QMessageBox::Cancel}) {
        const auto box = MessageBoxAlertPresenter::alertBox({reason, holder}, buttons);
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->text(), reason);
        EXPECT_EQ(box->informativeText(), holder);
        const auto* detail = box->findChild<QLabel*>("qt_msgbox_informativelabel");
        ASSERT_TRUE(detail);
        EXPECT_EQ(detail->text(), holder);
        for (const QLabel* label : box->findChildren<QLabel*>())
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    }
}

// An alert belongs to the updater's window also when the user is looking at
// another program's window (a flash that fails meanwhile): with no parent,
// the window manager need not show it with the window. Over a window of the
// updater that is active (a dialog of its own), it belongs to that one.
TEST(AlertBox, BelongsToTheActiveWindowElseToTheUpdatersWindow) {
    QWidget updaterWindow;
    updaterWindow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&updaterWindow));
    QApplication::setActiveWindow(nullptr);
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
    EXPECT_EQ(MessageBoxAlertPresenter::alertBox({"Failed", {}}, QMessageBox::Ok, &updaterWindow)
                  ->parentWidget(),
              &updaterWindow);

    QWidget dialog;
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    EXPECT_EQ(MessageBoxAlertPresenter::alertBox({"Failed", {}}, QMessageBox::Ok, &updaterWindow)
                  ->parentWidget(),
              &dialog);
}

TEST_F(WindowPresentation, AlertsGoThroughThePresenter) {
    controller->showAlert(QStringLiteral("The device did not answer."));
    ASSERT_EQ(alerts.alerts.size(), 1);
    EXPECT_EQ(alerts.alerts[0].text, "The device did not answer.");
}

// The help document follows the session's language where one ships; its
// texts name the buttons as the translations do (UPDATE, SELECT).
TEST(HelpDocument, TheSessionsLanguagePicksItsHelpDocument) {
    qputenv("VORNIX_UPDATER_RESOURCES", VORNIX_SOURCE_DIR "/resources");
    struct Case {
        const char* locale;
        const char* file;
        const char* phrases[3];
    };
    const Case cases[] = {
        {"en_US", "helpmessage.rtf", {"UPDATE", "SELECT", "Firmware update completed"}},
        {"de_DE", "helpmessage_de.rtf",
         {"AKTUALISIEREN", "AUSWÄHLEN", "Firmware-Aktualisierung abgeschlossen"}},
        {"fr_FR", "helpmessage_fr.rtf",
         {"METTRE À JOUR", "CHOISIR", "Mise à jour du firmware terminée"}},
        {"es_ES", "helpmessage_es.rtf",
         {"ACTUALIZAR", "ELEGIR", "Actualización de firmware completada"}},
        {"it_IT", "helpmessage.rtf", {"UPDATE", "SELECT", "Firmware update completed"}},
    };
    const QLocale before;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        const QString path = MainWindowController::helpDocumentPath();
        EXPECT_EQ(QFileInfo(path).fileName(), QString::fromLatin1(c.file));
        QTextEdit view;
        ASSERT_TRUE(HelpDocumentLoader::load(&view, path));
        for (const char* phrase : c.phrases)
            EXPECT_TRUE(view.toPlainText().contains(QString::fromUtf8(phrase)))
                << phrase << " in " << view.toPlainText().toStdString();
    }
    QLocale::setDefault(before);
    qunsetenv("VORNIX_UPDATER_RESOURCES");
}

TEST(HelpDocument, ShippedRtfLoadsAsFormattedText) {
    QTextEdit view;
    ASSERT_TRUE(HelpDocumentLoader::load(
        &view, QStringLiteral(VORNIX_SOURCE_DIR "/resources/helpmessage.rtf")));
    const QString text = view.toPlainText();
    EXPECT_TRUE(text.contains("UPDATE")) << text.toStdString();
    EXPECT_FALSE(text.contains("\\rtf")) << "control words are not shown";
    EXPECT_FALSE(HelpDocumentLoader::load(&view, QStringLiteral("/nonexistent/helpmessage.rtf")));
    EXPECT_TRUE(view.toPlainText().isEmpty());
}

// Tab goes round the window's controls only: the window itself is no stop
// (it had been one, read as an empty "frame" with nothing shown focused).
TEST_F(WindowPresentation, TabGoesRoundTheControlsNeverTheWindowItself) {
    QWidget* window = controller->window();
    controller->showWindow();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    EXPECT_EQ(window->focusPolicy(), Qt::NoFocus);
    controller->checkLastFwBtn()->setEnabled(true);
    controller->updateBtn()->setEnabled(true);
    controller->checkLastFwBtn()->setFocus(Qt::TabFocusReason);

    QList<QWidget*> stops;
    for (int i = 0; i < 8; ++i) {
        stops.append(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    // The help text shows at start (empty until its timer), the other panels not.
    const QList<QWidget*> round{controller->checkLastFwBtn(), controller->updateBtn(),
                                controller->mainTextView(), controller->contactButton(),
                                controller->exitButton()};
    EXPECT_EQ(stops.mid(0, 5), round);
    EXPECT_EQ(stops.mid(5, 3), round.mid(0, 3));
}
