// The programmer route end to end with the real tools: Debian's avrdude
// (flip2) and dfu-programmer, run through the resource directory's names and
// the flasher's exact command lines, against a simulated XMEGA DFU bootloader
// (vornix-simdfu, on umockdev).
//
// The umockdev preload library has to be in the flasher's own process so that
// the tools it starts inherit it, so each case runs this test binary again
// under vornix-simdfu with one flash to do (SimulatedBootloaderRun); the outer
// test then checks the simulated device's flash and what it was asked to do.

#include "PropertyObserver.h"
#include "core/DebugLog.h"
#include "flash/dfu/VXFirmwareFlash.h"
#include "formats/FirmwareContainer.h"
#include "usb/DeviceAccess.h"

#include "ChildPipe.h"
#include "MissingTool.h"
#include "PayloadFixtures.h"
#include "TempDir.h"
#include "Unprivileged.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

namespace {

const QString kImage = QStringLiteral(VORNIX_TEST_DATA_DIR "/xmega-image.hex");

QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The flash an Intel HEX file describes, erased bytes 0xFF, sized `size`.
// Independent of the updater's own loader so that it can serve as the oracle.
QByteArray expectedFlash(const QString& hexPath, qsizetype size) {
    QByteArray flash(size, char(0xFF));
    quint32 upper = 0;
    for (const QByteArray& rawLine : readBytes(hexPath).split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (!line.startsWith(':'))
            continue;
        const QByteArray record = QByteArray::fromHex(line.mid(1));
        const int count = quint8(record[0]);
        const quint32 address = quint32(quint8(record[1])) << 8 | quint8(record[2]);
        const int type = quint8(record[3]);
        if (type == 4)
            upper = (quint32(quint8(record[4])) << 8 | quint8(record[5])) << 16;
        else if (type == 0)
            flash.replace(qsizetype(upper + address), count, record.mid(4, count));
    }
    return flash;
}

// `hex` packed into a container of `product` and `version` at `path`.
bool writeContainer(const QString& path, const QByteArray& hex, const char* product,
                    const char* version) {
    const auto container = vornix::firmware::encodeContainer(
        std::span(reinterpret_cast<const std::uint8_t*>(hex.constData()), std::size_t(hex.size())),
        product, version, {1, 2, 2026});
    QFile file(path);
    return container && file.open(QIODevice::WriteOnly) &&
           file.write(reinterpret_cast<const char*>(container->data()),
                      qint64(container->size())) == qint64(container->size());
}

// ---- the inner run: one flash inside the simulation -------------------------

// Disabled, so that the test run itself neither runs nor counts it as
// skipped: the outer cases start it inside the simulation on purpose.
TEST(SimulatedBootloaderRun, DISABLED_FlashOnce) {
    const QByteArray expect = qgetenv("VX_E2E_EXPECT");
    if (expect.isEmpty())
        GTEST_FAIL() << "runs only under vornix-simdfu, started by the end-to-end cases";
    static int argc = 1;
    static char name[] = "dfu-e2e-inner";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
    DebugLog::clear();

    const QString image = qEnvironmentVariable("VX_E2E_IMAGE", kImage);
    VXFirmwareFlash flash(QUrl::fromLocalFile(image), QStringLiteral("x128a4u"));
    flash.setBusNumber(qEnvironmentVariableIntValue("VX_E2E_BUS"));
    flash.setDevAddress(qEnvironmentVariableIntValue("VX_E2E_ADDRESS"));
    flash.setDfuProgrammerTarget(QStringLiteral("atxmega128a4u"));

    std::vector<QString> statuses;
    std::vector<QString> launchStates;
    std::vector<QString> operations;
    double maxProgress = 0.0;
    QEventLoop loop;
    // The run is over at "FlashNOK" or when the launch step has ended.
    PropertyObserver observer([&](const QString& key, QObject*, const QVariant& value) {
        if (key == QLatin1String("status")) {
            statuses.push_back(value.toString());
            if (value == QStringLiteral("FlashNOK"))
                loop.quit();
        } else if (key == QLatin1String("launchState")) {
            launchStates.push_back(value.toString());
            if (value != QStringLiteral("Launching"))
                loop.quit();
        } else if (key == QLatin1String("lastOperation")) {
            if (operations.empty() || operations.back() != value.toString())
                operations.push_back(value.toString());
        } else if (key == QLatin1String("progress")) {
            maxProgress = std::max(maxProgress, value.toDouble());
        }
    });
    for (const char* property : {"status", "progress", "lastOperation", "launchState"})
        observer.observe(&flash, property);
    QTimer::singleShot(60000, &loop, [&] {
        ADD_FAILURE() << "flash did not end";
        loop.quit();
    });
    flash.start();
    loop.exec();

    if (expect == "Refused") {
        // The payload check ends the run before any tool starts.
        EXPECT_EQ(statuses, std::vector<QString>{QStringLiteral("FlashNOK")});
        EXPECT_FALSE(flash.startRefusal().isEmpty());
        EXPECT_TRUE(flash.outputString().isEmpty());
        return;
    }
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0], QStringLiteral("Running"));
    EXPECT_EQ(statuses[1], QString::fromLatin1(expect)) << flash.outputString().toStdString();
    if (expect == "FlashOK") {
        EXPECT_EQ(maxProgress, 50.0);
        EXPECT_EQ(flash.progress(), 50.0);
        // Whether the reading bar is ever the last line depends on how the
        // output is split into reads, so only the writing bar is required.
        EXPECT_NE(std::find(operations.begin(), operations.end(), "Writing"), operations.end());
        EXPECT_EQ(launchStates, (std::vector<QString>{QStringLiteral("Launching"),
                                                       QStringLiteral("Launched")}))
            << flash.launchProblem().toStdString();
        EXPECT_TRUE(flash.logFilePath().isEmpty());
    } else {
        EXPECT_EQ(flash.progress(), 0.0);
        const QString log = QString::fromUtf8(readBytes(flash.logFilePath()));
        EXPECT_TRUE(log.contains(QStringLiteral("avrdude error: no matching USB device found")))
            << log.toStdString();
        EXPECT_TRUE(log.endsWith(QStringLiteral("[DEBUG] ") + flash.outputString() + "\n"));
    }
}

