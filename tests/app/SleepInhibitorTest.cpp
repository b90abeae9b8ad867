// The sleep lock during flashes, against a stand-in logind on a private bus
// (a dbus-daemon started for the test). The stand-in hands out the write end
// of a pipe as the lock, so the test sees the lock end when every copy of
// that descriptor is closed (the read end reports hang-up).

#include "app/SleepInhibitor.h"
#include "core/DebugLog.h"

#include "MissingTool.h"
#include "PrivateBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusUnixFileDescriptor>
#include <QDeadlineTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

// Stand-in for the part of org.freedesktop.login1.Manager the updater uses.
class FakeLogin1 : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    struct Call {
        QString what, who, why, mode;
    };
    QList<Call> calls;
    int readEnd = -1;

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode) {
        calls.append({what, who, why, mode});
        int fds[2];
        if (pipe(fds) != 0)
            return {};
        if (readEnd >= 0)
            close(readEnd);
        readEnd = fds[0];
        QDBusUnixFileDescriptor lock(fds[1]); // keeps its own duplicate
        close(fds[1]);
        return lock;
    }
};

namespace {

// Generous: these waits end as soon as their condition holds, so the limit
// only matters when something is wrong or the machine is very busy.
constexpr int kWaitMs = 10000;

template <typename Pred> bool waitUntil(Pred done) {
    return QTest::qWaitFor(done, kWaitMs);
}

// True when every write end of the pipe has been closed. The descriptor's
// copies go away on their own schedule (the reply message on the updater's
// side, the sent message on logind's side), so callers wait for this.
bool lockReleased(int readEnd) {
    pollfd p{readEnd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
}

using vornix::testing::startPrivateBus;
using vornix::testing::stopPrivateBus;

class SleepInhibitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!vornix::testing::haveProgram("dbus-daemon"))
            VORNIX_SKIP_FOR_MISSING_TOOL("dbus-daemon");
        address_ = startPrivateBus(daemon_);
        const QString& address = address_;
        ASSERT_FALSE(address.isEmpty()) << "dbus-daemon gave no address";
        service_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("login1-side")));
        client_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("updater-side")));
        ASSERT_TRUE(service_->isConnected() && client_->isConnected());
        ASSERT_TRUE(service_->registerObject(QStringLiteral("/org/freedesktop/login1"), &login1_,
                                             QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(service_->registerService(QStringLiteral("org.freedesktop.login1")));
        // The name is owned once the bus says so to the updater's side too.
        ASSERT_TRUE(waitUntil([&] {
            return client_->interface()
                ->isServiceRegistered(QStringLiteral("org.freedesktop.login1"))
                .value();
        }));
        DebugLog::clear();
    }

    void TearDown() override {
        client_.reset();
        service_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("login1-side"));
        QDBusConnection::disconnectFromBus(QStringLiteral("updater-side"));
        stopPrivateBus(daemon_);
        if (login1_.readEnd >= 0)
            close(login1_.readEnd);
    }

    // The clients on the bus, by their unique names.
    int clientsOnTheBus() const {
        const QStringList names = client_->interface()->registeredServiceNames().value();
        return int(std::count_if(names.begin(), names.end(),
                                 [](const QString& name) { return name.startsWith(u':'); }));
    }

    QProcess daemon_;
    QString address_;
    FakeLogin1 login1_;
    std::unique_ptr<QDBusConnection> service_;
    std::unique_ptr<QDBusConnection> client_;
};

TEST_F(SleepInhibitorTest, HoldsASleepBlockUntilTheFlashLetsGo) {
    {
        SleepInhibitor inhibitor(*client_);
        QSignalSpy held(&inhibitor, &SleepInhibitor::heldChanged);
        std::shared_ptr<void> flash = inhibitor.hold();
        ASSERT_TRUE(held.wait(kWaitMs));
        ASSERT_TRUE(inhibitor.isHeld());
        ASSERT_FALSE(login1_.calls.isEmpty());
        EXPECT_EQ(login1_.calls.last().what, "sleep");
        EXPECT_EQ(login1_.calls.last().mode, "block");
        EXPECT_FALSE(lockReleased(login1_.readEnd));

        QCoreApplication::processEvents();
        EXPECT_TRUE(inhibitor.isHeld());
        flash.reset();
        ASSERT_TRUE(held.wait(kWaitMs));
        EXPECT_EQ(held.last().value(0).toBool(), false);
        EXPECT_FALSE(inhibitor.isHeld());
        EXPECT_TRUE(waitUntil([&] { return lockReleased(login1_.readEnd); }));
    }
}

