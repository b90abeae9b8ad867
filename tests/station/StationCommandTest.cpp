// vornix-fwtool station as a process: what it refuses before it waits for
// devices (exit status 2 for a usage error, 1 for a file it cannot use, and
// a message that names the fault), one whole session on the bench's
// simulated bus with the simulated bootloader preloaded in front of the
// system's hidapi, read from its report, the exit status of sessions that
// wrote nothing, and a session that loses its standard output or gets a
// signal in the middle of the write.

#include "StationBench.h"

#include "ChildPipe.h"
#include "DeviceLockHolder.h"
#include "MissingTool.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace stationtest;

namespace {

struct Finished {
    bool exited = false; // false: killed after the time-out
    int status = -1;
    QString out;
    QString err;
};

// Runs the command with the test's environment plus `extra`, killed when it
// has not ended within `milliseconds`.
Finished station(const QStringList& args, const QProcessEnvironment& extra = {},
                 int milliseconds = 30000) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(extra);
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral(VORNIX_FWTOOL), QStringList{"station"} + args);
    Finished result;
    if (!process.waitForFinished(milliseconds)) {
        process.kill();
        process.waitForFinished();
    } else {
        result.exited = process.exitStatus() == QProcess::NormalExit;
        result.status = process.exitCode();
    }
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// Starts the command, waits until its output holds `waitFor` (what it
// prints once it is where the case needs it), then stops it as a bench's
// operator does (SIGTERM, as Ctrl+C) and waits for its end.
Finished stationStoppedAfter(const QStringList& args, const QString& waitFor) {
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral(VORNIX_FWTOOL), QStringList{"station"} + args);
    Finished result;
    QByteArray out;
    const QDeadlineTimer deadline(30000);
    while (!QString::fromUtf8(out).contains(waitFor) && !deadline.hasExpired() &&
           process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(100);
        out += process.readAllStandardOutput();
    }
    if (QString::fromUtf8(out).contains(waitFor))
        process.terminate();
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
    } else {
        result.exited = process.exitStatus() == QProcess::NormalExit;
        result.status = process.exitCode();
    }
    result.out = QString::fromUtf8(out + process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// Runs the command as station() does, with its standard output on a
// pseudo-terminal, so that it draws its live table; what it wrote there is
// `out`.
Finished stationOnTerminal(const QStringList& args, const QProcessEnvironment& extra,
                           int milliseconds) {
    Finished result;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return result;
    }
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(extra);
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QString::fromLocal8Bit(::ptsname(master)));
    process.start(QStringLiteral(VORNIX_FWTOOL), QStringList{"station"} + args);
    // The terminal's buffer is small: it is read while the table is drawn.
    QByteArray screen;
    const auto drain = [&](int waitMs) {
        pollfd ready{master, POLLIN, 0};
        while (::poll(&ready, 1, waitMs) > 0 && (ready.revents & POLLIN)) {
            char bytes[4096];
            const ssize_t n = ::read(master, bytes, sizeof bytes);
            if (n <= 0)
                break;
            screen.append(bytes, n);
            waitMs = 0;
        }
    };
    const QDeadlineTimer deadline(milliseconds);
    while (!process.waitForFinished(0) && !deadline.hasExpired())
        drain(50);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    } else {
        result.exited = process.exitStatus() == QProcess::NormalExit;
        result.status = process.exitCode();
    }
    drain(0);
    ::close(master);
    result.out = QString::fromUtf8(screen);
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

class StationCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!MockUsbBus::inMockEnvironment())
            GTEST_FAIL() << "runs only under umockdev-wrapper (the real bus would be watched)";
        bench_ = std::make_unique<StationBench>();
    }

    // The environment that makes the preloaded bootloader device 0 of the
    // bench's pad product, writing its flash to `flashOut` when closed.
    static QProcessEnvironment simulatedPad(const BenchDevice& device, const QString& flashOut) {
        QProcessEnvironment simulated;
        simulated.insert("LD_PRELOAD",
                         qEnvironmentVariable("LD_PRELOAD") + ":" VORNIX_SIMHID_LIBRARY);
        simulated.insert("VORNIX_SIMHID_VID", pad().vendorId);
        simulated.insert("VORNIX_SIMHID_PID", pad().productId);
        simulated.insert("VORNIX_SIMHID_SERIAL", device.serial);
        simulated.insert("VORNIX_SIMHID_FLASH_SIZE", QString::number(kFlashSize));
        simulated.insert("VORNIX_SIMHID_PAGE_SIZE", "512");
        simulated.insert("VORNIX_SIMHID_FLASH_OUT", flashOut);
        return simulated;
    }

    static QByteArray expectedBytes() {
        const std::vector<std::uint8_t> expected = expectedFlash();
        return QByteArray(reinterpret_cast<const char*>(expected.data()),
                          static_cast<qsizetype>(expected.size()));
    }

    std::unique_ptr<StationBench> bench_;
};

// No device is plugged in: a command that did not refuse would wait for one
// until it is killed.
TEST_F(StationCommandTest, RefusesWhatItCannotDoBeforeWaitingForDevices) {
    const QString missing = bench_->scratchFile("missing.fir");
    const QString reportInMissingDirectory = bench_->scratchFile("no such directory/report.jsonl");
    // A link planted where the report goes, to a user's shell start-up file.
    const QString startup = bench_->scratchFile("bashrc");
    const QByteArray startupText = "export PATH=$HOME/bin:$PATH\n";
    {
        QFile file(startup);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(startupText);
    }
    const QString reportLink = bench_->scratchFile("link.jsonl");
    ASSERT_TRUE(QFile::link(startup, reportLink));
    // A FIFO nobody reads: an open that waited for a reader would hold the
    // command until the time-out kills it.
    const QString reportFifo = bench_->scratchFile("fifo.jsonl");
    ASSERT_EQ(::mkfifo(QFile::encodeName(reportFifo).constData(), 0600), 0);
    const struct {
        const char* name;
        QStringList args;
        int status;
        QString says;
    } cases[] = {
        {"no devices to count", {"--count", "0"}, 2, "--count takes a number of devices"},
        {"a count that is no number", {"--count", "three"}, 2, "--count takes a number of devices"},
        {"a negative count", {"--count", "-1"}, 2, "--count takes a number of devices"},
        {"a count without its number", {"--count"}, 2, "usage: vornix-fwtool station"},
        {"an unknown option", {"--devices", "2"}, 2, "usage: vornix-fwtool station"},
        {"an argument", {"now"}, 2, "usage: vornix-fwtool station"},
        {"a key that is no key", {"--key", "not a key"}, 2, "not a key"},
        {"a firmware file that is not there", {"--firmware", missing}, 1, missing},
        {"a report in a directory that is not there",
         {"--report", reportInMissingDirectory},
         1,
         reportInMissingDirectory},
        {"a report that is a link",
         {"--report", reportLink},
         1,
         reportLink + " is a symbolic link"},
        {"a report that is a FIFO", {"--report", reportFifo}, 1, reportFifo + " is not a regular"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Finished run = station(c.args);
        ASSERT_TRUE(run.exited) << "still running after 30 s: it waited for devices\n"
                                << run.out.toStdString() << run.err.toStdString();
        EXPECT_EQ(run.status, c.status) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.says)) << run.err.toStdString();
        EXPECT_FALSE(run.out.contains("Waiting for devices")) << run.out.toStdString();
    }
    EXPECT_FALSE(QFile::exists(reportInMissingDirectory));
    QFile untouched(startup);
    ASSERT_TRUE(untouched.open(QIODevice::ReadOnly));
    EXPECT_EQ(untouched.readAll(), startupText) << "the link's target was written to";
}

