// The device lock on a simulated bus (umockdev): the port a device is found
// on names its lock, from its bus and address or from its hidraw node; one
// device is written by one process of any user at a time, two devices by
// two; the lock goes with its holder; what is planted at the lock's name is
// refused without waiting and without being followed.

#include "DeviceLockHolder.h"
#include "MockUsbBus.h"
#include "ScopedEnvironmentVariable.h"
#include "Unprivileged.h"

#include "CannotRun.h"

#include "usb/DeviceLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using vornix::testing::DeviceLockHolder;
using vornix::testing::ScopedEnvironmentVariable;
using vornix::usb::DeviceLock;
using State = DeviceLock::State;

constexpr unsigned kOpen = 0666;

class DeviceLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(locks_.isValid());
        // As /run/lock: every user may create files, only their owner remove them.
        ASSERT_EQ(::chmod(QFile::encodeName(locks_.path()).constData(), 01777), 0);
        directory_ = std::make_unique<ScopedEnvironmentVariable>("VORNIX_DEVICE_LOCK_DIR",
                                                                 QFile::encodeName(locks_.path()));
    }

    QString lockFile(const char* port) const {
        return locks_.filePath(
            QStringLiteral("vornix-updater-usb-%1.lock").arg(QLatin1String(port)));
    }

    QTemporaryDir locks_;
    std::unique_ptr<ScopedEnvironmentVariable> directory_;
};

QString busyText(const char* port, pid_t pid) {
    return QStringLiteral("Another program is writing the device on USB port %1 (process %2, "
                          "lock-holder).")
        .arg(QLatin1String(port))
        .arg(pid);
}

TEST_F(DeviceLockTest, TheLockIsNamedByThePortTheDeviceIsFoundOn) {
    MockUsbBus bus;
    const QString pad = bus.plug({"04d8", "23f9", "Vornix Pad", 1, 5, 3, kOpen});
    bus.addHidraw(pad, 0, kOpen);
    MockUsbDevice behindHub{"03eb", "2fde", "Vornix Synth", 2, 7, 1, kOpen};
    behindHub.hubPort = 4;
    const QString synth = bus.plug(behindHub);
    bus.addHidraw(synth, 1, kOpen);

    const struct {
        const char* name;
        std::function<DeviceLock()> take;
        const char* port;
    } found[] = {
        {"bus and address", [] { return DeviceLock::tryAcquire(1, 5); }, "1-3"},
        {"bus and address behind a hub", [] { return DeviceLock::tryAcquire(2, 7); }, "2-1.4"},
        {"hidraw node", [] { return DeviceLock::tryAcquireForHidraw("/dev/hidraw0"); }, "1-3"},
        {"hidraw node behind a hub", [] { return DeviceLock::tryAcquireForHidraw("/dev/hidraw1"); },
         "2-1.4"},
    };
    for (const auto& c : found) {
        SCOPED_TRACE(c.name);
        DeviceLock lock = c.take();
        EXPECT_EQ(lock.state(), State::Held) << lock.refusal().toStdString();
        EXPECT_EQ(lock.port(), QLatin1String(c.port));
        EXPECT_TRUE(lock.refusal().isEmpty());
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(lockFile(c.port)).constData(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0444u) << "made read-only for everyone";
    }

    const struct {
        const char* name;
        std::function<DeviceLock()> take;
        const char* refusal;
    } notFound[] = {
        {"another address", [] { return DeviceLock::tryAcquire(1, 6); },
         "Cannot find the device to lock (the USB device at bus 1, address 6 is not plugged "
         "in); nothing was written."},
        {"another bus", [] { return DeviceLock::tryAcquire(3, 5); },
         "Cannot find the device to lock (the USB device at bus 3, address 5 is not plugged "
         "in); nothing was written."},
        {"no address", [] { return DeviceLock::tryAcquire(1, 0); },
         "Cannot find the device to lock (the USB device at bus 1, address 0 is not plugged "
         "in); nothing was written."},
        {"the root hub is on no port", [] { return DeviceLock::tryAcquire(1, 1); },
         "Cannot find the device to lock (the USB device at bus 1, address 1 is on no USB port "
         "(its kernel name is \"usb1\")); nothing was written."},
        {"a hidraw node not plugged in",
         [] { return DeviceLock::tryAcquireForHidraw("/dev/hidraw9"); },
         "Cannot find the device to lock (no hidraw device /dev/hidraw9 is plugged in); nothing "
         "was written."},
        {"the usbfs node is no hidraw node",
         [] { return DeviceLock::tryAcquireForHidraw("/dev/bus/usb/001/005"); },
         "Cannot find the device to lock (no hidraw device /dev/bus/usb/001/005 is plugged in); "
         "nothing was written."},
    };
    for (const auto& c : notFound) {
        SCOPED_TRACE(c.name);
        const DeviceLock lock = c.take();
        EXPECT_EQ(lock.state(), State::NoDevice);
        EXPECT_EQ(lock.refusal(), QString::fromUtf8(c.refusal));
        EXPECT_TRUE(lock.port().isEmpty());
    }
    EXPECT_EQ(QDir(locks_.path()).entryList(QDir::Files).size(), 2) << "one file per port found";
}