// Ctrl+C typed at the terminal of `vornix-fwtool station` while it writes the
// simulated device with the real avrdude. The station runs as a shell starts
// a job: the foreground process group of its terminal, here a
// pseudo-terminal of the test's own, whose line discipline turns the typed
// character into SIGINT for that whole group. The write must end whole and
// the device be started; the outer case checks the device.
TEST(SimulatedBootloaderRun, DISABLED_StationInterruptedAtItsTerminal) {
    const QByteArray container = qgetenv("VX_E2E_CONTAINER");
    const QByteArray report = qgetenv("VX_E2E_REPORT");
    if (container.isEmpty() || report.isEmpty())
        GTEST_FAIL() << "runs only under vornix-simdfu, started by the end-to-end case";

    int terminal = -1, station = -1;
    struct winsize size {};
    size.ws_row = 24;
    size.ws_col = 120;
    ASSERT_EQ(::openpty(&terminal, &station, nullptr, nullptr, &size), 0) << std::strerror(errno);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A session with the pseudo-terminal as its controlling terminal, and
        // the station in its foreground group.
        if (::setsid() < 0 || ::ioctl(station, TIOCSCTTY, 0) != 0)
            ::_exit(126);
        for (int fd : {0, 1, 2})
            ::dup2(station, fd);
        ::close(station);
        ::close(terminal);
        if (::tcsetpgrp(0, ::getpid()) != 0)
            ::_exit(126);
        ::execl(VORNIX_FWTOOL, "vornix-fwtool", "station", "--count", "1", "--firmware",
                container.constData(), "--report", report.constData(), nullptr);
        ::_exit(127);
    }
    ::close(station);

    // What the terminal shows, read until `done` holds, the station has
    // closed the terminal, or a minute has passed.
    QByteArray screen;
    const auto readUntil = [&](const std::function<bool()>& done) {
        return vornix::testing::readUntil(terminal, screen, done);
    };
    // The run's row of the table while avrdude draws its writing bar: the
    // phase and the share of the image written, a tenth at least.
    const QRegularExpression writing(QStringLiteral("writing +([0-9]+)%"));
    const bool underWay = readUntil([&] {
        auto match = writing.globalMatch(QString::fromUtf8(screen));
        while (match.hasNext())
            if (match.next().captured(1).toInt() >= 10)
                return true;
        return false;
    });
    EXPECT_TRUE(underWay) << "the write never got under way:\n" << screen.toStdString();
    if (underWay) {
        ASSERT_EQ(::write(terminal, "\x03", 1), 1);
    }
    readUntil([] { return false; });
    ::close(terminal);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);

    ASSERT_TRUE(WIFEXITED(status)) << "the station was ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << screen.toStdString();
    EXPECT_TRUE(screen.contains("Stopping: no more devices are taken up"))
        << "the station did not get the Ctrl+C:\n"
        << screen.toStdString();
    const QList<QByteArray> lines = readBytes(QString::fromLocal8Bit(report)).split('\n');
    ASSERT_GE(lines.size(), 2);
    const QJsonObject run = QJsonDocument::fromJson(lines[0]).object();
    EXPECT_EQ(run.value("result").toString(), "succeeded") << lines[0].toStdString();
}

