// The station's report: one JSON line per run, written out here by hand,
// with the reason's line break and quote escaped so the line stays one line;
// appending keeps what the file held and adds whole lines, also when the
// disk takes only part of one; a path that is no regular file is refused.

#include "station/StationReport.h"
#include "ChildPipe.h"
#include "FifoWatchdog.h"
#include "TempDir.h"
#include "station/StationRun.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

StationRun fixedRun() {
    StationRun run;
    run.number = 2;
    run.device.record.deviceName = QStringLiteral("Vornix Pad");
    run.device.record.busNumber = 1;
    run.device.record.devAddress = 3;
    run.device.portPath = QStringLiteral("1-1.2");
    run.device.sysPath = QStringLiteral("/sys/devices/usb1/1-1/1-1.2");
    run.device.hidrawNode = QStringLiteral("/dev/hidraw4");
    run.device.serialNumber = QStringLiteral("VX-0042");
    run.firmwareVersion = QStringLiteral("2.0");
    run.phase = StationRun::Phase::Ended;
    run.result = StationRun::Result::Failed;
    run.reason = QStringLiteral("Firmware update failed.\npage 7: hid_write: \"Device\" gone");
    // A local time: the report gives UTC.
    run.start = QDateTime(QDate(2026, 12, 13), QTime(16, 4, 5, 123), QTimeZone(3600));
    run.end = QDateTime(QDate(2026, 12, 13), QTime(15, 4, 9, 7), QTimeZone::utc());
    return run;
}

TEST(StationReport, LineOfARunIsOneFixedJsonLine) {
    EXPECT_EQ(
        StationReport::line(fixedRun()),
        QByteArray(R"({"product":"Vornix Pad","port":"1-1.2","bus":1,"address":3,)"
                   R"("serial":"VX-0042","version":"2.0",)"
                   R"("start":"2026-12-13T15:04:05.123Z","end":"2026-12-13T15:04:09.007Z",)"
                   R"("result":"failed",)"
                   R"("reason":"Firmware update failed.\npage 7: hid_write: \"Device\" gone"})"
                   "\n"));

    // A run without serial number, version and end (skipped at once) and a
    // success: empty texts, never missing keys.
    StationRun skipped = fixedRun();
    skipped.device.serialNumber.clear();
    skipped.firmwareVersion.clear();
    skipped.result = StationRun::Result::Skipped;
    skipped.reason = QStringLiteral("Another program is writing the device.");
    skipped.end = QDateTime();
    EXPECT_EQ(StationReport::line(skipped),
              QByteArray(R"({"product":"Vornix Pad","port":"1-1.2","bus":1,"address":3,)"
                         R"("serial":"","version":"",)"
                         R"("start":"2026-12-13T15:04:05.123Z","end":"",)"
                         R"("result":"skipped","reason":"Another program is writing the device."})"
                         "\n"));

    // Every control character and the backslash are escaped: the line stays
    // one line and gives the reason back whole.
    StationRun awkward = fixedRun();
    awkward.reason = QStringLiteral("a\r\nb\tc\x01d\\e \u00e9");
    const QByteArray awkwardLine = StationReport::line(awkward);
    EXPECT_EQ(awkwardLine.count('\n'), 1);
    EXPECT_TRUE(awkwardLine.endsWith('\n'));
    EXPECT_EQ(QJsonDocument::fromJson(awkwardLine).object().value("reason").toString(),
              awkward.reason);

    const struct {
        StationRun::Result result;
        const char* name;
    } results[] = {
        {StationRun::Result::Succeeded, "succeeded"},
        {StationRun::Result::WrittenNotStarted, "written-not-started"},
        {StationRun::Result::Failed, "failed"},
        {StationRun::Result::Skipped, "skipped"},
    };
    for (const auto& r : results) {
        StationRun run = fixedRun();
        run.result = r.result;
        const QJsonObject object = QJsonDocument::fromJson(StationReport::line(run)).object();
        EXPECT_EQ(object.value("result").toString(), r.name);
    }
}

TEST(StationReport, AppendKeepsTheFileAndAddsOneWholeLinePerRun) {
    vornix::testing::TempDir dir;
    const std::string earlier = "{\"product\":\"an earlier session\"}\n";
    const QString path = QString::fromStdString(dir.write("report.jsonl", earlier));

    StationRun first = fixedRun();
    StationRun second = fixedRun();
    second.number = 3;
    second.result = StationRun::Result::Succeeded;
    second.reason.clear();
    {
        StationReport report;
        ASSERT_TRUE(report.open(path)) << report.error().toStdString();
        EXPECT_TRUE(report.isOpen());
        ASSERT_TRUE(report.append(first)) << report.error().toStdString();
        ASSERT_TRUE(report.append(second)) << report.error().toStdString();
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_EQ(text, QByteArray::fromStdString(earlier) + StationReport::line(first) +
                        StationReport::line(second));
    const QList<QByteArray> lines = text.split('\n');
    ASSERT_EQ(lines.size(), 4); // three lines and the empty text after the last break
    EXPECT_TRUE(lines.last().isEmpty());
    EXPECT_EQ(QJsonDocument::fromJson(lines[1]).object().value("reason").toString(), first.reason);
}

TEST(StationReport, ReportThatCannotBeOpenedIsRefusedWithTheReason) {
    vornix::testing::TempDir dir;
    const QString missingDirectory = QString::fromStdString(dir.file("no such directory/r.jsonl"));
    StationReport report;
    EXPECT_FALSE(report.open(missingDirectory));
    EXPECT_FALSE(report.isOpen());
    EXPECT_TRUE(report.error().contains(missingDirectory)) << report.error().toStdString();
    EXPECT_FALSE(report.append(fixedRun())) << "appended to a report that is not open";

    // Created when missing.
    const QString fresh = QString::fromStdString(dir.file("fresh.jsonl"));
    StationReport created;
    ASSERT_TRUE(created.open(fresh));
    ASSERT_TRUE(created.append(fixedRun()));
    QFile written(fresh);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), StationReport::line(fixedRun()));
}

