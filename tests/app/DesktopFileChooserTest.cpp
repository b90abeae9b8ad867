// Ctrl+O's file chooser against a stand-in desktop portal on a private bus (a
// dbus-daemon started for the test), and Qt's own dialog where no portal
// runs.

#include "PrivateBus.h"

#include "MissingTool.h"

#include "app/DesktopFileChooser.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");

// Stand-in for the part of org.freedesktop.portal.FileChooser the updater
// uses: each request is answered from the event loop, as the portal answers
// once its dialog has closed, on the request object named by the caller's
// token.
class FakeFileChooserPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")
public:
    struct Call {
        QString parentWindow, title;
        QVariantMap options;
        QString filtersSignature;
    };
    QList<Call> calls;
    // The answers to give, in turn: a response code and the chosen URI.
    QList<QPair<uint, QString>> answers;
    QDBusConnection* bus = nullptr;

public slots:
    QDBusObjectPath OpenFile(const QString& parentWindow, const QString& title,
                             const QVariantMap& options, const QDBusMessage& message) {
        const QVariant filters = options.value(QStringLiteral("filters"));
        calls.append({parentWindow, title, options,
                      filters.canConvert<QDBusArgument>()
                          ? filters.value<QDBusArgument>().currentSignature()
                          : QString()});
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender +
                             QLatin1Char('/') +
                             options.value(QStringLiteral("handle_token")).toString();
        const auto answer = answers.isEmpty() ? qMakePair(2u, QString()) : answers.takeFirst();
        QTimer::singleShot(0, this, [this, path, answer] {
            QDBusMessage response = QDBusMessage::createSignal(
                path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
            response << answer.first
                     << QVariantMap{{QStringLiteral("uris"), QStringList{answer.second}}};
            bus->send(response);
        });
        return QDBusObjectPath(path);
    }
};

namespace {

constexpr int kWaitMs = 10000;

TEST(DesktopFileChooser, AsksThePortalAndHandsOnTheChosenFileOnly) {
    if (!vornix::testing::haveProgram("dbus-daemon"))
        VORNIX_SKIP_FOR_MISSING_TOOL("dbus-daemon");
    QProcess daemon;
    const QString address = vornix::testing::startPrivateBus(daemon, kWaitMs);
    ASSERT_FALSE(address.isEmpty()) << "dbus-daemon gave no address";
    {
        QDBusConnection service = QDBusConnection::connectToBus(address, "portal-side");
        QDBusConnection client = QDBusConnection::connectToBus(address, "chooser-side");
        FakeFileChooserPortal portal;
        portal.bus = &service;
        ASSERT_TRUE(service.registerObject("/org/freedesktop/portal/desktop", &portal,
                                           QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(service.registerService(kPortal));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return client.interface()->isServiceRegistered(kPortal).value(); }, kWaitMs));

        DesktopFileChooser chooser(client);
        QStringList chosen;
        const auto record = [&](const QString& path) { chosen << path; };
        // Cancelled, then a file: responses come in order, so once the file
        // has arrived the cancel has been handled too.
        portal.answers = {{1u, QString()}, {0u, QStringLiteral("file:///media/usb/pad%201.3.fir")}};
        chooser.chooseFirmwareFile(nullptr, "Open Firmware File", record);
        ASSERT_TRUE(QTest::qWaitFor([&] { return portal.calls.size() == 1; }, kWaitMs));
        chooser.chooseFirmwareFile(nullptr, "Open Firmware File", record);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !chosen.isEmpty(); }, kWaitMs));
        EXPECT_EQ(chosen, QStringList{"/media/usb/pad 1.3.fir"});

        ASSERT_EQ(portal.calls.size(), 2);
        const FakeFileChooserPortal::Call& call = portal.calls[0];
        EXPECT_EQ(call.title, "Open Firmware File");
        EXPECT_FALSE(call.options.value("handle_token").toString().isEmpty());
        EXPECT_EQ(call.options.value("multiple").toBool(), false);
        // A list of named filters of (kind, pattern) pairs, as the portal
        // takes them.
        EXPECT_EQ(call.filtersSignature, "a(sa(us))");
        EXPECT_NE(portal.calls[0].options.value("handle_token"),
                  portal.calls[1].options.value("handle_token"));
    }
    QDBusConnection::disconnectFromBus("portal-side");
    QDBusConnection::disconnectFromBus("chooser-side");
    vornix::testing::stopPrivateBus(daemon);
}