// ---- the outer cases ----------------------------------------------------------

class DfuEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"avrdude", "dfu-programmer"})
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                VORNIX_SKIP_FOR_MISSING_TOOL(tool);
        ASSERT_TRUE(work_.isValid() && home_.isValid());
    }

    struct Outcome {
        int exitCode = -1;
        QString output;
        QByteArray flash;
        QStringList events;
    };

    // Runs one flash of the test image with the flasher given bus/address,
    // against a simulated device at deviceBus/deviceAddress (none when 0).
    Outcome run(int deviceBus, int deviceAddress, int bus, int address, const char* expect,
                const QString& image = kImage) {
        QStringList arguments;
        if (deviceBus == 0)
            arguments << QStringLiteral("--no-device");
        else
            arguments << QStringLiteral("--bus") << QString::number(deviceBus)
                      << QStringLiteral("--address") << QString::number(deviceAddress);
        const QString flashFile = work_.filePath(QStringLiteral("flash.bin"));
        const QString eventsFile = work_.filePath(QStringLiteral("events.txt"));
        QFile::remove(flashFile);
        QFile::remove(eventsFile);
        arguments << QStringLiteral("--flash-out") << flashFile << QStringLiteral("--events-out")
                  << eventsFile << QStringLiteral("--")
                  << QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()
                  << QStringLiteral("--gtest_filter=SimulatedBootloaderRun.DISABLED_FlashOnce")
                  << QStringLiteral("--gtest_also_run_disabled_tests");

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VORNIX_UPDATER_RESOURCES"),
                           QStringLiteral(VORNIX_RESOURCES_DIR));
        environment.insert(QStringLiteral("HOME"), home_.path());
        environment.insert(QStringLiteral("VX_E2E_BUS"), QString::number(bus));
        environment.insert(QStringLiteral("VX_E2E_ADDRESS"), QString::number(address));
        environment.insert(QStringLiteral("VX_E2E_EXPECT"), QLatin1String(expect));
        environment.insert(QStringLiteral("VX_E2E_IMAGE"), image);
        QProcess simulation;
        simulation.setProcessEnvironment(environment);
        simulation.setProcessChannelMode(QProcess::MergedChannels);
        simulation.start(QStringLiteral(VORNIX_SIMDFU), arguments);
        EXPECT_TRUE(simulation.waitForFinished(120000));
        Outcome outcome;
        outcome.exitCode =
            simulation.exitStatus() == QProcess::NormalExit ? simulation.exitCode() : -1;
        outcome.output = QString::fromUtf8(simulation.readAll());
        // A skipped inner run also exits 0; make sure the flash really ran.
        EXPECT_TRUE(outcome.output.contains(QStringLiteral("[  PASSED  ] 1 test.")) &&
                    !outcome.output.contains(QStringLiteral("SKIPPED")))
            << outcome.output.toStdString();
        outcome.flash = readBytes(flashFile);
        outcome.events = QString::fromUtf8(readBytes(eventsFile)).split('\n', Qt::SkipEmptyParts);
        return outcome;
    }

    QTemporaryDir work_, home_;
};

