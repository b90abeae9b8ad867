// The flash lock between processes: held by this process, by a forked child,
// released when the holder lets go, ends or is killed, never inherited by
// programs started during a flash, and refused with the reason when the lock
// file cannot be used.

#include "core/FlashLock.h"

#include "FlashLockHolder.h"
#include "ScopedEnvironmentVariable.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using vornix::testing::FlashLockHolder;
using vornix::testing::ScopedEnvironmentVariable;

QString busyWith(qint64 pid) {
    return QStringLiteral("Another firmware update is running (process %1); try again when it "
                          "has finished.")
        .arg(pid);
}

class FlashLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(runtime_.isValid());
        xdg_ = std::make_unique<ScopedEnvironmentVariable>("XDG_RUNTIME_DIR",
                                                           QFile::encodeName(runtime_.path()));
    }

    QString lockFile() const { return runtime_.filePath(QStringLiteral("vornix-flash.lock")); }

    QByteArray lockFileText() const {
        QFile file(lockFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
    }

    QTemporaryDir runtime_;
    std::unique_ptr<ScopedEnvironmentVariable> xdg_;
};

TEST_F(FlashLockTest, AHeldLockRefusesEveryOtherTakerAndNamesItsHolder) {
    EXPECT_EQ(FlashLock::lockFilePath(), lockFile());
    FlashLock held = FlashLock::tryAcquire();
    ASSERT_EQ(held.state(), FlashLock::State::Held);
    EXPECT_TRUE(held.refusal().isEmpty());
    EXPECT_EQ(lockFileText(), QByteArray::number(::getpid()) + '\n');

    // Another lock object of the same process is refused like any process.
    const FlashLock again = FlashLock::tryAcquire();
    EXPECT_EQ(again.state(), FlashLock::State::Busy);
    EXPECT_EQ(again.holderPid(), ::getpid());
    EXPECT_EQ(again.refusal(), busyWith(::getpid()));

    FlashLockHolder child;
    EXPECT_FALSE(child.holds());
    child.finish();

    held.release();
    EXPECT_EQ(held.state(), FlashLock::State::Released);
    EXPECT_EQ(lockFileText(), QByteArray()) << "a released lock names nobody";
    EXPECT_TRUE(QFile::exists(lockFile())) << "the lock file stays";
    EXPECT_EQ(FlashLock::tryAcquire().state(), FlashLock::State::Held);
}

