// "vornix-fwtool devices" on the simulated bus: the tool runs as a child
// process and inherits the testbed (umockdev's environment and preload).

#include "MockUsbBus.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Gives each test a fresh simulated bus and a temporary resources directory. The tool finds its
// device table in that directory through VORNIX_UPDATER_RESOURCES, so the table a test writes is
// the only one the child process reads.
class DevicesCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(resources_.isValid());
        writeTable(QStringLiteral("Vornix Pad"));
    }

    // Writes a table with two entries, the synth's DFU entry and the pad's HID entry, and puts the
    // pad under the given "Device Name", so a test can choose the text the tool prints for it.
    // Each call overwrites the Info.json that an earlier call or SetUp wrote.
    void writeTable(const QString& padName) {
        const QJsonArray table{
            QJsonObject{{"Vendor ID", "03EB"},
                        {"Product ID", "2FDE"},
                        {"USB Name", "ATxmega128A4U DFU"},
                        {"Device Name", "Vornix Synth"},
                        {"Protocol", "DFU"}},
            QJsonObject{{"Vendor ID", "04D8"},
                        {"Product ID", "23F9"},
                        {"USB Name", "Vornix Pad"},
                        {"Device Name", padName},
                        {"Protocol", "HID"}},
        };
        QFile file(resources_.filePath("Info.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{"CompatibleDevices", table}}).toJson());
    }

    // Runs the tool; returns its standard output, or fails the test.
    QString runDevices(int& exitCode) {
        QProcess tool;
        // The child starts from this process's whole environment, so it keeps umockdev's preload
        // and testbed variables and sees the same simulated bus; only the resources path is added.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("VORNIX_UPDATER_RESOURCES", resources_.path());
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral(VORNIX_FWTOOL), {"devices"});
        // Waits for up to 60 seconds. A timeout fails the test, but the exit code and the output
        // are still read afterwards.
        EXPECT_TRUE(tool.waitForFinished(60000));
        exitCode = tool.exitCode();
        // Any text on standard error fails the test, so a warning from the tool cannot pass
        // unnoticed.
        EXPECT_TRUE(tool.readAllStandardError().isEmpty());
        return QString::fromUtf8(tool.readAllStandardOutput());
    }

    MockUsbBus bus_;
    QTemporaryDir resources_;
};

// Only this device is plugged, and its ids appear in no table entry, so the tool prints no line
// and still exits with status 0.
TEST_F(DevicesCommandTest, NothingPluggedPrintsNothing) {
    bus_.plug(
        MockUsbDevice{.vendorId = "046d", .productId = "c52b", .name = QStringLiteral("Receiver")});
    int exitCode = -1;
    EXPECT_EQ(runDevices(exitCode), QString());
    EXPECT_EQ(exitCode, 0);
}

TEST_F(DevicesCommandTest, ListsEveryCompatibleDevice) {
    bus_.plug(MockUsbDevice{.vendorId = "03eb",
                            .productId = "2fde",
                            .name = QStringLiteral("ATxmega128A4U DFU"),
                            .bus = 1,
                            .address = 4,
                            .port = 1});
    // These take every default from MockUsbDevice, which are the pad's ids and name, so each of
    // them is listed.
    bus_.plug(MockUsbDevice{.bus = 3, .address = 9, .port = 2});
    bus_.plug(MockUsbDevice{.bus = 3, .address = 10, .port = 3});
    // The right ids under a name no entry carries: not one of ours.
    bus_.plug(MockUsbDevice{
        .name = QStringLiteral("Something Else"), .bus = 3, .address = 11, .port = 4});

    int exitCode = -1;
    // Each line is name, protocol, bus and address, separated by tabs. The lines are sorted as
    // text before they are compared, so "...\t3\t10" comes before "...\t3\t9".
    QStringList lines = runDevices(exitCode).split('\n', Qt::SkipEmptyParts);
    lines.sort();
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(lines, QStringList({"Vornix Pad\tHID\t3\t10", "Vornix Pad\tHID\t3\t9",
                                  "Vornix Synth\tDFU\t1\t4"}));
}

// A device table edited by someone else: its names reach the terminal with
// their escapes and bidirectional overrides made visible.
TEST_F(DevicesCommandTest, NamesShowTheirControlCharactersMadeVisible) {
    writeTable(QString::fromUtf8("Pad\x1b[2J\x07\xE2\x80\xAE"
                                 "1"));
    bus_.plug(MockUsbDevice{.bus = 3, .address = 9, .port = 2});
    int exitCode = -1;
    EXPECT_EQ(runDevices(exitCode), "Pad\\x1b[2J\\x07\\u202e1\tHID\t3\t9\n");
    EXPECT_EQ(exitCode, 0);
}

} // namespace