TEST_F(DfuEndToEndTest, RealToolsWriteVerifyAndStartTheSimulatedBootloader) {
    struct Case {
        int deviceBus, deviceAddress, bus, address;
    };
    // With bus and address the tools are pointed at the device (zero-filled
    // port "usb:003:012", target ":3,12"); without, they find it themselves.
    for (const Case& c : {Case{1, 7, 1, 7}, Case{3, 12, 3, 12}, Case{3, 12, 0, 0}}) {
        SCOPED_TRACE(::testing::Message() << "bus " << c.bus << " address " << c.address);
        const Outcome o = run(c.deviceBus, c.deviceAddress, c.bus, c.address, "FlashOK");
        ASSERT_EQ(o.exitCode, 0) << o.output.toStdString();
        ASSERT_EQ(o.flash.size(), 0x20000);
        EXPECT_TRUE(o.flash == expectedFlash(kImage, 0x20000)) << "simulated flash differs";
        ASSERT_FALSE(o.events.isEmpty());
        EXPECT_EQ(o.events.first(), QStringLiteral("erase"));
        EXPECT_EQ(o.events.last(), QStringLiteral("start-app"))
            << "the launch tool starts the application after the write";
        EXPECT_EQ(o.events.count(QStringLiteral("start-app")), 1);
    }
}

TEST_F(DfuEndToEndTest, MissingOrOtherDeviceFailsWithTheToolsMessageLogged) {
    struct Case {
        const char* name;
        int deviceBus, deviceAddress, bus, address;
    };
    for (const Case& c : {Case{"no device", 0, 0, 0, 0}, Case{"wrong address", 1, 7, 1, 8},
                          Case{"wrong bus", 1, 7, 2, 7}}) {
        SCOPED_TRACE(c.name);
        const Outcome o = run(c.deviceBus, c.deviceAddress, c.bus, c.address, "FlashNOK");
        EXPECT_EQ(o.exitCode, 0) << o.output.toStdString();
        EXPECT_TRUE(o.events.isEmpty()) << o.events.join(' ').toStdString();
        if (c.deviceBus) {
            EXPECT_TRUE(o.flash == QByteArray(0x20000, char(0xFF))) << "flash was touched";
        }
    }
}

// What objcopy, srec_cat and avr-gcc write goes through the real avrdude into
// the simulated device as the image it describes. The tool passes over blank
// lines and lines without a colon, so such lines between records are no
// reason to refuse a payload either.
TEST_F(DfuEndToEndTest, ToolMadePayloadsFlashThroughTheRealTools) {
    vornix::testing::TempDir scratch;
    std::string missing;
    auto good = vornix::testing::goodPayloads(scratch, missing);
    if (good.empty())
        VORNIX_SKIP_FOR_MISSING_TOOL(missing);
    std::string spaced;
    int line = 0;
    for (const std::uint8_t c : vornix::testing::readFile(good.front().path)) {
        spaced += char(c);
        if (c == '\n' && ++line % 7 == 0)
            spaced += line % 14 ? "\n" : "made by hand, no record here\r\n";
    }
    good.push_back({good.front().name + ", with text lines between its records",
                    scratch.write("spaced.hex", spaced), good.front().image});
    for (const auto& payload : good) {
        SCOPED_TRACE(payload.name);
        const Outcome o = run(1, 7, 1, 7, "FlashOK", QString::fromStdString(payload.path));
        ASSERT_EQ(o.exitCode, 0) << o.output.toStdString();
        QByteArray expected(0x20000, char(0xFF));
        expected.replace(0, qsizetype(payload.image.size()),
                         QByteArray(reinterpret_cast<const char*>(payload.image.data()),
                                    qsizetype(payload.image.size())));
        EXPECT_TRUE(o.flash == expected) << "simulated flash differs";
        ASSERT_FALSE(o.events.isEmpty());
        EXPECT_EQ(o.events.first(), QStringLiteral("erase"));
        EXPECT_EQ(o.events.last(), QStringLiteral("start-app"));
    }
}

// A faulty payload starts neither tool: the simulated bootloader is asked
// nothing and its flash stays erased.
TEST_F(DfuEndToEndTest, FaultyPayloadsNeverReachTheBootloader) {
    vornix::testing::TempDir scratch;
    auto cases = vornix::testing::badPayloads(scratch);
    // avrdude runs this record on past its segment, to 0x20001, and stops
    // there after it has erased the chip; the HID route wraps it inside.
    cases.push_back({"a record that wraps inside its segment",
                     scratch.write("wraps.hex", std::string(":0100000001FE\n:020000021000EC\n"
                                                            ":02FFFF000203FB\n:00000001FF\n")),
                     "", "Invalid line 3 (record wraps inside its segment)"});
    for (const auto& bad : cases) {
        if (bad.dfuRefusal.empty())
            continue;
        SCOPED_TRACE(bad.name);
        const Outcome o = run(1, 7, 1, 7, "Refused", QString::fromStdString(bad.path));
        EXPECT_EQ(o.exitCode, 0) << o.output.toStdString();
        EXPECT_TRUE(o.events.isEmpty()) << o.events.join(' ').toStdString();
        EXPECT_TRUE(o.flash == QByteArray(0x20000, char(0xFF))) << "flash was touched";
    }
}