// A portal that is installed but not running (Debian's xdg-desktop-portal
// until something asks for it): the bus starts it for the request, from the
// .service file in the private bus's service directory. Its dialog belongs to
// the window that asked, named as the portal names windows where Qt gives
// the window's handle: "x11:<window id in hex>" on X11; Qt 6.4 has no
// handle to give on Wayland or offscreen, where the parent is "".
TEST(DesktopFileChooser, StartsAPortalThatIsOnlyActivatableAndNamesTheParentWindow) {
    if (!vornix::testing::haveProgram("dbus-daemon"))
        VORNIX_SKIP_FOR_MISSING_TOOL("dbus-daemon");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString services = dir.filePath("services");
    const QString record = dir.filePath("calls.txt");
    ASSERT_TRUE(QDir().mkpath(services));
    {
        QFile service(services + "/org.freedesktop.portal.Desktop.service");
        ASSERT_TRUE(service.open(QIODevice::WriteOnly));
        service.write(
            "[D-BUS Service]\nName=org.freedesktop.portal.Desktop\nExec=" VORNIX_PORTAL_STAND_IN
            " " +
            record.toUtf8() + " file:///media/usb/pad%201.3.fir\n");
        QFile config(dir.filePath("bus.conf"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(vornix::testing::sessionConfigWithServices(services));
    }
    QProcess daemon;
    const QString address =
        vornix::testing::startPrivateBus(daemon, kWaitMs, dir.filePath("bus.conf"));
    ASSERT_FALSE(address.isEmpty()) << "dbus-daemon gave no address";
    {
        QDBusConnection client = QDBusConnection::connectToBus(address, "activating-side");
        ASSERT_TRUE(client.isConnected());
        ASSERT_FALSE(client.interface()->isServiceRegistered(kPortal).value())
            << "the portal runs before anyone asked for it";
        ASSERT_TRUE(client.interface()->activatableServiceNames().value().contains(kPortal));

        QWidget window;
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        DesktopFileChooser chooser(client);
        QStringList chosen;
        chooser.chooseFirmwareFile(&window, "Open Firmware File",
                                   [&](const QString& path) { chosen << path; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return !chosen.isEmpty(); }, kWaitMs))
            << "the portal was not asked";
        EXPECT_EQ(chosen, QStringList{"/media/usb/pad 1.3.fir"});
        for (QWidget* widget : QApplication::topLevelWidgets())
            EXPECT_FALSE(qobject_cast<QFileDialog*>(widget) && widget->isVisible())
                << "Qt's dialog opened beside the portal's";

        QFile calls(record);
        ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
        const QString parent = QGuiApplication::platformName() == "xcb"
                                   ? "x11:" + QString::number(window.winId(), 16)
                                   : QString();
        EXPECT_EQ(QString::fromUtf8(calls.readAll()), parent + "\tOpen Firmware File\n");
    }
    QDBusConnection::disconnectFromBus("activating-side");
    vornix::testing::stopPrivateBus(daemon);
}

// Where no portal runs and none can be started, Qt's dialog asks at once:
// without a bus at all, or on a bus that knows no portal (it refuses the
// request without waiting). The bus starts services from an empty directory
// only, never the machine's own portal.
TEST(DesktopFileChooser, WithoutAPortalQtsDialogAsks) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("pad.fir");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(QDir().mkpath(dir.filePath("services")));
        QFile config(dir.filePath("bus.conf"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(vornix::testing::sessionConfigWithServices(dir.filePath("services")));
    }
    if (!vornix::testing::haveProgram("dbus-daemon"))
        VORNIX_SKIP_FOR_MISSING_TOOL("dbus-daemon");
    QProcess daemon;
    const QString address =
        vornix::testing::startPrivateBus(daemon, kWaitMs, dir.filePath("bus.conf"));
    ASSERT_FALSE(address.isEmpty()) << "dbus-daemon gave no address";
    for (const bool withBus : {false, true}) {
        SCOPED_TRACE(withBus ? "a bus without a portal" : "no bus");
        DesktopFileChooser chooser(withBus ? QDBusConnection::connectToBus(address, "portal-less")
                                           : QDBusConnection(QStringLiteral("not connected")));
        QStringList chosen;
        chooser.chooseFirmwareFile(nullptr, "Open Firmware File",
                                   [&](const QString& path) { chosen << path; });
        QFileDialog* dialog = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (QWidget* widget : QApplication::topLevelWidgets())
                    if (auto* d = qobject_cast<QFileDialog*>(widget); d && d->isVisible())
                        dialog = d;
                return dialog != nullptr;
            },
            kWaitMs));
        EXPECT_EQ(dialog->windowTitle(), "Open Firmware File");
        EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
        EXPECT_TRUE(dialog->nameFilters().join(' ').contains("*.fir"));
        EXPECT_TRUE(chosen.isEmpty()) << "nothing is chosen before the dialog closes";
        if (withBus) {
            static_cast<QDialog*>(dialog)->reject(); // its Cancel button
            EXPECT_TRUE(chosen.isEmpty());
            continue;
        }
        dialog->selectFile(file);
        static_cast<QDialog*>(dialog)->accept(); // the dialog's Open button
        EXPECT_EQ(chosen, QStringList{file});
    }
    QDBusConnection::disconnectFromBus("portal-less");
    vornix::testing::stopPrivateBus(daemon);
}

} // namespace

#include "DesktopFileChooserTest.moc"
