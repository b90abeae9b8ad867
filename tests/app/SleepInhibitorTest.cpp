// The sleep lock during flashes, against a stand-in logind on a private bus
// (a dbus-daemon started for the test). The stand-in hands out the write end
// of a pipe as the lock, so the test sees the lock end when every copy of
// that descriptor is closed (the read end reports hang-up).

#include "app/SleepInhibitor.h"
#include "core/DebugLog.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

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

// A worker as the controller sees one: a status published on every set.
class FakeFlash : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString status READ status WRITE setStatus NOTIFY statusChanged)
public:
    QString status() const { return status_; }
    void setStatus(const QString& value) {
        status_ = value;
        emit statusChanged();
    }
signals:
    void statusChanged();

private:
    QString status_;
};

namespace {

template <typename Pred> bool spinUntil(Pred done, int limitMs = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// True when every write end of the pipe has been closed.
bool lockReleased(int readEnd) {
    pollfd p{readEnd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
}

class SleepInhibitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"),
                       QStringLiteral("--print-address")});
        ASSERT_TRUE(daemon_.waitForStarted()) << "dbus-daemon is needed";
        ASSERT_TRUE(daemon_.waitForReadyRead(10000));
        const QString address = QString::fromUtf8(daemon_.readLine()).trimmed();
        service_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("login1-side")));
        client_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("updater-side")));
        ASSERT_TRUE(service_->isConnected() && client_->isConnected());
        ASSERT_TRUE(service_->registerService(QStringLiteral("org.freedesktop.login1")));
        ASSERT_TRUE(service_->registerObject(QStringLiteral("/org/freedesktop/login1"), &login1_,
                                             QDBusConnection::ExportAllSlots));
        DebugLog::clear();
    }

    void TearDown() override {
        client_.reset();
        service_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("login1-side"));
        QDBusConnection::disconnectFromBus(QStringLiteral("updater-side"));
        daemon_.kill();
        daemon_.waitForFinished();
        if (login1_.readEnd >= 0)
            close(login1_.readEnd);
    }

    QProcess daemon_;
    FakeLogin1 login1_;
    std::unique_ptr<QDBusConnection> service_;
    std::unique_ptr<QDBusConnection> client_;
};

TEST_F(SleepInhibitorTest, HoldsASleepBlockUntilTheFlashEnds) {
    for (const char* outcome : {"FlashOK", "FlashNOK"}) {
        SCOPED_TRACE(outcome);
        SleepInhibitor inhibitor(*client_);
        FakeFlash flash;
        inhibitor.holdDuring(&flash);
        ASSERT_TRUE(spinUntil([&] { return inhibitor.isHeld(); }));
        ASSERT_FALSE(login1_.calls.isEmpty());
        EXPECT_EQ(login1_.calls.last().what, "sleep");
        EXPECT_EQ(login1_.calls.last().mode, "block");
        EXPECT_FALSE(lockReleased(login1_.readEnd));

        flash.setStatus("Running");
        QCoreApplication::processEvents();
        EXPECT_TRUE(inhibitor.isHeld());
        flash.setStatus(outcome);
        ASSERT_TRUE(spinUntil([&] { return !inhibitor.isHeld(); }));
        EXPECT_TRUE(lockReleased(login1_.readEnd));
    }
}

TEST_F(SleepInhibitorTest, OneLockForOverlappingFlashesReleasedAfterTheLast) {
    SleepInhibitor inhibitor(*client_);
    auto first = std::make_unique<FakeFlash>();
    FakeFlash second;
    inhibitor.holdDuring(first.get());
    inhibitor.holdDuring(&second);
    ASSERT_TRUE(spinUntil([&] { return inhibitor.isHeld(); }));
    EXPECT_EQ(login1_.calls.size(), 1);
    // A worker that goes away without an outcome also ends its hold.
    first.reset();
    spinUntil([&] { return inhibitor.activeFlashes() == 1; });
    EXPECT_TRUE(inhibitor.isHeld());
    second.setStatus("FlashOK");
    ASSERT_TRUE(spinUntil([&] { return !inhibitor.isHeld(); }));
    EXPECT_TRUE(lockReleased(login1_.readEnd));
}

TEST_F(SleepInhibitorTest, AnOutcomePublishedOnAWorkerThreadEndsTheHold) {
    SleepInhibitor inhibitor(*client_);
    FakeFlash flash;
    inhibitor.holdDuring(&flash);
    ASSERT_TRUE(spinUntil([&] { return inhibitor.isHeld(); }));
    std::thread([&] { flash.setStatus("FlashOK"); }).join();
    EXPECT_TRUE(spinUntil([&] { return !inhibitor.isHeld(); }));
}

TEST_F(SleepInhibitorTest, AFlashThatEndsBeforeLogindAnswersKeepsNoLock) {
    SleepInhibitor inhibitor(*client_);
    FakeFlash flash;
    inhibitor.holdDuring(&flash);
    flash.setStatus("FlashNOK"); // before the reply has been read
    spinUntil([&] { return !login1_.calls.isEmpty() && inhibitor.activeFlashes() == 0; });
    QThread::msleep(50);
    spinUntil([] { return false; }, 200);
    EXPECT_FALSE(inhibitor.isHeld());
    EXPECT_TRUE(lockReleased(login1_.readEnd));
}

TEST(SleepInhibitorWithoutLogind, FlashesGoOnAndTheDebugLogSaysSo) {
    DebugLog::clear();
    {
        // A bus with no logind on it.
        QProcess daemon;
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"),
                      QStringLiteral("--print-address")});
        ASSERT_TRUE(daemon.waitForStarted() && daemon.waitForReadyRead(10000));
        const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
        {
            QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("empty"));
            SleepInhibitor inhibitor(bus);
            FakeFlash flash;
            inhibitor.holdDuring(&flash);
            ASSERT_TRUE(spinUntil([] {
                return DebugLog::globalLogString().contains(QLatin1String("No sleep inhibitor"));
            }));
            EXPECT_FALSE(inhibitor.isHeld());
            flash.setStatus("FlashOK");
            spinUntil([&] { return inhibitor.activeFlashes() == 0; });
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("empty"));
        daemon.kill();
        daemon.waitForFinished();
    }
    // No bus at all.
    DebugLog::clear();
    SleepInhibitor inhibitor(QDBusConnection(QStringLiteral("not connected")));
    FakeFlash flash;
    inhibitor.holdDuring(&flash);
    EXPECT_FALSE(inhibitor.isHeld());
    EXPECT_TRUE(DebugLog::globalLogString().contains(QLatin1String("No sleep inhibitor")));
}

} // namespace

#include "SleepInhibitorTest.moc"
