// The desktop notification at the end of a flash, against a stand-in
// notification service on a private bus (a dbus-daemon started for the test):
// what is sent, that sending never waits for the service, that without one
// nothing else happens, and when the window sends one.

#include "PrivateBus.h"
#include "WorkflowFixture.h"

#include "MissingTool.h"
#include "SimHid.h"

#include "app/AppTranslations.h"
#include "app/DesktopNotifier.h"
#include "app/MainWindowController.h"
#include "core/DebugLog.h"
#include "ui/VXWindow.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QLabel>
#include <QLocale>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace sim = vornix::simhid;

const QString kNotifications = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");

// Stand-in for the part of org.freedesktop.Notifications the updater uses.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString appName;
        uint replacesId = 0;
        QString icon, summary, body;
        QStringList actions;
        QVariantMap hints;
        int timeout = 0;
    };
    QList<Call> calls;

public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& icon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int timeout) {
        calls.append({appName, replacesId, icon, summary, body, actions, hints, timeout});
        return 40 + uint(calls.size());
    }
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }
};

namespace {

constexpr int kWaitMs = 10000;

class NotificationBus {
public:
    // False when no bus could be started.
    bool start(bool withService) {
        address_ = vornix::testing::startPrivateBus(daemon_, kWaitMs);
        if (address_.isEmpty())
            return false;
        service_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address_, QStringLiteral("notifications-side")));
        client_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address_, QStringLiteral("updater-side")));
        if (!service_->isConnected() || !client_->isConnected())
            return false;
        if (!withService)
            return true;
        return service_->registerObject(kNotificationsPath, &service,
                                        QDBusConnection::ExportAllSlots) &&
               service_->registerService(kNotifications) &&
               QTest::qWaitFor(
                   [&] {
                       return client_->interface()->isServiceRegistered(kNotifications).value();
                   },
                   kWaitMs);
    }

    ~NotificationBus() {
        client_.reset();
        service_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("notifications-side"));
        QDBusConnection::disconnectFromBus(QStringLiteral("updater-side"));
        if (daemon_.state() != QProcess::NotRunning)
            vornix::testing::stopPrivateBus(daemon_);
    }

    // Messages from one connection arrive in the order sent: once the service
    // has answered this, it has seen every notification sent before.
    bool roundTrip() {
        const QDBusPendingCall ping = client_->asyncCall(QDBusMessage::createMethodCall(
            kNotifications, kNotificationsPath, kNotifications, QStringLiteral("GetCapabilities")));
        return QTest::qWaitFor([&] { return ping.isFinished(); }, kWaitMs) && !ping.isError();
    }

    QDBusConnection& client() { return *client_; }
    FakeNotifications service;

private:
    QProcess daemon_;
    QString address_;
    std::unique_ptr<QDBusConnection> service_;
    std::unique_ptr<QDBusConnection> client_;
};

#define START_BUS(bus, withService)                                                                \
    do {                                                                                           \
        if (!vornix::testing::haveProgram("dbus-daemon"))                                          \
            VORNIX_SKIP_FOR_MISSING_TOOL("dbus-daemon");                                           \
        ASSERT_TRUE((bus).start(withService)) << "no private bus";                                 \
    } while (false)

TEST(DesktopNotifier, SendsTheUpdatersNameAndIconWithoutWaitingAndReplacesItsLastOne) {
    NotificationBus bus;
    START_BUS(bus, true);
    DesktopNotifier notifier(bus.client());
    QSignalSpy answered(&notifier, &DesktopNotifier::answered);
    notifier.notify("Firmware update completed", "Firmware update completed");
    // The service lives on this thread: a call that waited for it would
    // still be waiting.
    EXPECT_TRUE(bus.service.calls.isEmpty());
    ASSERT_TRUE(answered.wait(kWaitMs));
    EXPECT_EQ(answered.last().value(0).toBool(), true);
    ASSERT_EQ(bus.service.calls.size(), 1);
    const FakeNotifications::Call& first = bus.service.calls[0];
    EXPECT_EQ(first.appName, "Vornix Firmware Updater");
    EXPECT_EQ(first.replacesId, 0u);
    EXPECT_EQ(first.icon, "com.vornix.Updater");
    EXPECT_EQ(first.summary, "Firmware update completed");
    EXPECT_EQ(first.body, "Firmware update completed");
    EXPECT_TRUE(first.actions.isEmpty());

    notifier.notify("Firmware update failed", "Error during update");
    ASSERT_TRUE(answered.wait(kWaitMs));
    ASSERT_EQ(bus.service.calls.size(), 2);
    EXPECT_EQ(bus.service.calls[1].summary, "Firmware update failed");
    EXPECT_EQ(bus.service.calls[1].body, "Error during update");
    EXPECT_EQ(bus.service.calls[1].replacesId, 41u) << "the first one's id, as the service gave it";
}