TEST_F(DfuEndToEndTest, FwtoolFlashesAContainerHeadless) {
    const QString fir = work_.filePath(QStringLiteral("image.fir"));
    ASSERT_TRUE(writeContainer(fir, readBytes(kImage), "XmegaTest", "2.0"));
    const QString flashFile = work_.filePath(QStringLiteral("flash.bin"));
    const QString eventsFile = work_.filePath(QStringLiteral("events.txt"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VORNIX_UPDATER_RESOURCES"),
                       QStringLiteral(VORNIX_RESOURCES_DIR));
    environment.insert(QStringLiteral("HOME"), home_.path());
    QProcess simulation;
    simulation.setProcessEnvironment(environment);
    simulation.setProcessChannelMode(QProcess::MergedChannels);
    simulation.start(QStringLiteral(VORNIX_SIMDFU), {"--bus",        "2",
                                                     "--address",    "9",
                                                     "--flash-out",  flashFile,
                                                     "--events-out", eventsFile,
                                                     "--",           QStringLiteral(VORNIX_FWTOOL),
                                                     "flash-dfu",    fir,
                                                     "--part",       "x128a4u",
                                                     "--target",     "atxmega128a4u",
                                                     "--bus",        "2",
                                                     "--address",    "9"});
    ASSERT_TRUE(simulation.waitForFinished(120000));
    const QString output = QString::fromUtf8(simulation.readAll());
    EXPECT_EQ(simulation.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("|") + QString(50, '#') + QStringLiteral("| 100%")))
        << output.toStdString();
    EXPECT_TRUE(readBytes(flashFile) == expectedFlash(kImage, 0x20000));
    EXPECT_TRUE(readBytes(eventsFile).endsWith("start-app\n"));
}

// avrdude is the programmer tool run by a station whose terminal gets a
// Ctrl+C in the middle of the write: the station stops taking devices, but
// the tool is not in its process group and writes on. The device holds the
// whole image and runs it.
TEST_F(DfuEndToEndTest, CtrlCAtTheStationsTerminalLetsTheWriteFinish) {
    if (!vornix::testing::haveProgram("objcopy"))
        VORNIX_SKIP_FOR_MISSING_TOOL("objcopy");
    // An image of most of the flash, so that the write lasts long enough to
    // be interrupted: fixed pseudo-random bytes, made an Intel HEX file by
    // objcopy.
    QByteArray image(0x1C000, Qt::Uninitialized);
    QRandomGenerator bytes(29);
    for (char& byte : image)
        byte = char(bytes.bounded(256));
    const QString binary = work_.filePath(QStringLiteral("image.bin"));
    const QString hexFile = work_.filePath(QStringLiteral("image.hex"));
    {
        QFile file(binary);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(image);
    }
    ASSERT_EQ(QProcess::execute(QStringLiteral("objcopy"),
                                {"-I", "binary", "-O", "ihex", binary, hexFile}),
              0);
    QByteArray expected = image;
    expected.append(QByteArray(0x20000 - image.size(), char(0xFF)));
    const QString fir = work_.filePath(QStringLiteral("synth.fir"));
    ASSERT_TRUE(writeContainer(fir, readBytes(hexFile), "Vornix Synth", "9.1"));
    const QString flashFile = work_.filePath(QStringLiteral("flash.bin"));
    const QString eventsFile = work_.filePath(QStringLiteral("events.txt"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VORNIX_UPDATER_RESOURCES"),
                       QStringLiteral(VORNIX_RESOURCES_DIR));
    environment.insert(QStringLiteral("HOME"), home_.path());
    environment.insert(QStringLiteral("VX_E2E_CONTAINER"), fir);
    environment.insert(QStringLiteral("VX_E2E_REPORT"), work_.filePath(QStringLiteral("report")));
    QProcess simulation;
    simulation.setProcessEnvironment(environment);
    simulation.setProcessChannelMode(QProcess::MergedChannels);
    simulation.start(
        QStringLiteral(VORNIX_SIMDFU),
        {"--bus", "2", "--address", "9", "--flash-out", flashFile, "--events-out", eventsFile, "--",
         QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(),
         "--gtest_filter=SimulatedBootloaderRun.DISABLED_StationInterruptedAtItsTerminal",
         "--gtest_also_run_disabled_tests"});
    ASSERT_TRUE(simulation.waitForFinished(180000));
    const QString output = QString::fromUtf8(simulation.readAll());
    EXPECT_EQ(simulation.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test.")) &&
                !output.contains(QStringLiteral("SKIPPED")))
        << output.toStdString();
    EXPECT_TRUE(readBytes(flashFile) == expected) << "the device does not hold the whole image";
    const QStringList events =
        QString::fromUtf8(readBytes(eventsFile)).split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(events.isEmpty());
    EXPECT_EQ(events.first(), QStringLiteral("erase"));
    EXPECT_EQ(events.last(), QStringLiteral("start-app")) << "the device was not started";
}

} // namespace