// A session that left a device as it found it, or wrote none, does not end
// with 0, which a bench script reads as "written": a device another process
// holds is skipped (3), and so is one of another product than the file
// given; a session stopped before any device came wrote nothing (4). A
// skipped run's report line names no version: none was written.
TEST_F(StationCommandTest, ExitStatusIsNotSuccessWhenADeviceWasSkippedOrNoneWritten) {
    const struct {
        const char* name;
        bool plugPad;
        bool lockPad;
        bool knobFileGiven; // --firmware with a container of the knob
        QString waitFor;    // in the output, before the station is stopped
        int status;
        QString tally;
    } cases[] = {
        {"no device came", false, false, false, "Waiting for devices", 4,
         "0 succeeded, 0 failed, 0 skipped"},
        {"the device is another process's", true, true, false, ": skipped: ", 3,
         "0 succeeded, 0 failed, 1 skipped"},
        {"the device is of another product than the file given", true, false, true,
         ": skipped: ", 3, "0 succeeded, 0 failed, 1 skipped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bench_.reset();
        bench_ = std::make_unique<StationBench>();
        const QString reportPath = bench_->scratchFile("report.jsonl");
        QStringList args{"--report", reportPath};
        if (c.knobFileGiven) {
            const QString knobFile = bench_->scratchFile("knob-3.1.fir");
            ASSERT_TRUE(bench_->pack(knob(), "3.1", knobFile));
            args << "--firmware" << knobFile;
        }
        std::optional<BenchDevice> device;
        std::optional<vornix::testing::DeviceLockHolder> holder;
        if (c.plugPad)
            device = bench_->plugUsbOnly(pad(), 2, 11, QStringLiteral("PAD-A"), 0);
        if (c.lockPad) {
            holder.emplace(StationBench::kBus, device->address);
            ASSERT_TRUE(holder->holds());
        }

        const Finished run = stationStoppedAfter(args, c.waitFor);
        ASSERT_TRUE(run.exited) << run.out.toStdString() << run.err.toStdString();
        EXPECT_TRUE(run.out.contains(c.waitFor)) << run.out.toStdString();
        EXPECT_EQ(run.status, c.status) << run.out.toStdString() << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.tally)) << run.err.toStdString();

        QFile report(reportPath);
        ASSERT_TRUE(report.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = report.readAll().split('\n');
        ASSERT_EQ(lines.size(), c.plugPad ? 2 : 1) << "a line per run and nothing after the break";
        if (c.plugPad) {
            const QJsonObject line = QJsonDocument::fromJson(lines[0]).object();
            EXPECT_EQ(line.value("result").toString(), "skipped") << lines[0].toStdString();
            EXPECT_EQ(line.value("version").toString(), "") << lines[0].toStdString();
        }
    }
}

