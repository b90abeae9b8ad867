// The device lock on a simulated bus (umockdev): a device is locked through
// the node it is written through, found from its bus and address or from its
// hidraw node; one device is written by one process of any user at a time,
// two devices by two; a user who may not open the device can lock nothing
// and keep nobody off it; the lock goes with its holder; what is planted at
// the node's name is refused without waiting and without being followed.

#include "DeviceLockHolder.h"
#include "LockHolderProcess.h"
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
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using vornix::testing::DeviceLockHolder;
using vornix::testing::ScopedEnvironmentVariable;
using vornix::usb::DeviceLock;
using State = DeviceLock::State;

constexpr unsigned kOpen = 0666;
constexpr unsigned kOwnerOnly = 0600; // the test's user (root) alone, as udev leaves it

class DeviceLockTest : public ::testing::Test {};

QString busyText(const char* port, pid_t pid) {
    return QStringLiteral("Another program is writing the device on USB port %1 (process %2, "
                          "lock-holder).")
        .arg(QLatin1String(port))
        .arg(pid);
}

// Every way in to one device reaches the node it is written through: the
// lowest hidraw node below it, or its usbfs node when it has no hidraw node.
TEST_F(DeviceLockTest, TheLockIsTakenOnTheNodeTheDeviceIsWrittenThrough) {
    MockUsbBus bus;
    bus.plug({"03eb", "2fde", "Vornix Synth", 1, 5, 3, kOpen});
    MockUsbDevice behindHub{"04d8", "23f9", "Vornix Pad", 2, 7, 1, kOpen};
    behindHub.hubPort = 4;
    const QString pad = bus.plug(behindHub);
    // Listed by udev in the order they are added: the higher number first.
    bus.addHidraw(pad, 2, kOpen);
    bus.addHidraw(pad, 1, kOpen);

    const struct {
        const char* name;
        std::function<DeviceLock()> take;
        const char* port;
        const char* node;
    } found[] = {
        {"no hidraw node: bus and address", [] { return DeviceLock::tryAcquire(1, 5); }, "1-3",
         "/dev/bus/usb/001/005"},
        {"bus and address behind a hub", [] { return DeviceLock::tryAcquire(2, 7); }, "2-1.4",
         "/dev/hidraw1"},
        {"the lowest hidraw node", [] { return DeviceLock::tryAcquireForHidraw("/dev/hidraw1"); },
         "2-1.4", "/dev/hidraw1"},
        {"another hidraw node of the device",
         [] { return DeviceLock::tryAcquireForHidraw("/dev/hidraw2"); }, "2-1.4", "/dev/hidraw1"},
    };
    for (const auto& c : found) {
        SCOPED_TRACE(c.name);
        DeviceLock lock = c.take();
        EXPECT_EQ(lock.state(), State::Held) << lock.refusal().toStdString();
        EXPECT_EQ(lock.port(), QLatin1String(c.port));
        EXPECT_EQ(lock.node(), QLatin1String(c.node));
        EXPECT_TRUE(lock.refusal().isEmpty());
        // Whichever way the device was named, every other way is kept off.
        for (const auto& other : found) {
            if (qstrcmp(other.port, c.port) != 0)
                continue;
            SCOPED_TRACE(other.name);
            const DeviceLock refused = other.take();
            EXPECT_EQ(refused.state(), State::Busy);
            EXPECT_EQ(refused.holderPid(), ::getpid()) << "locks belong to open files";
        }
    }

    bus.plug({"03eb", "2fde", "Vornix Synth", 1, 8, 4}); // no node at all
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
        {"a device without a node", [] { return DeviceLock::tryAcquire(1, 8); },
         "Cannot find the device to lock (the USB device at bus 1, address 8 has no device "
         "node); nothing was written."},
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
}

