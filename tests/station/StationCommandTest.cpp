// vornix-fwtool station as a process: what it refuses before it waits for
// devices (exit status 2 for a usage error, 1 for a file it cannot use, and
// a message that names the fault), one whole session on the bench's
// simulated bus with the simulated bootloader preloaded in front of the
// system's hidapi, read from its report, and such a session that loses its
// standard output or gets a signal in the middle of the write.

#include "StationBench.h"

#include "MissingTool.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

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
            QDeadlineTimer deadline(60000);
            while (readEnd >= 0 && !done() && !deadline.hasExpired()) {
                pollfd ready{readEnd, POLLIN, 0};
                if (::poll(&ready, 1, 100) <= 0)
                    continue;
                char bytes[1024];
                const ssize_t n = ::read(readEnd, bytes, sizeof bytes);
                if (n <= 0)
                    return;
                said.append(bytes, n);
            }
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

} // namespace