// One device, --count 1 and a report with a line of an earlier session: the
// command writes the image, appends its run's line, keeps the earlier one,
// and exits 0.
TEST_F(StationCommandTest, WritesTheDevicesOfItsCountAndAppendsTheirRunsToTheReport) {
    if (!vornix::testing::haveProgram("objcopy"))
        VORNIX_SKIP_FOR_MISSING_TOOL("objcopy");
    // The preloaded bootloader is the library's device 0: /dev/hidraw0.
    const BenchDevice device = bench_->plugUsbOnly(pad(), 6, 21, QStringLiteral("E2E-1"), 0);
    const QString flashOut = bench_->scratchFile("flash.bin");
    const QString reportPath = bench_->scratchFile("report.jsonl");
    const QByteArray earlier = "{\"product\":\"an earlier session\"}\n";
    {
        QFile report(reportPath);
        ASSERT_TRUE(report.open(QIODevice::WriteOnly));
        report.write(earlier);
    }
    const QProcessEnvironment simulated = simulatedPad(device, flashOut);

    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    const Finished run = station({"--count", "1", "--report", reportPath}, simulated, 60000);
    const QDateTime after = QDateTime::currentDateTimeUtc().addMSecs(1);
    ASSERT_TRUE(run.exited) << "did not end after its one device\n"
                            << run.out.toStdString() << run.err.toStdString();
    EXPECT_EQ(run.status, 0) << run.out.toStdString() << run.err.toStdString();

    QFile report(reportPath);
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = report.readAll().split('\n');
    ASSERT_EQ(lines.size(), 3) << "the earlier line, one run's line, and nothing after the break";
    EXPECT_EQ(lines[0] + '\n', earlier);
    EXPECT_TRUE(lines[2].isEmpty());
    QJsonParseError error{};
    const QJsonObject line = QJsonDocument::fromJson(lines[1], &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << lines[1].toStdString();
    EXPECT_EQ(line.value("product").toString(), pad().name);
    EXPECT_EQ(line.value("port").toString(), device.port);
    EXPECT_EQ(line.value("bus").toInt(), StationBench::kBus);
    EXPECT_EQ(line.value("address").toInt(), device.address);
    EXPECT_EQ(line.value("serial").toString(), device.serial);
    EXPECT_EQ(line.value("version").toString(), pad().shippedVersion);
    EXPECT_EQ(line.value("result").toString(), "succeeded");
    EXPECT_EQ(line.value("reason").toString(), "");
    const QDateTime start =
        QDateTime::fromString(line.value("start").toString(), Qt::ISODateWithMs);
    const QDateTime end = QDateTime::fromString(line.value("end").toString(), Qt::ISODateWithMs);
    EXPECT_TRUE(line.value("start").toString().endsWith('Z'));
    EXPECT_TRUE(before <= start && start <= end && end <= after) << lines[1].toStdString();

    QFile flash(flashOut);
    ASSERT_TRUE(flash.open(QIODevice::ReadOnly)) << "the bootloader was never closed";
    EXPECT_TRUE(flash.readAll() == expectedBytes()) << "the device does not hold the image";
}

// In the middle of a write the station's standard output loses its reader
// (`station | head`, a `tee` that Ctrl+C ended) or the station gets SIGHUP
// (its terminal closed) or SIGTERM: the write goes on to its end, the run's
// report line is written and the station ends by itself. After a signal it
// takes no more devices: with --count 2 and one device it would otherwise
// wait for ever.
TEST_F(StationCommandTest, ALostOutputOrASignalMidWriteLetsTheWriteFinish) {
    if (!vornix::testing::haveProgram("objcopy"))
        VORNIX_SKIP_FOR_MISSING_TOOL("objcopy");
    const BenchDevice device = bench_->plugUsbOnly(pad(), 6, 21, QStringLiteral("MID-1"), 0);
    const struct {
        const char* name;
        const char* count;
        int signal;           // 0: the output's reader goes instead
        const char* onOutput; // what the station says where it still can
        const char* onErrors;
    } cases[] = {
        {"standard output closed", "1", 0, nullptr, "standard output is closed"},
        {"SIGHUP", "2", SIGHUP, "Stopping: no more devices are taken up", nullptr},
        {"SIGTERM", "2", SIGTERM, "Stopping: no more devices are taken up", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString flashOut = bench_->scratchFile(QStringLiteral("flash-%1.bin").arg(c.name));
        const QString reportPath =
            bench_->scratchFile(QStringLiteral("report-%1.jsonl").arg(c.name));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(simulatedPad(device, flashOut));
        // About 3.5 s for the image: long enough to act in the middle.
        environment.insert("VORNIX_SIMHID_LATENCY_US", "10000");

        // Standard output is a pipe of the test's own, so that the test can
        // close its reading end.
        int output[2];
        ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setStandardInputFile(QProcess::nullDevice());
        const int writeEnd = output[1];
        process.setChildProcessModifier([writeEnd] { ::dup2(writeEnd, STDOUT_FILENO); });
        process.start(QStringLiteral(VORNIX_FWTOOL),
                      {"station", "--count", c.count, "--report", reportPath});
        ::close(output[1]);
        int readEnd = output[0];

        // The plain lines as they come, until `done` holds or the output
        // ends; a minute at most.
        QByteArray said;
        const auto readUntil = [&](const std::function<bool()>& done) {
            if (readEnd >= 0)
                vornix::testing::readUntil(readEnd, said, done);
        };
        // "<device>: writing" comes with the first page written.
        readUntil([&] { return said.contains(": writing\n"); });
        ASSERT_TRUE(said.contains(": writing\n")) << said.toStdString();
        if (c.signal) {
            ::kill(static_cast<pid_t>(process.processId()), c.signal);
        } else {
            ::close(readEnd);
            readEnd = -1;
        }
        readUntil([] { return false; });
        const bool ended = process.waitForFinished(60000);
        if (!ended)
            process.kill();
        if (readEnd >= 0)
            ::close(readEnd);
        process.waitForFinished();
        const QByteArray errors = process.readAllStandardError();

        ASSERT_TRUE(ended) << "still running a minute later\n" << said.toStdString();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit)
            << "ended by signal " << process.exitCode() << "\n"
            << said.toStdString() << errors.toStdString();
        if (process.exitStatus() != QProcess::NormalExit)
            continue;
        EXPECT_EQ(process.exitCode(), 0) << said.toStdString() << errors.toStdString();
        if (c.onOutput) {
            EXPECT_TRUE(said.contains(c.onOutput)) << said.toStdString();
        }
        if (c.onErrors) {
            EXPECT_TRUE(errors.contains(c.onErrors)) << errors.toStdString();
        }
        QFile report(reportPath);
        ASSERT_TRUE(report.open(QIODevice::ReadOnly)) << "no report line was written";
        const QJsonObject line = QJsonDocument::fromJson(report.readLine()).object();
        EXPECT_EQ(line.value("result").toString(), "succeeded");
        QFile flash(flashOut);
        ASSERT_TRUE(flash.open(QIODevice::ReadOnly)) << "the bootloader was never closed";
        EXPECT_TRUE(flash.readAll() == expectedBytes()) << "the device does not hold the image";
    }
}

// A bootloader whose manufacturer string moves the cursor up over the table
// and writes a row of its own, rings the bell and reverses what follows, and
// whose serial number clears the screen. Whether the station prints lines or
// draws its table, what reaches the terminal shows those characters made
// visible; the only escape sequences left are the table's own (the cursor
// back up to its top, the screen cleared from there).
TEST_F(StationCommandTest, ADevicesStringsReachTheTerminalMadeVisible) {
    const QString manufacturer =
        QString::fromUtf8("Evil\x1b[3A\x1b[2K  1  1-6  Vornix Pad  succeeded\x07\xE2\x80\xAE"
                          "done");
    const QString manufacturerShown = QStringLiteral(
        "Manufacturer : Evil\\x1b[3A\\x1b[2K  1  1-6  Vornix Pad  succeeded\\x07\\u202edone");
    const struct {
        const char* name;
        bool terminal;
    } modes[] = {{"lines", false}, {"live table", true}};
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.name);
        // A bench of its own each time: the device is taken up once a session.
        bench_.reset();
        bench_ = std::make_unique<StationBench>();
        bench_->plugUsbOnly(pad(), 6, 21, QStringLiteral("E2E-2"), 0);
        QProcessEnvironment simulated;
        simulated.insert("LD_PRELOAD",
                         qEnvironmentVariable("LD_PRELOAD") + ":" VORNIX_SIMHID_LIBRARY);
        simulated.insert("VORNIX_SIMHID_VID", pad().vendorId);
        simulated.insert("VORNIX_SIMHID_PID", pad().productId);
        simulated.insert("VORNIX_SIMHID_SERIAL", QString::fromUtf8("S\x1b[2J\x1b]0;X\x07"));
        simulated.insert("VORNIX_SIMHID_MANUFACTURER", manufacturer);
        simulated.insert("VORNIX_SIMHID_FLASH_SIZE", QString::number(kFlashSize));
        simulated.insert("VORNIX_SIMHID_PAGE_SIZE", "512");

        const Finished run = mode.terminal ? stationOnTerminal({"--count", "1"}, simulated, 60000)
                                           : station({"--count", "1"}, simulated, 60000);
        ASSERT_TRUE(run.exited) << run.out.toStdString() << run.err.toStdString();
        EXPECT_EQ(run.status, 0) << run.out.toStdString() << run.err.toStdString();
        const QString shown = run.out + run.err;
        EXPECT_TRUE(shown.contains(manufacturerShown)) << shown.toStdString();
        EXPECT_FALSE(shown.contains(QChar(0x07))) << shown.toStdString();
        EXPECT_FALSE(shown.contains(QChar(0x202E))) << shown.toStdString();
        QString withoutOwnEscapes = shown;
        withoutOwnEscapes.remove(QRegularExpression(QStringLiteral("\x1b\\[([0-9]+A|J)")));
        EXPECT_FALSE(withoutOwnEscapes.contains(QChar(0x1B))) << shown.toStdString();
        EXPECT_EQ(mode.terminal, shown.contains(QStringLiteral("\x1b[J"))) << "no table drawn";
    }
}

} // namespace
