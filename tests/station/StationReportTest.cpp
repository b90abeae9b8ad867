// The station's report: one JSON line per run, written out here by hand,
// with the reason's line break and quote escaped so the line stays one line;
// appending keeps what the file held and adds whole lines.

#include "station/StationReport.h"
#include "TempDir.h"
#include "station/StationRun.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTimeZone>

#include <gtest/gtest.h>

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

} // namespace
