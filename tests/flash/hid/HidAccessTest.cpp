// A HID device that is plugged in but closed to this user: hid_open fails
// (the simulated device refuses the open) and the hidraw node in the
// simulated sysfs (umockdev) is refused, so the run ends with code 17 and
// the text about the udev rules, both in the updater's error and in
// `vornix-fwtool flash-hid`. A device that is not there, or whose node this
// user may open, still gives code 10. The runs happen as an unprivileged
// user, because root may open any node.

#include "CannotRun.h"
#include "HidTestSupport.h"
#include "MockUsbBus.h"
#include "SimHid.h"
#include "Unprivileged.h"

#include "usb/DeviceAccess.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace sim = vornix::simhid;
using vornix::usb::DeviceAccess;

namespace {

constexpr quint16 kVid = 0xF055;
constexpr quint16 kPid = 0x23F8;

struct AccessCase {
    const char* name;
    std::optional<unsigned> hidrawMode; // nothing: no device on the bus
    sim::FaultKind fault;
    int code;
};

const AccessCase kCases[] = {
    {"node refused", 0000, sim::FaultKind::PermissionDenied, 17},
    {"node open, device refuses anyway", 0666, sim::FaultKind::PermissionDenied, 10},
    {"no device", std::nullopt, sim::FaultKind::NoDevice, 10},
};

void plugSimulatedDevice(MockUsbBus& bus, const AccessCase& c) {
    if (!c.hidrawMode)
        return;
    const QString usb = bus.plug({"f055", "23f8", "Vornix HID Bootloader", 1, 3, 1, 0644});
    bus.addHidraw(usb, 0, *c.hidrawMode);
}

QString expectedText(int code) {
    return code == 17 ? DeviceAccess::permissionMessage()
                      : QStringLiteral("Unable to find target device.");
}

TEST(HidAccess, UpdaterTellsARefusedDeviceFromAMissingOne) {
    for (const AccessCase& c : kCases) {
        SCOPED_TRACE(c.name);
        MockUsbBus bus;
        plugSimulatedDevice(bus, c);
        sim::reset();
        sim::setFault({c.fault});
        const auto answer = vornix::testing::runUnprivileged([] {
            auto updater = VXHIDUpdater::create(kVid, kPid, hidtest::dataUrl("info-16k-512.hex"));
            const bool ok = updater->startUpdate();
            const QVariant error = updater->error();
            if (ok || !error.canConvert<VXError>())
                return std::string("no error");
            const VXError e = error.value<VXError>();
            return QStringLiteral("%1 %2 %3 %4")
                .arg(updater->status(), e.domain)
                .arg(e.code)
                .arg(e.description)
                .toStdString();
        });
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, QStringLiteral("FlashNOK com.vornix.error %1 %2")
                               .arg(c.code)
                               .arg(expectedText(c.code))
                               .toStdString());
    }
}

TEST(HidAccess, RootMayOpenTheNodeSoTheCodeStaysTen) {
    if (geteuid() != 0)
        VORNIX_CANNOT_RUN("needs root: only root may open every node");
    MockUsbBus bus;
    plugSimulatedDevice(bus, kCases[0]);
    sim::reset();
    sim::setFault({sim::FaultKind::PermissionDenied});
    auto updater = VXHIDUpdater::create(kVid, kPid, hidtest::dataUrl("info-16k-512.hex"));
    EXPECT_FALSE(updater->startUpdate());
    EXPECT_EQ(hidtest::errorCode(updater->error()), 10);
}

// The real vornix-fwtool process, as an unprivileged user, with the simulated
// device preloaded in front of hidapi and umockdev's preload inherited.
TEST(HidAccess, FlashHidCommandPrintsTheReason) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto everyone = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                          QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                          QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    ASSERT_TRUE(QFile::setPermissions(dir.path(), everyone));
    const QString fir = dir.filePath("fw.fir");
    QProcess pack;
    pack.start(VORNIX_FWTOOL, {"pack", VORNIX_TEST_DATA_DIR "/info-16k-512.hex", "--product", "Sim",
                               "--version", "1.07", "--date", "1/2/2026", "-o", fir});
    ASSERT_TRUE(pack.waitForFinished());
    ASSERT_EQ(pack.exitCode(), 0);
    QFile::setPermissions(fir, QFileDevice::ReadOwner | QFileDevice::ReadOther);

    for (const AccessCase& c : kCases) {
        SCOPED_TRACE(c.name);
        MockUsbBus bus;
        plugSimulatedDevice(bus, c);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        QString preload = VORNIX_SIMHID_LIBRARY;
        if (env.contains("LD_PRELOAD")) // umockdev's, and a sanitizer runtime's, stay first
            preload = env.value("LD_PRELOAD") + ":" + preload;
        env.insert("LD_PRELOAD", preload);
        env.insert("TMPDIR", dir.path());
        env.insert("HOME", dir.path());
        env.insert("VORNIX_SIMHID_FAULT",
                   c.fault == sim::FaultKind::PermissionDenied ? "denied" : "no-device");
        QProcess p;
        p.setProcessEnvironment(env);
        p.setChildProcessModifier([] {
            if (!vornix::testing::dropPrivileges())
                ::_exit(125);
        });
        p.start(VORNIX_FWTOOL, {"flash-hid", fir, "--vid", "F055", "--pid", "23F8"});
        ASSERT_TRUE(p.waitForFinished(60000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_EQ(p.exitCode(), 1) << err.toStdString();
        EXPECT_TRUE(err.contains(expectedText(c.code))) << err.toStdString();
        if (c.code != 17) {
            EXPECT_FALSE(err.contains("udev")) << err.toStdString();
        }
    }
}

} // namespace