// A full disk, made here by a file size limit on a child process (a
// write beyond it is cut short, or fails with EFBIG once the file is at the
// limit): the append fails and says so, and the file ends where it ended
// before, so the next run's line starts a line of its own.
TEST(StationReport, LineTheDiskTookOnlyPartOfIsCutOff) {
    const std::string earlier = "{\"product\":\"an earlier session\"}\n";
    const StationRun lost = fixedRun();
    StationRun next = fixedRun();
    next.number = 3;
    next.result = StationRun::Result::Succeeded;
    next.reason.clear();

    const struct {
        const char* name;
        rlim_t room; // bytes the disk takes beyond the earlier line
    } cases[] = {
        {"part of the line goes in", 10},
        {"nothing goes in", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vornix::testing::TempDir dir;
        const QString path = QString::fromStdString(dir.write("report.jsonl", earlier));
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child's verdict, as text for the parent to check.
            ::close(fds[0]);
            std::string said;
            StationReport report;
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            const rlimit full = limit;
            limit.rlim_cur = earlier.size() + c.room;
            ::signal(SIGXFSZ, SIG_IGN);
            if (!report.open(path))
                said = "open failed: " + report.error().toStdString();
            else if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                said = "no file size limit";
            else if (report.append(lost))
                said = "the line was taken whole";
            else if (::setrlimit(RLIMIT_FSIZE, &full) != 0)
                said = "the limit stayed";
            else
                said = "error: " + report.error().toStdString() +
                       (report.append(next) ? "\nnext appended" : "\nnext failed");
            [[maybe_unused]] const ssize_t n = ::write(fds[1], said.data(), said.size());
            ::_exit(0);
        }
        ::close(fds[1]);
        const std::string said = vornix::testing::readToEnd(fds[0]);
        vornix::testing::waitForChild(child);
        ASSERT_EQ(said.rfind("error: ", 0), 0u) << said;
        EXPECT_NE(said.find("cannot write the report " + path.toStdString()), std::string::npos)
            << said;
        EXPECT_NE(said.find("next appended"), std::string::npos) << said;

        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        EXPECT_EQ(text.toStdString(), earlier + StationReport::line(next).toStdString());
        const QList<QByteArray> lines = text.split('\n');
        ASSERT_EQ(lines.size(), 3);
        for (int i = 0; i < 2; ++i) {
            QJsonParseError error{};
            QJsonDocument::fromJson(lines[i], &error);
            EXPECT_EQ(error.error, QJsonParseError::NoError) << lines[i].toStdString();
        }
    }
}

// The report's path is named on a command line and may sit in a directory
// others write: a link planted there must not turn the appends on the file
// it points to (a user's shell start-up file here), a FIFO must not hold the
// station before it starts, and a device is no record either. Each is
// refused at once, naming the path and what is there, and nothing behind it
// is touched.
TEST(StationReport, ReportThatIsNoRegularFileIsRefusedWithoutTouchingIt) {
    vornix::testing::TempDir dir;
    const std::string startupText = "export PATH=$HOME/bin:$PATH\n";
    const std::string startup = dir.write("bashrc", startupText);
    const std::string linkToFile = dir.file("to-a-file.jsonl");
    ASSERT_EQ(::symlink(startup.c_str(), linkToFile.c_str()), 0);
    const std::string notYetThere = dir.file("not-yet-there");
    const std::string linkToNothing = dir.file("to-nothing.jsonl");
    ASSERT_EQ(::symlink(notYetThere.c_str(), linkToNothing.c_str()), 0);
    const std::string fifo = dir.file("fifo.jsonl");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    const struct {
        const char* name;
        std::string path;
        const char* says;
    } cases[] = {
        {"a link to a file", linkToFile, "symbolic link"},
        {"a link to no file yet", linkToNothing, "symbolic link"},
        {"a FIFO", fifo, "named pipe"},
        {"a character device", "/dev/null", "character device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QString::fromStdString(c.path);
        StationReport report;
        bool opened;
        bool watchdogFired;
        {
            const vornix::testing::FifoWatchdog watchdog(
                fifo, std::chrono::seconds(20), vornix::testing::FifoWatchdog::OpenedFor::Writing);
            opened = report.open(path);
            watchdogFired = watchdog.fired();
        }
        EXPECT_FALSE(watchdogFired) << "open() waited for a reader of the FIFO";
        EXPECT_FALSE(opened);
        EXPECT_FALSE(report.isOpen());
        EXPECT_TRUE(report.error().contains(path)) << report.error().toStdString();
        EXPECT_TRUE(report.error().contains(c.says)) << report.error().toStdString();
    }

    QFile file(QString::fromStdString(startup));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray::fromStdString(startupText));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(notYetThere)))
        << "the link's target was created";
}

} // namespace