// A device that leaves its bootloader comes back at a new address, with a
// new node: the lock of the old node does not reach it.
TEST_F(DeviceLockTest, ADeviceBackAtANewAddressIsLockedAnew) {
    MockUsbBus bus;
    const QString before = bus.plug({"03eb", "2fde", "Vornix Synth", 1, 5, 2, kOpen});
    const DeviceLock held = DeviceLock::tryAcquire(1, 5);
    ASSERT_TRUE(held.isHeld());
    bus.unplug(before);
    const QString after = bus.plug({"04d8", "23f9", "Vornix Pad", 1, 9, 2, kOpen});
    bus.addHidraw(after, 0, kOpen);

    DeviceLock again = DeviceLock::tryAcquireForHidraw("/dev/hidraw0");
    EXPECT_TRUE(again.isHeld()) << again.refusal().toStdString();
    EXPECT_EQ(again.port(), QStringLiteral("1-2"));
    EXPECT_EQ(DeviceLock::tryAcquire(1, 9).state(), State::Busy);
}

TEST_F(DeviceLockTest, DevicesOnTwoPortsAreLockedIndependently) {
    MockUsbBus bus;
    MockUsbDevice belowHub{"04d8", "23f9", "Vornix Pad", 1, 6, 1, kOpen};
    belowHub.hubPort = 1; // "1-1.1", below the hub "1-1" (address 101)
    bus.plug(belowHub);
    MockUsbDevice besideIt = belowHub;
    besideIt.address = 7;
    besideIt.hubPort = 2;
    bus.plug(besideIt);
    bus.plug({"04d8", "23f9", "Vornix Pad", 1, 5, 2, kOpen});
    bus.plug({"04d8", "23f9", "Vornix Pad", 2, 5, 2, kOpen}); // same address on another bus

    DeviceLockHolder first(1, 6);
    ASSERT_TRUE(first.holds());
    const struct {
        int bus;
        int address;
        const char* port;
    } others[] = {{1, 7, "1-1.2"}, {1, 5, "1-2"}, {2, 5, "2-2"}};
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

// A process of another user who may write the device locks it like any
// other, and is named in the refusal.
TEST_F(DeviceLockTest, AnotherUserWhoMayWriteTheDeviceLocksIt) {
    if (::geteuid() != 0)
        VORNIX_CANNOT_RUN("needs root to run a second user");
    MockUsbBus bus;
    bus.plug({"04d8", "23f9", "Vornix Pad", 1, 5, 2, kOpen});

    DeviceLockHolder other(1, 5, DeviceLockHolder::As::Unprivileged);
    ASSERT_TRUE(other.holds());
    const DeviceLock refused = DeviceLock::tryAcquire(1, 5);
    EXPECT_EQ(refused.state(), State::Busy);
    EXPECT_EQ(refused.refusal(), busyText("1-2", other.pid()));
    other.finish();

    DeviceLock rootHeld = DeviceLock::tryAcquire(1, 5);
    ASSERT_TRUE(rootHeld.isHeld());
    DeviceLockHolder keptOff(1, 5, DeviceLockHolder::As::Unprivileged);
    EXPECT_FALSE(keptOff.holds());
}

// A user who may not open the device can neither lock it nor keep anyone
// else from locking it, whatever it holds and wherever it leaves files: here
// a mode 0000 file, locked and kept, at the name a per-port lock file would
// have in a directory all users share (a sticky one, named where such a lock
// would look for it: VORNIX_DEVICE_LOCK_DIR), and a lock of every node of
// the devices it may open. It runs under the name of the updater, as a
// refusal blaming the updater would show it.
TEST_F(DeviceLockTest, AUserWithoutAccessToTheDeviceBlocksNothing) {
    if (::geteuid() != 0)
        VORNIX_CANNOT_RUN("needs root to run a second user");
    MockUsbBus bus;
    const QString pad = bus.plug({"04d8", "23f9", "Vornix Pad", 1, 5, 2, kOwnerOnly});
    bus.addHidraw(pad, 0, kOwnerOnly);
    bus.plug({"03eb", "2fde", "Vornix Synth", 1, 6, 3, kOwnerOnly});
    QTemporaryDir shared;
    ASSERT_TRUE(shared.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
    const ScopedEnvironmentVariable lockDirectory("VORNIX_DEVICE_LOCK_DIR",
                                                  QFile::encodeName(shared.path()));

    using vornix::testing::LockHolderProcess;
    LockHolderProcess attacker([&shared] {
        ::prctl(PR_SET_NAME, "vornix-updater", 0, 0, 0);
        if (!vornix::testing::dropPrivileges())
            return LockHolderProcess::Taken{};
        bool planted = true;
        for (const char* port : {"1-2", "1-3"}) {
            const QByteArray name = QFile::encodeName(shared.filePath(
                QStringLiteral("vornix-updater-usb-%1.lock").arg(QLatin1String(port))));
            const int fd = ::open(name.constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0000);
            planted = planted && fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        }
        for (const char* node : {"/dev/hidraw0", "/dev/bus/usb/001/005", "/dev/bus/usb/001/006"}) {
            const int fd = ::open(node, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (fd >= 0)
                ::flock(fd, LOCK_EX | LOCK_NB);
        }
        // Kept to the end, as the lock holders keep theirs.
        const DeviceLock* tries[] = {
            new DeviceLock(DeviceLock::tryAcquire(1, 5)),
            new DeviceLock(DeviceLock::tryAcquireForHidraw("/dev/hidraw0")),
            new DeviceLock(DeviceLock::tryAcquire(1, 6))};
        bool refusedForAccess = true;
        for (const DeviceLock* tried : tries)
            refusedForAccess = refusedForAccess && tried->state() == State::NoAccess &&
                               tried->refusal().contains(QLatin1String("may not open"));
        return LockHolderProcess::Taken{planted && refusedForAccess, {}};
    });
    ASSERT_TRUE(attacker.holds())
        << "the other user planted its files and was refused the devices for want of access";

    const struct {
        const char* name;
        std::function<DeviceLock()> take;
    } ways[] = {
        {"hidraw device by bus and address", [] { return DeviceLock::tryAcquire(1, 5); }},
        {"hidraw device by its node",
         [] { return DeviceLock::tryAcquireForHidraw("/dev/hidraw0"); }},
        {"usbfs device by bus and address", [] { return DeviceLock::tryAcquire(1, 6); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        const DeviceLock lock = way.take();
        EXPECT_TRUE(lock.isHeld()) << lock.refusal().toStdString();
    }
}

// Whatever sits at the node's name instead of a device node is not followed
// and is refused with the reason. (umockdev shows a FIFO and a dangling link
// in its /dev as a device node and as nothing, so neither is planted here.)
TEST_F(DeviceLockTest, AnythingButADeviceNodeIsRefusedWithTheReason) {
    MockUsbBus bus;
    bus.plug({"03eb", "2fde", "Vornix Synth", 1, 5, 2, kOpen});
    const QString testbed = qEnvironmentVariable("UMOCKDEV_DIR");
    ASSERT_FALSE(testbed.isEmpty());
    const QString name = testbed + QStringLiteral("/dev/bus/usb/001/005");
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString existing = elsewhere.filePath(QStringLiteral("existing"));
    QFile existingFile(existing);
    ASSERT_TRUE(existingFile.open(QIODevice::WriteOnly));
    existingFile.close();
    const struct {
        const char* name;
        std::function<bool()> plant;
    } cases[] = {
        {"a link to a file", [&] { return QFile::link(existing, name); }},
        {"a directory", [&] { return QDir().mkdir(name); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(name);
        QDir().rmdir(name);
        ASSERT_TRUE(c.plant());
        const DeviceLock refused = DeviceLock::tryAcquire(1, 5);
        EXPECT_EQ(refused.state(), State::Unavailable) << refused.refusal().toStdString();
        EXPECT_EQ(refused.refusal(),
                  QStringLiteral("Cannot check whether another program is writing the device on "
                                 "USB port 1-2 (/dev/bus/usb/001/005 is not a device node); "
                                 "nothing was written."));
    }
    const int linked = ::open(QFile::encodeName(existing).constData(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(::flock(linked, LOCK_EX | LOCK_NB), 0) << "the linked file was not locked";
    ::close(linked);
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
