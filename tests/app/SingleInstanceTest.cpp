// The instance lock and its socket inside one process: the first claim
// listens, a later claim (on a thread of its own, as if it were another
// process) hands over with its activation token, requests in any other shape
// are dropped, and a holder that does not answer ends the later claim.

#include "app/SingleInstance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Outcome = SingleInstance::Outcome;

// Generous: a claim that hands over needs a few milliseconds.
constexpr int kWaitMs = 15000;

struct LaterClaim {
    Outcome outcome = Outcome::Unguarded;
    qint64 runningProcessId = 0;
    QString error;
};

// A later start, as if it were another process: claim() blocks, and the
// first instance answers on the test's event loop, so the later one lives
// and claims on a thread of its own. A QThread, because a claim that ends
// first listens, which needs the thread's event dispatcher.
class LaterStart {
public:
    LaterStart(const QString& directory, const QString& token, std::chrono::milliseconds timeout)
        : thread_(QThread::create([this, directory, token, timeout] {
              SingleInstance later(directory);
              const Outcome outcome = later.claim(token, timeout);
              claim_.set_value({outcome, later.runningProcessId(), later.errorString()});
          })) {
        result_ = claim_.get_future();
        thread_->start();
    }
    ~LaterStart() { thread_->wait(); }

    // Spins the test's event loop until the claim has ended.
    LaterClaim result() {
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return result_.wait_for(0s) == std::future_status::ready; }, kWaitMs));
        return result_.get();
    }

private:
    std::promise<LaterClaim> claim_;
    std::future<LaterClaim> result_;
    std::unique_ptr<QThread> thread_;
};

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    QTemporaryDir dir_;
};