// The only test here that uses the process's system bus: it stands in for it
// with the private bus, before anything in this process has connected to it.
TEST_F(SleepInhibitorTest, ConnectsToTheSystemBusAtTheFirstFlashOnly) {
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address_.toUtf8());
    const int clientsBefore = clientsOnTheBus();
    SleepInhibitor inhibitor;
    QCoreApplication::processEvents();
    EXPECT_EQ(clientsOnTheBus(), clientsBefore) << "connected before any flash";

    std::shared_ptr<void> flash = inhibitor.hold();
    ASSERT_TRUE(waitUntil([&] { return inhibitor.isHeld(); }));
    EXPECT_EQ(clientsOnTheBus(), clientsBefore + 1);
    ASSERT_EQ(login1_.calls.size(), 1);
    flash.reset();
    EXPECT_TRUE(waitUntil([&] { return !inhibitor.isHeld(); }));
    EXPECT_TRUE(waitUntil([&] { return lockReleased(login1_.readEnd); }));
}

TEST_F(SleepInhibitorTest, OneLockForOverlappingFlashesReleasedAfterTheLast) {
    SleepInhibitor inhibitor(*client_);
    std::shared_ptr<void> first = inhibitor.hold();
    std::shared_ptr<void> second = inhibitor.hold();
    ASSERT_TRUE(waitUntil([&] { return inhibitor.isHeld(); }));
    EXPECT_EQ(login1_.calls.size(), 1);
    first.reset();
    ASSERT_TRUE(waitUntil([&] { return inhibitor.activeFlashes() == 1; }));
    EXPECT_TRUE(inhibitor.isHeld());
    EXPECT_FALSE(lockReleased(login1_.readEnd));
    second.reset();
    ASSERT_TRUE(waitUntil([&] { return !inhibitor.isHeld(); }));
    EXPECT_TRUE(waitUntil([&] { return lockReleased(login1_.readEnd); }));
}

TEST_F(SleepInhibitorTest, AHoldLetGoOfOnAWorkerThreadEndsIt) {
    SleepInhibitor inhibitor(*client_);
    std::shared_ptr<void> flash = inhibitor.hold();
    ASSERT_TRUE(waitUntil([&] { return inhibitor.isHeld(); }));
    std::thread([flash = std::move(flash)]() mutable { flash.reset(); }).join();
    EXPECT_TRUE(waitUntil([&] { return !inhibitor.isHeld(); }));
    EXPECT_TRUE(waitUntil([&] { return lockReleased(login1_.readEnd); }));
}

TEST_F(SleepInhibitorTest, AFlashThatEndsBeforeLogindAnswersKeepsNoLock) {
    SleepInhibitor inhibitor(*client_);
    QSignalSpy held(&inhibitor, &SleepInhibitor::heldChanged);
    inhibitor.hold().reset(); // before the reply has been read
    ASSERT_TRUE(waitUntil([&] { return inhibitor.activeFlashes() == 0; }));
    // logind answers all the same. The updater's copy of the descriptor is
    // closed only after it has read that reply (and let it go): a lock kept
    // by mistake would keep the pipe open until the time limit.
    ASSERT_TRUE(waitUntil([&] { return !login1_.calls.isEmpty(); }));
    EXPECT_TRUE(waitUntil([&] { return lockReleased(login1_.readEnd); }));
    EXPECT_FALSE(inhibitor.isHeld());
    EXPECT_EQ(held.count(), 0);
}

TEST(SleepInhibitorWithoutLogind, FlashesGoOnAndTheDebugLogSaysSo) {
    DebugLog::clear();
    {
        // A bus with no logind on it.
        if (!vornix::testing::haveProgram("dbus-daemon"))
            VORNIX_SKIP_FOR_MISSING_TOOL("dbus-daemon");
        QProcess daemon;
        const QString address = startPrivateBus(daemon);
        ASSERT_FALSE(address.isEmpty()) << "dbus-daemon gave no address";
        {
            QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("empty"));
            SleepInhibitor inhibitor(bus);
            std::shared_ptr<void> flash = inhibitor.hold();
            ASSERT_TRUE(waitUntil([] {
                return DebugLog::globalLogString().contains(QLatin1String("No sleep inhibitor"));
            }));
            EXPECT_FALSE(inhibitor.isHeld());
            flash.reset();
            EXPECT_TRUE(waitUntil([&] { return inhibitor.activeFlashes() == 0; }));
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("empty"));
        stopPrivateBus(daemon);
    }
    // No bus at all.
    DebugLog::clear();
    SleepInhibitor inhibitor(QDBusConnection(QStringLiteral("not connected")));
    const std::shared_ptr<void> flash = inhibitor.hold();
    EXPECT_FALSE(inhibitor.isHeld());
    EXPECT_TRUE(DebugLog::globalLogString().contains(QLatin1String("No sleep inhibitor")));
}

} // namespace


#include "SleepInhibitorTest.moc"