// The lock goes when its holder ends: normally, or killed with no chance to
// release anything.
TEST_F(FlashLockTest, AnotherProcessHoldsTheLockUntilItEndsOrIsKilled) {
    const struct {
        const char* name;
        std::function<void(FlashLockHolder&)> end;
    } cases[] = {
        {"ends normally", [](FlashLockHolder& h) { h.finish(); }},
        {"is killed", [](FlashLockHolder& h) { h.kill(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlashLockHolder holder;
        ASSERT_TRUE(holder.holds());
        const pid_t pid = holder.pid();
        const FlashLock refused = FlashLock::tryAcquire();
        EXPECT_EQ(refused.state(), FlashLock::State::Busy);
        EXPECT_EQ(refused.holderPid(), pid);
        EXPECT_EQ(refused.refusal(), busyWith(pid));

        c.end(holder);
        const FlashLock after = FlashLock::tryAcquire();
        EXPECT_EQ(after.state(), FlashLock::State::Held);
        EXPECT_EQ(lockFileText(), QByteArray::number(::getpid()) + '\n');
    }
}

// A holder that has locked the file but not yet written its pid (or wrote
// something else) is still a holder; the refusal then names no process.
TEST_F(FlashLockTest, AHolderThatHasNotNamedItselfIsStillRefused) {
    for (const QByteArray& text : {QByteArray(), QByteArray("not a pid\n"), QByteArray("12a\n")}) {
        SCOPED_TRACE(text.toStdString());
        const int fd = ::open(QFile::encodeName(lockFile()).constData(),
                              O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, text.constData(), size_t(text.size())), ssize_t(text.size()));
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        const FlashLock refused = FlashLock::tryAcquire();
        EXPECT_EQ(refused.state(), FlashLock::State::Busy);
        EXPECT_EQ(refused.holderPid(), 0);
        EXPECT_EQ(refused.refusal(), QStringLiteral("Another firmware update is running; try "
                                                    "again when it has finished."));
        ::close(fd);
        EXPECT_EQ(FlashLock::tryAcquire().state(), FlashLock::State::Held);
    }
}

// A programmer tool or a mail client started during a flash may outlive the
// flash; it must not keep the lock.
TEST_F(FlashLockTest, ProgramsStartedDuringAFlashDoNotKeepTheLock) {
    FlashLock held = FlashLock::tryAcquire();
    ASSERT_TRUE(held.isHeld());
    QProcess child;
    child.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(child.waitForStarted());
    held.release();
    EXPECT_EQ(FlashLock::tryAcquire().state(), FlashLock::State::Held);
    child.kill();
    child.waitForFinished();
}

TEST_F(FlashLockTest, AMovedLockIsHeldOnceAndReleasedOnce) {
    FlashLock first = FlashLock::tryAcquire();
    ASSERT_TRUE(first.isHeld());
    FlashLock second = std::move(first);
    EXPECT_EQ(first.state(), FlashLock::State::Released);
    EXPECT_TRUE(second.isHeld());
    first.release(); // must not drop the lock that moved on
    EXPECT_EQ(FlashLock::tryAcquire().state(), FlashLock::State::Busy);

    FlashLock third;
    third = std::move(second);
    EXPECT_TRUE(third.isHeld());
    EXPECT_EQ(FlashLock::tryAcquire().state(), FlashLock::State::Busy);
    third = FlashLock(); // assigning over a held lock releases it
    EXPECT_EQ(FlashLock::tryAcquire().state(), FlashLock::State::Held);
}

// When the lock cannot be used, nobody can tell whether a flash runs: the
// refusal says why, and nothing waits (a FIFO at the name would block a
// plain open).
TEST_F(FlashLockTest, AnUnusableLockFileIsRefusedWithTheReason) {
    const QString target = runtime_.filePath(QStringLiteral("target"));
    const struct {
        const char* name;
        std::function<bool()> plant;
        const char* reason;
    } cases[] = {
        {"a link", [&] { return QFile::link(target, lockFile()); },
         "Too many levels of symbolic links"},
        {"a directory", [&] { return QDir().mkdir(lockFile()); }, "Is a directory"},
        {"a FIFO", [&] { return ::mkfifo(QFile::encodeName(lockFile()).constData(), 0600) == 0; },
         "is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(lockFile());
        QDir().rmdir(lockFile());
        ASSERT_TRUE(c.plant());
        const FlashLock refused = FlashLock::tryAcquire();
        EXPECT_EQ(refused.state(), FlashLock::State::Unavailable);
        EXPECT_TRUE(refused.refusal().startsWith(
            QStringLiteral("Cannot check for another firmware update (") + lockFile()))
            << refused.refusal().toStdString();
        EXPECT_TRUE(refused.refusal().contains(QLatin1String(c.reason)))
            << refused.refusal().toStdString();
        EXPECT_TRUE(refused.refusal().endsWith(QStringLiteral("); no update was started.")));
    }
    EXPECT_FALSE(QFile::exists(target)) << "nothing was made through the link";
}

// Without a session directory (su, ssh, cron) the lock lives in the home,
// where no other user can take its name first; an entry planted at the old
// fixed name in the temporary directory changes nothing, and processes of the
// user still keep each other out.
TEST_F(FlashLockTest, WithoutASessionDirectoryTheLockIsInTheHomeAndStillExcludes) {
    QTemporaryDir temp;
    QTemporaryDir home;
    ASSERT_TRUE(temp.isValid() && home.isValid());
    const QString planted = temp.filePath(QStringLiteral("vornix-updater-%1").arg(::geteuid()));
    ASSERT_TRUE(QFile::link(runtime_.path(), planted));
    const ScopedEnvironmentVariable xdg("XDG_RUNTIME_DIR", std::nullopt);
    const ScopedEnvironmentVariable tmp("TMPDIR", QFile::encodeName(temp.path()));
    const ScopedEnvironmentVariable homeVariable("HOME", QFile::encodeName(home.path()));
    const QString expected = home.filePath(QStringLiteral(".vornix-updater-files/runtime/"
                                                          "vornix-flash.lock"));
    EXPECT_EQ(FlashLock::lockFilePath(), expected);

    FlashLockHolder holder;
    ASSERT_TRUE(holder.holds());
    const FlashLock refused = FlashLock::tryAcquire();
    EXPECT_EQ(refused.state(), FlashLock::State::Busy);
    EXPECT_EQ(refused.holderPid(), holder.pid());
    holder.finish();
    EXPECT_EQ(FlashLock::tryAcquire().state(), FlashLock::State::Held);
    EXPECT_FALSE(QFile::exists(lockFile())) << "nothing was made through the planted link";
    QFile file(expected);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
}

} // namespace