// A device that leaves its bootloader comes back at a new address on the
// same port: it is still the device being written.
TEST_F(DeviceLockTest, TheSamePortAtANewAddressIsTheSameDevice) {
    MockUsbBus bus;
    const QString before = bus.plug({"03eb", "2fde", "Vornix Synth", 1, 5, 2, kOpen});
    DeviceLock held = DeviceLock::tryAcquire(1, 5);
    ASSERT_TRUE(held.isHeld());
    bus.unplug(before);
    const QString after = bus.plug({"04d8", "23f9", "Vornix Pad", 1, 9, 2, kOpen});
    bus.addHidraw(after, 0, kOpen);

    const std::function<DeviceLock()> takers[] = {
        [] { return DeviceLock::tryAcquire(1, 9); },
        [] { return DeviceLock::tryAcquireForHidraw("/dev/hidraw0"); },
    };
    for (const auto& take : takers) {
        const DeviceLock refused = take();
        EXPECT_EQ(refused.state(), State::Busy);
        EXPECT_EQ(refused.port(), QStringLiteral("1-2"));
        EXPECT_EQ(refused.holderPid(), ::getpid()) << "locks belong to open files, not processes";
    }
    held.release();
    EXPECT_TRUE(DeviceLock::tryAcquire(1, 9).isHeld());
}

TEST_F(DeviceLockTest, DevicesOnTwoPortsAreLockedIndependently) {
    MockUsbBus bus;
    MockUsbDevice belowHub{"04d8", "23f9", "Vornix Pad", 1, 6, 1, kOpen};
    belowHub.hubPort = 1; // "1-1.1", below the hub "1-1" (address 101)
    bus.plug(belowHub);
    bus.plug({"04d8", "23f9", "Vornix Pad", 1, 5, 2, kOpen});
    bus.plug({"04d8", "23f9", "Vornix Pad", 2, 5, 2, kOpen}); // same address on another bus

    DeviceLockHolder first(1, 6);
    ASSERT_TRUE(first.holds());
    const struct {
        int bus;
        int address;
        const char* port;
    } others[] = {{1, 101, "1-1"}, {1, 5, "1-2"}, {2, 5, "2-2"}};
    std::vector<DeviceLock> held;
    for (const auto& o : others) {
        SCOPED_TRACE(o.port);
        held.push_back(DeviceLock::tryAcquire(o.bus, o.address));
        EXPECT_TRUE(held.back().isHeld()) << held.back().refusal().toStdString();
        EXPECT_EQ(held.back().port(), QLatin1String(o.port));
    }
    EXPECT_EQ(DeviceLock::tryAcquire(1, 6).state(), State::Busy);
}