// flash-dfu, run by an unprivileged user, against a device whose usbfs node
// is closed to that user: the device's lock cannot be taken, and the refusal
// gives the reason before avrdude runs. The same user with an open node
// flashes, so nothing else stands in the way of that user.
TEST_F(DfuEndToEndTest, FwtoolExplainsADeviceClosedToTheUser) {
    const auto everyone = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                          QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                          QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    ASSERT_TRUE(QFile::setPermissions(work_.path(), everyone));
    ASSERT_TRUE(QFile::setPermissions(home_.path(), everyone));
    const QString fir = work_.filePath(QStringLiteral("image.fir"));
    ASSERT_TRUE(writeContainer(fir, readBytes(kImage), "XmegaTest", "2.0"));
    ASSERT_TRUE(QFile::setPermissions(fir, QFileDevice::ReadOwner | QFileDevice::ReadOther));
    const QString message = vornix::usb::DeviceAccess::permissionMessage();

    for (const char* mode : {"0600", "0000"}) {
        const bool closed = QByteArray(mode) == "0000";
        SCOPED_TRACE(mode);
        const QString flashFile = work_.filePath(QStringLiteral("flash-%1.bin").arg(mode));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VORNIX_UPDATER_RESOURCES"),
                           QStringLiteral(VORNIX_RESOURCES_DIR));
        environment.insert(QStringLiteral("HOME"), home_.path());
        environment.insert(QStringLiteral("TMPDIR"), work_.path());
        QProcess simulation;
        simulation.setProcessEnvironment(environment);
        simulation.setProcessChannelMode(QProcess::MergedChannels);
        simulation.setChildProcessModifier([] {
            if (!vornix::testing::dropPrivileges())
                ::_exit(125);
        });
        simulation.start(QStringLiteral(VORNIX_SIMDFU),
                         {"--bus",       "2",
                          "--address",   "9",
                          "--node-mode", mode,
                          "--flash-out", flashFile,
                          "--",          QStringLiteral(VORNIX_FWTOOL),
                          "flash-dfu",   fir,
                          "--part",      "x128a4u",
                          "--target",    "atxmega128a4u",
                          "--bus",       "2",
                          "--address",   "9"});
        ASSERT_TRUE(simulation.waitForFinished(120000));
        const QString output = QString::fromUtf8(simulation.readAll());
        EXPECT_EQ(simulation.exitCode(), closed ? 1 : 0) << output.toStdString();
        EXPECT_EQ(output.contains(message), closed) << output.toStdString();
        if (closed) {
            // Refused at the device's lock, which only a user who may open
            // the node can take: avrdude never ran.
            EXPECT_TRUE(readBytes(flashFile) == QByteArray(0x20000, char(0xFF)));
            EXPECT_TRUE(output.contains(QStringLiteral("This user may not open the device")))
                << output.toStdString();
            EXPECT_TRUE(QDir(home_.path()).entryList({"VornixUpdater-*.log"}).isEmpty());
        } else {
            EXPECT_TRUE(readBytes(flashFile) == expectedFlash(kImage, 0x20000));
        }
    }
}
