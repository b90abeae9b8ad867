// `vornix-fwtool flash-dfu` with the DFU device plugged in (umockdev's
// simulated sysfs) but its usbfs node closed to the user: the device's lock,
// taken on that node, is refused with the reason before any tool runs; with
// no such device, or one the user may open, the tool runs and its failure
// gets no such reason. The tool runs as an
// unprivileged user (root may open any node), with the stand-in programmer
// tool reporting what avrdude reports.

#include "MockUsbBus.h"
#include "Unprivileged.h"

#include "flash/dfu/VXFirmwareFlash.h"
#include "formats/FirmwareContainer.h"
#include "usb/DeviceAccess.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>

namespace {

constexpr auto kEveryone = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                           QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                           QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                           QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Case {
    const char* name;
    std::optional<unsigned> nodeMode; // the synth at bus 2, address 9; nothing: not plugged
    QStringList selection;            // how the command names the device
    const char* toolSays;
    bool explained;
    // The command's refusal before any tool runs, when the device to lock is
    // not there, not named or closed to the user; nullptr: the tools run.
    const char* refusal = nullptr;
};

class DfuAccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (QTemporaryDir* dir : {&resources_, &home_, &temp_}) {
            ASSERT_TRUE(dir->isValid());
            ASSERT_TRUE(QFile::setPermissions(dir->path(), kEveryone));
        }
        for (const auto& [fixture, name] :
             {std::pair{"fake-programmer.sh", VXFirmwareFlash::kProgrammerTool},
              std::pair{"fake-launch.sh", VXFirmwareFlash::kLaunchTool}}) {
            const QString to = resources_.filePath(QLatin1String(name));
            ASSERT_TRUE(QFile::copy(QStringLiteral(VORNIX_TEST_DATA_DIR "/") + fixture, to));
            QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                          QFileDevice::ReadOther | QFileDevice::ExeOther);
        }
        writeBytes(resources_.filePath(VXFirmwareFlash::kProgrammerConfig), "# configuration\n");
        const std::string hex = ":0400000001020304F2\n:00000001FF\n";
        const auto container = vornix::firmware::encodeContainer(
            std::span(reinterpret_cast<const std::uint8_t*>(hex.data()), hex.size()), "TestProduct",
            "1.2.3", {12, 3, 2026});
        ASSERT_TRUE(container);
        writeBytes(firmware(), QByteArray(reinterpret_cast<const char*>(container->data()),
                                          qsizetype(container->size())));
    }

    QString firmware() const { return home_.filePath(QStringLiteral("image.fir")); }

    // Runs the command as an unprivileged user; its error output.
    QString run(const Case& c) {
        MockUsbBus bus;
        if (c.nodeMode)
            bus.plug({"03eb", "2fde", "Vornix Synth", 2, 9, 1, *c.nodeMode});
        writeBytes(resources_.filePath("plan.sh"),
                   QByteArray("chunk '") + c.toolSays + "\\n'\nexit 1\n");
        for (const QString& log : QDir(home_.path()).entryList({"VornixUpdater-*.log"}))
            QFile::remove(home_.filePath(log));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("VORNIX_UPDATER_RESOURCES", resources_.path());
        environment.insert("HOME", home_.path());
        environment.insert("TMPDIR", temp_.path());
        QProcess tool;
        tool.setProcessEnvironment(environment);
        tool.setChildProcessModifier([] {
            if (!vornix::testing::dropPrivileges())
                ::_exit(125);
        });
        tool.start(VORNIX_FWTOOL, QStringList{"flash-dfu", firmware(), "--part", "x128a4u",
                                              "--target", "atxmega128a4u"} +
                                      c.selection);
        EXPECT_TRUE(tool.waitForFinished(30000));
        EXPECT_EQ(tool.exitCode(), c.selection.isEmpty() ? 2 : 1); // unnamed: a usage error
        return QString::fromUtf8(tool.readAllStandardError());
    }

    QString failureLog() const {
        const QStringList logs = QDir(home_.path()).entryList({"VornixUpdater-*.log"});
        return logs.size() == 1 ? QString::fromUtf8(readBytes(home_.filePath(logs[0]))) : QString();
    }

    QTemporaryDir resources_, home_, temp_;
};

TEST_F(DfuAccessTest, FailureIsExplainedWhenTheNodeIsClosed) {
    const char* notFound = "avrdude error: no matching USB device found";
    // The device's lock is taken on its usbfs node: a user who may not open
    // it is refused there, with the reason, and no tool runs.
    const char* closed = "This user may not open the device on USB port 2-1";
    const QStringList byAddress{"--bus", "2", "--address", "9"};
    const QStringList byIds{"--vid", "03EB", "--pid", "2FDE"};
    const Case cases[] = {
        {"closed node, by bus and address", 0000, byAddress, notFound, true, closed},
        {"closed node, by ids", 0000, byIds, notFound, true, closed},
        {"closed node, by ids and address", 0000, byAddress + byIds, notFound, true, closed},
        {"open node", 0666, byAddress + byIds, notFound, false},
        {"not plugged", std::nullopt, byAddress + byIds, notFound, false,
         "Cannot find the device to lock (the USB device at bus 2, address 9 is not plugged in)"},
        {"closed node at another address", 0000, {"--bus", "2", "--address", "10"}, notFound, false,
         "Cannot find the device to lock (the USB device at bus 2, address 10 is not plugged in)"},
        {"device not named", 0000, {}, notFound, false, "must be named"},
        {"closed node, the tool would have worded it otherwise", 0000, byAddress,
         "avrdude error: USB device at 002:009: Access denied (insufficient permissions)", true,
         closed},
        {"open node, the tool failed otherwise", 0666, byAddress,
         "avrdude error: programmer not responding", false},
    };
    const QString message = vornix::usb::DeviceAccess::permissionMessage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString err = run(c);
        const QString log = failureLog();
        if (c.refusal) {
            EXPECT_TRUE(err.contains(QLatin1String(c.refusal))) << err.toStdString();
            EXPECT_EQ(err.contains(message), c.explained) << err.toStdString();
            EXPECT_TRUE(log.isEmpty()) << "a tool ran: " << log.toStdString();
            continue;
        }
        ASSERT_FALSE(log.isEmpty()) << err.toStdString();
        EXPECT_EQ(err.contains(message), c.explained) << err.toStdString();
        EXPECT_EQ(log.contains("[DEBUG] " + message + "\n"), c.explained) << log.toStdString();
        if (c.explained) {
            EXPECT_TRUE(log.contains("No read/write access to /dev/bus/usb/002/009"));
        }
        // The tool's own output still ends the log.
        EXPECT_TRUE(log.endsWith(QStringLiteral("[DEBUG] ") + c.toolSays + "\n\n"))
            << log.toStdString();
    }
}

} // namespace