TEST(DesktopNotifier, WithoutANotificationServiceNothingElseHappens) {
    {
        SCOPED_TRACE("a bus without the service");
        NotificationBus bus;
        START_BUS(bus, false);
        DebugLog::clear();
        DesktopNotifier notifier(bus.client());
        QSignalSpy answered(&notifier, &DesktopNotifier::answered);
        notifier.notify("Firmware update completed", "Firmware update completed");
        ASSERT_TRUE(answered.wait(kWaitMs));
        EXPECT_EQ(answered.last().value(0).toBool(), false);
        EXPECT_TRUE(DebugLog::globalLogString().contains("No desktop notification"));
    }
    {
        SCOPED_TRACE("no bus at all");
        DebugLog::clear();
        DesktopNotifier notifier(QDBusConnection(QStringLiteral("not connected")));
        QSignalSpy answered(&notifier, &DesktopNotifier::answered);
        notifier.notify("Firmware update completed", "Firmware update completed");
        ASSERT_EQ(answered.size(), 1);
        EXPECT_EQ(answered.last().value(0).toBool(), false);
        EXPECT_TRUE(DebugLog::globalLogString().contains("No desktop notification"));
    }
}

// The window tells the desktop how a flash ended only when the user is
// looking elsewhere, in the session's language: the summary follows the
// flash's outcome whatever language the window's texts are in.
class FlashNotification : public WorkflowFixture {};

TEST_F(FlashNotification, AFlashThatEndsWhileTheWindowIsNotActiveIsNotified) {
    struct Case {
        const char* name;
        const char* locale; // the session's language
        bool fails;
        bool windowActive;
        const char* outcome; // the window's text at the end
        const char* summary; // none: no notification
    };
    // The German texts as the translation file gives them.
    const Case cases[] = {
        {"completed, window not active", "en_US", false, false, "Firmware update completed",
         "Firmware update completed"},
        {"failed, window not active", "en_US", true, false, "Error during update",
         "Firmware update failed"},
        {"completed, window active", "en_US", false, true, "Firmware update completed", nullptr},
        {"completed in German", "de_DE", false, false, "Firmware-Aktualisierung abgeschlossen",
         "Firmware-Aktualisierung abgeschlossen"},
        {"failed in German", "de_DE", true, false, "Fehler bei der Aktualisierung",
         "Firmware-Aktualisierung fehlgeschlagen"},
    };
    NotificationBus bus;
    START_BUS(bus, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bus.service.calls.clear();
        controller_.reset();
        QObject translators; // uninstalls them when it goes
        const QLocale locale(QString::fromLatin1(c.locale));
        if (locale.language() != QLocale::English) {
            ASSERT_TRUE(AppTranslations::install(&translators, locale));
        }
        createController();
        controller_->desktopNotifier()->setBus(bus.client());
        QWidget elsewhere; // the window the user looks at meanwhile
        if (c.windowActive) {
            controller_->showWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(controller_->window()));
        } else {
            controller_->showWindow();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(controller_->window()));
            elsewhere.show();
            elsewhere.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
            ASSERT_FALSE(controller_->window()->isActiveWindow());
        }
        sim::reset(vornixPad());
        if (c.fails)
            sim::setFault({sim::FaultKind::UnplugAfter, 0, 200});
        plug(hidRecord());
        controller_->updateFirmware();
        ASSERT_TRUE(waitFor([&] { return controller_->progressText()->text() == c.outcome; }))
            << state();
        ASSERT_TRUE(bus.roundTrip());
        controller_.reset(); // before its translators go
        if (!c.summary) {
            EXPECT_TRUE(bus.service.calls.isEmpty());
            continue;
        }
        ASSERT_EQ(bus.service.calls.size(), 1);
        EXPECT_EQ(bus.service.calls[0].summary.toStdString(), c.summary);
        EXPECT_EQ(bus.service.calls[0].body.toStdString(), c.outcome);
        EXPECT_EQ(bus.service.calls[0].appName, "Vornix Firmware Updater");
    }
}

// A failure is told to the desktop as soon as it is known, not once its
// alert has been dismissed: someone looking at another window may not see the
// alert for a long time. The alert here stays open until the notification
// has arrived, or for a generous interval (far beyond a round trip on the
// private bus) after which it gives up.
TEST_F(FlashNotification, AFailureIsNotifiedWhileItsAlertIsStillOpen) {
    NotificationBus bus;
    START_BUS(bus, true);
    createController();
    controller_->desktopNotifier()->setBus(bus.client());
    QWidget elsewhere;
    controller_->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller_->window()));
    elsewhere.show();
    elsewhere.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));

    int shown = 0;
    bool notifiedWhileShown = false;
    alerts_.whileShown = [&](const AlertMessage&) {
        ++shown;
        notifiedWhileShown = QTest::qWaitFor([&] { return !bus.service.calls.isEmpty(); }, kWaitMs);
    };
    sim::reset(vornixPad());
    sim::setFault({sim::FaultKind::UnplugAfter, 0, 200});
    plug(hidRecord());
    controller_->updateFirmware();
    ASSERT_TRUE(waitFor([&] {
        return controller_->progressText()->text() == "Error during update";
    })) << state();
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(notifiedWhileShown) << "the notification waited for the alert";
    ASSERT_TRUE(bus.roundTrip());
    ASSERT_EQ(bus.service.calls.size(), 1) << "one notification per outcome";
    EXPECT_EQ(bus.service.calls[0].summary, "Firmware update failed");
    EXPECT_EQ(bus.service.calls[0].body, "Error during update");
}

} // namespace

#include "DesktopNotifierTest.moc"