// The refusal names the port and the holder; the lock goes with the holder,
// whether it ends normally or is killed without a chance to let go.
TEST_F(DeviceLockTest, AnotherProcessKeepsTheDeviceUntilItEndsOrIsKilled) {
    MockUsbBus bus;
    bus.plug({"04d8", "23f9", "Vornix Pad", 1, 5, 2, kOpen});
    const struct {
        const char* name;
        std::function<void(DeviceLockHolder&)> end;
    } cases[] = {
        {"ends", [](DeviceLockHolder& h) { h.finish(); }},
        {"is killed", [](DeviceLockHolder& h) { h.kill(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceLockHolder holder(1, 5);
        ASSERT_TRUE(holder.holds());
        const DeviceLock refused = DeviceLock::tryAcquire(1, 5);
        EXPECT_EQ(refused.state(), State::Busy);
        EXPECT_EQ(refused.holderPid(), holder.pid());
        EXPECT_EQ(refused.holderCommand(), QStringLiteral("lock-holder"));
        EXPECT_EQ(refused.refusal(), busyText("1-2", holder.pid()));
        c.end(holder);
        EXPECT_TRUE(DeviceLock::tryAcquire(1, 5).isHeld());
    }
}

// Whoever made the lock file first, every user's process can lock it and is
// kept off while another user's process holds it.
TEST_F(DeviceLockTest, ALockFileOfAnotherUserStillLocks) {
    if (::geteuid() != 0)
        VORNIX_CANNOT_RUN("needs root to run a second user");
    MockUsbBus bus;
    bus.plug({"04d8", "23f9", "Vornix Pad", 1, 5, 2, kOpen});
    bus.plug({"04d8", "23f9", "Vornix Pad", 1, 6, 3, kOpen});

    // Made by the other user: root is refused while it holds, then locks it.
    DeviceLockHolder other(1, 5, DeviceLockHolder::As::Unprivileged);
    ASSERT_TRUE(other.holds());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(lockFile("1-2")).constData(), &st), 0);
    EXPECT_NE(st.st_uid, 0u) << "the other user made the file";
    const DeviceLock refused = DeviceLock::tryAcquire(1, 5);
    EXPECT_EQ(refused.state(), State::Busy);
    EXPECT_EQ(refused.refusal(), busyText("1-2", other.pid()));
    other.finish();
    EXPECT_TRUE(DeviceLock::tryAcquire(1, 5).isHeld());

    // Made by root: the other user is refused while root holds, then locks it.
    DeviceLock rootHeld = DeviceLock::tryAcquire(1, 6);
    ASSERT_TRUE(rootHeld.isHeld());
    DeviceLockHolder keptOff(1, 6, DeviceLockHolder::As::Unprivileged);
    EXPECT_FALSE(keptOff.holds());
    keptOff.finish();
    rootHeld.release();
    DeviceLockHolder taker(1, 6, DeviceLockHolder::As::Unprivileged);
    EXPECT_TRUE(taker.holds());
}

// Whatever sits at the lock's name is not followed, does not make the lock
// wait, and is refused with the reason.
TEST_F(DeviceLockTest, AnUnusableLockFileIsRefusedWithTheReason) {
    MockUsbBus bus;
    bus.plug({"04d8", "23f9", "Vornix Pad", 1, 5, 2, kOpen});
    const QString name = lockFile("1-2");
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString target = elsewhere.filePath(QStringLiteral("target"));
    const QString existing = elsewhere.filePath(QStringLiteral("existing"));
    QFile existingFile(existing);
    ASSERT_TRUE(existingFile.open(QIODevice::WriteOnly));
    existingFile.close();
    const struct {
        const char* name;
        std::function<bool()> plant;
        const char* reason;
    } cases[] = {
        {"a link to nothing", [&] { return QFile::link(target, name); },
         "Too many levels of symbolic links"},
        {"a link to a file", [&] { return QFile::link(existing, name); },
         "Too many levels of symbolic links"},
        {"a FIFO", [&] { return ::mkfifo(QFile::encodeName(name).constData(), 0666) == 0; },
         "is not a regular file"},
        {"a directory", [&] { return QDir().mkdir(name); }, "is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(name);
        QDir().rmdir(name);
        ASSERT_TRUE(c.plant());
        const DeviceLock refused = DeviceLock::tryAcquire(1, 5);
        EXPECT_EQ(refused.state(), State::Unavailable);
        const QString text = refused.refusal();
        EXPECT_TRUE(text.startsWith(QStringLiteral("Cannot check whether another program is "
                                                   "writing the device on USB port 1-2 (") +
                                    name))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QLatin1String(c.reason))) << text.toStdString();
        EXPECT_TRUE(text.endsWith(QStringLiteral("); nothing was written.")));
    }
    EXPECT_FALSE(QFile::exists(target)) << "nothing was made through the link";
    const int linked = ::open(QFile::encodeName(existing).constData(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(::flock(linked, LOCK_EX | LOCK_NB), 0) << "the linked file was not locked";
    ::close(linked);
}

// In a directory that anyone may write to but that is not sticky, anyone
// could remove a held lock file and let a second writer in.
TEST_F(DeviceLockTest, ADirectoryWhereAnyoneMayRemoveTheLockIsRefused) {
    MockUsbBus bus;
    bus.plug({"04d8", "23f9", "Vornix Pad", 1, 5, 2, kOpen});
    ASSERT_EQ(::chmod(QFile::encodeName(locks_.path()).constData(), 0777), 0);
    const DeviceLock refused = DeviceLock::tryAcquire(1, 5);
    EXPECT_EQ(refused.state(), State::Unavailable);
    EXPECT_TRUE(refused.refusal().contains(QLatin1String("not sticky")))
        << refused.refusal().toStdString();
    EXPECT_FALSE(QFile::exists(lockFile("1-2")));
    ASSERT_EQ(::chmod(QFile::encodeName(locks_.path()).constData(), 0755), 0);
    EXPECT_TRUE(DeviceLock::tryAcquire(1, 5).isHeld()) << "a directory of one user's own is fine";
}

TEST_F(DeviceLockTest, AMovedLockIsHeldOnceAndReleasedOnce) {
    MockUsbBus bus;
    bus.plug({"04d8", "23f9", "Vornix Pad", 1, 5, 2, kOpen});
    DeviceLock first = DeviceLock::tryAcquire(1, 5);
    ASSERT_TRUE(first.isHeld());
    DeviceLock second = std::move(first);
    EXPECT_EQ(first.state(), State::Released);
    EXPECT_TRUE(second.isHeld());
    EXPECT_EQ(second.port(), QStringLiteral("1-2"));
    first.release(); // must not drop the lock that moved on
    EXPECT_EQ(DeviceLock::tryAcquire(1, 5).state(), State::Busy);

    DeviceLock third;
    third = std::move(second);
    EXPECT_TRUE(third.isHeld());
    EXPECT_EQ(DeviceLock::tryAcquire(1, 5).state(), State::Busy);
    third = DeviceLock(); // assigning over a held lock releases it
    EXPECT_TRUE(DeviceLock::tryAcquire(1, 5).isHeld());
}

} // namespace