TEST_F(SingleInstanceTest, ALaterClaimHandsOverWithItsActivationToken) {
    SingleInstance first(dir_.path());
    // A socket file left by an updater that crashed does not stop the next.
    {
        QFile stale(first.serverPath());
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(first.claim(), Outcome::First) << first.errorString().toStdString();
    EXPECT_EQ(first.runningProcessId(), 0);
    QSignalSpy raised(&first, &SingleInstance::raiseRequested);

    const struct {
        const char* name;
        QString token;
        QString arrives;
    } cases[] = {
        {"no token", QString(), QString()},
        {"a token", QStringLiteral("kwin-42_ab.c:9/x+y="), QStringLiteral("kwin-42_ab.c:9/x+y=")},
        {"a token of the largest size", QString(512, u'a'), QString(512, u'a')},
        // Tokens that cannot travel are left behind; the request still goes.
        {"a token with a space", QStringLiteral("two words"), QString()},
        {"a token with a line break", QStringLiteral("one\nraise two"), QString()},
        {"a token that is too long", QString(513, u'a'), QString()},
        {"a token beyond ASCII", QStringLiteral("t\u00f6ken"), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        raised.clear();
        const LaterClaim later = LaterStart(dir_.path(), c.token, 5s).result();
        EXPECT_EQ(later.outcome, Outcome::HandedOver) << later.error.toStdString();
        EXPECT_EQ(later.runningProcessId, ::getpid());
        ASSERT_TRUE(raised.count() == 1 || raised.wait(kWaitMs));
        EXPECT_EQ(raised.count(), 1);
        EXPECT_EQ(raised.takeFirst().value(0).toString(), c.arrives);
    }
}

// The lock and the socket go with the first instance; the next claim is
// the first again.
TEST_F(SingleInstanceTest, TheLockAndTheSocketGoWithTheInstance) {
    auto first = std::make_unique<SingleInstance>(dir_.path());
    ASSERT_EQ(first->claim(), Outcome::First);
    const QString lock = first->lockFilePath(), socket = first->serverPath();
    EXPECT_TRUE(QFile::exists(lock));
    EXPECT_TRUE(QFile::exists(socket));
    first.reset();
    EXPECT_FALSE(QFile::exists(lock));
    EXPECT_FALSE(QFile::exists(socket));
    SingleInstance next(dir_.path());
    EXPECT_EQ(next.claim(), Outcome::First);
}

// What a peer on the socket may say. Only the request is answered; anything
// else is dropped without an answer and without raising, as is a peer that
// says nothing (after a few seconds) or says too much without a line break
// (at once).
TEST_F(SingleInstanceTest, OnlyTheRequestIsAnswered) {
    SingleInstance first(dir_.path());
    ASSERT_EQ(first.claim(), Outcome::First);
    QSignalSpy raised(&first, &SingleInstance::raiseRequested);
    const struct {
        const char* name;
        QList<QByteArray> chunks;
        bool answered;
        QString token;
    } cases[] = {
        {"the request", {"raise\n"}, true, QString()},
        {"the request in pieces", {"rai", "se tok", "en-1\n"}, true, QStringLiteral("token-1")},
        {"another word", {"lower\n"}, false, QString()},
        {"two tokens", {"raise two words\n"}, false, QString()},
        {"an empty token", {"raise \n"}, false, QString()},
        {"a control character", {"raise a\x01z\n"}, false, QString()},
        {"a token that is too long", {"raise " + QByteArray(513, 'a') + "\n"}, false, QString()},
        {"no line break", {QByteArray(2000, 'r')}, false, QString()},
        {"nothing", {}, false, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        raised.clear();
        QLocalSocket peer;
        QSignalSpy disconnected(&peer, &QLocalSocket::disconnected);
        peer.connectToServer(first.serverPath());
        ASSERT_TRUE(peer.waitForConnected(kWaitMs));
        for (const QByteArray& chunk : c.chunks) {
            peer.write(chunk);
            peer.flush();
            // Pacing, not waiting: gives the first instance a chance to read
            // each piece alone. The expected outcome is the same if pieces
            // arrive together.
            QTest::qWait(1);
        }
        QElapsedTimer elapsed;
        elapsed.start();
        ASSERT_TRUE(disconnected.count() > 0 || disconnected.wait(kWaitMs));
        EXPECT_EQ(peer.readAll(), c.answered ? QByteArray("ok\n") : QByteArray());
        if (c.answered) {
            ASSERT_TRUE(raised.count() == 1 || raised.wait(kWaitMs));
            EXPECT_EQ(raised.takeFirst().value(0).toString(), c.token);
        } else {
            // A raise is emitted on this thread before the first instance
            // lets the peer go, so it would be here by now.
            EXPECT_EQ(raised.count(), 0);
        }
        if (c.chunks.size() == 1 && c.chunks.first().size() == 2000) {
            EXPECT_LT(elapsed.elapsed(), 2000) << "an overlong line waits for nothing";
        }
    }
}

// The lock is held but nobody takes the request: an updater that is stuck,
// or one that holds the lock and never listens. The later claim ends after
// its time-out and names the holder.
TEST_F(SingleInstanceTest, AHolderThatDoesNotAnswerEndsTheLaterClaim) {
    QLockFile held(QDir(dir_.path()).filePath(QStringLiteral("vornix-updater.lock")));
    ASSERT_TRUE(held.tryLock(0));
    for (const bool listening : {false, true}) {
        SCOPED_TRACE(listening ? "a listener that never answers" : "nothing listening");
        SingleInstance later(dir_.path());
        QLocalServer silent;
        if (listening) {
            QLocalServer::removeServer(later.serverPath());
            ASSERT_TRUE(silent.listen(later.serverPath()));
        }
        QElapsedTimer elapsed;
        elapsed.start();
        // Blocking on this thread is fine: nothing here would answer anyway.
        EXPECT_EQ(later.claim(QString(), 300ms), Outcome::NoAnswer);
        EXPECT_GE(elapsed.elapsed(), 300);
        EXPECT_EQ(later.runningProcessId(), ::getpid());
        EXPECT_FALSE(later.errorString().isEmpty());
    }
}

// When the holder lets go while a later start waits for its answer, the
// later start takes the lock itself.
TEST_F(SingleInstanceTest, ALockLetGoDuringTheWaitIsTaken) {
    QLockFile held(QDir(dir_.path()).filePath(QStringLiteral("vornix-updater.lock")));
    ASSERT_TRUE(held.tryLock(0));
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(QDir(dir_.path()).filePath(QStringLiteral("vornix-updater.socket"))));
    QSignalSpy asked(&silent, &QLocalServer::newConnection);
    LaterStart claim(dir_.path(), QString(), 20s);
    // The later start found the lock taken and is waiting for an answer.
    ASSERT_TRUE(asked.wait(kWaitMs));
    held.unlock();
    while (QLocalSocket* waiting = silent.nextPendingConnection())
        delete waiting;
    silent.close();
    const LaterClaim later = claim.result();
    EXPECT_EQ(later.outcome, Outcome::First) << later.error.toStdString();
    EXPECT_EQ(later.runningProcessId, ::getpid()) << "the holder was seen first";
}

TEST_F(SingleInstanceTest, WithoutAUsableDirectoryNothingIsGuarded) {
    for (const QString& directory : {QString(), dir_.filePath(QStringLiteral("missing"))}) {
        SCOPED_TRACE(directory.toStdString());
        SingleInstance instance(directory);
        EXPECT_EQ(instance.claim(), Outcome::Unguarded);
        EXPECT_FALSE(instance.errorString().isEmpty());
    }
}

} // namespace
