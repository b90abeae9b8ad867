// The downloader against a scripted local HTTP server, its saved copies and
// its payload files.

#include "FirmwareTestFixtures.h"
#include "LogCapture.h"
#include "RecordingAlertPresenter.h"
#include "TestHttpServer.h"

#include "firmware/HttpTransfer.h"
#include "firmware/PayloadFile.h"
#include "firmware/SavedFirmwareCopy.h"
#include "firmware/VXFirmwareDownload.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTcpServer>
#include <QTest>
#include <QUuid>

#include <limits>

namespace {

const QByteArray kPath = "/Firmware/P1_1.1.fir";

QString savedCopy(const QString& product) {
    return SavedFirmwareCopy::path(product);
}

// Every file below `directory`, as paths relative to it.
QStringList filesBelow(const QString& directory) {
    QStringList files;
    QDirIterator it(directory, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(directory).relativeFilePath(it.next());
    return files;
}

class FirmwareDownloadTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.listen());
        QDir(SavedFirmwareCopy::directory()).removeRecursively();
    }

    // Runs one download and waits for its outcome.
    void download(VXFirmwareDownload& d) {
        d.start();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const QString s = d.dlstate();
                return s == "Firmware Downloaded" || s == "File corrupted" || s == "ConnecError";
            },
            15000))
            << "dlstate stuck at " << d.dlstate().toStdString();
    }

    const QByteArray payload = samplePayload();
    const QByteArray container = makeContainer(payload, "P1", "1.1", {2, 6, 2015});
    const QVariantMap info = {{"ProductName", "P1"}, {"Version", "1.1"}, {"Date", "2/6/2015"}};
    TestHttpServer server;
    RecordingAlertPresenter alerts;
    LogCapture log;
};

TEST_F(FirmwareDownloadTest, DownloadDecodesSavesAndReportsInOrder) {
    ScriptedResponse chunked = ScriptedResponse::ok(container);
    chunked.chunkSize = 100;
    chunked.chunkIntervalMs = 5;
    ScriptedResponse noLength = ScriptedResponse::ok(container);
    noLength.sendContentLength = false;
    const QByteArray redirectBody(300, 'r');
    const quint64 size = static_cast<quint64>(container.size());

    struct {
        const char* name;
        QByteArray requestPath;
        ScriptedResponse response;
        QStringList states;
        quint64 expectedBytes;
    } const cases[] = {
        {"whole body",
         kPath,
         ScriptedResponse::ok(container),
         {"Started", "Downloading", "Firmware Downloaded"},
         size},
        {"small chunks", kPath, chunked, {"Started", "Downloading", "Firmware Downloaded"}, size},
        {"no Content-Length",
         kPath,
         noLength,
         {"Started", "Downloading", "Firmware Downloaded"},
         std::numeric_limits<quint64>::max()},
        {"redirect with a body",
         "/old",
         ScriptedResponse::redirect(kPath, redirectBody),
         {"Started", "Downloading", "Downloading", "Firmware Downloaded"},
         size},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(SavedFirmwareCopy::directory()).removeRecursively();
        server.setResponse(kPath, ScriptedResponse::ok(container));
        server.setResponse(c.requestPath, c.response);
        VXFirmwareDownload d(server.url(QString::fromLatin1(c.requestPath)));
        NotificationRecorder recorder;
        recorder.observe(&d, {"dlstate", "expectedBytes", "receivedBytes", "firmwareFileURL",
                              "lastDownloadedFwInfo"});
        download(d);

        QStringList states;
        for (const QVariant& v : recorder.values("dlstate"))
            states << v.toString();
        EXPECT_EQ(states, c.states);
        EXPECT_EQ(d.expectedBytes(), c.expectedBytes);
        // Each "Downloading" comes right after its response's expectedBytes,
        // and the byte counts follow it.
        for (int i = 0; i < recorder.events.size(); ++i)
            if (recorder.events[i].second == QVariant(QStringLiteral("Downloading")))
                EXPECT_TRUE(i > 0 && recorder.events[i - 1].first == "expectedBytes");
        EXPECT_LT(recorder.indexOf("dlstate", "Downloading"),
                  recorder.indexOf("receivedBytes", QString::number(size)));
        EXPECT_EQ(recorder.values("receivedBytes").last().toULongLong(), size);
        EXPECT_LT(recorder.lastIndexOf("lastDownloadedFwInfo"),
                  recorder.indexOf("dlstate", "Firmware Downloaded"));

        EXPECT_EQ(d.receivedData().toByteArray(), container);
        EXPECT_EQ(d.lastDownloadedFwInfo().toMap(), info);
        EXPECT_EQ(readAll(d.firmwareFileURL().toLocalFile()), payload);
        EXPECT_EQ(readAll(savedCopy("P1")), container);
        EXPECT_TRUE(alerts.alerts.isEmpty());
    }
    // Small chunks give one receivedBytes notification each, growing.
    server.setResponse(kPath, chunked);
    VXFirmwareDownload d(server.url(QString::fromLatin1(kPath)));
    NotificationRecorder recorder;
    recorder.observe(&d, {"receivedBytes"});
    download(d);
    const QList<QVariant> counts = recorder.values("receivedBytes");
    EXPECT_GT(counts.size(), 3);
    for (int i = 1; i < counts.size(); ++i)
        EXPECT_GT(counts[i].toULongLong(), counts[i - 1].toULongLong());
}

TEST_F(FirmwareDownloadTest, ErrorPageEndsAsFileCorruptedWithoutSavedCopy) {
    VXFirmwareDownload d(server.url("/Firmware/P9_0.0.fir"));
    download(d);
    EXPECT_EQ(d.dlstate(), "File corrupted");
    EXPECT_TRUE(d.receivedData().toByteArray().contains("404 Not Found"));
    EXPECT_FALSE(d.lastDownloadedFwInfo().isValid());
    EXPECT_TRUE(filesBelow(QDir::homePath()).isEmpty());
    EXPECT_TRUE(log.contains("Corrupted file"));
    EXPECT_TRUE(alerts.alerts.isEmpty());
}

TEST_F(FirmwareDownloadTest, TransportFailuresEndAsConnecErrorWithAlert) {
    ScriptedResponse reset = ScriptedResponse::ok(container);
    reset.resetAfter = container.size() / 2;
    ScriptedResponse stalled = ScriptedResponse::ok(container);
    stalled.holdAfter = container.size() / 2;
    ScriptedResponse stalledBeforeBody = ScriptedResponse::ok(container);
    stalledBeforeBody.holdAfter = 0;
    ScriptedResponse tooBig =
        ScriptedResponse::ok(QByteArray(HttpTransfer::kMaxBodyBytes + 1, 'x'));

    struct {
        const char* name;
        ScriptedResponse response;
        bool refused;
    } const cases[] = {
        {"connection reset in the body", reset, false},
        {"server stalls in the body", stalled, false},
        {"server stalls after the headers", stalledBeforeBody, false},
        {"body over the size limit", tooBig, false},
        {"connection refused", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.alerts.clear();
        server.setResponse(kPath, c.response);
        QUrl url = server.url(QString::fromLatin1(kPath));
        if (c.refused) {
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            url.setPort(probe.serverPort());
        }
        VXFirmwareDownload d(url);
        d.setIdleTimeout(300);
        NotificationRecorder recorder;
        recorder.observe(&d, {"dlstate"});
        download(d);

        const QList<QVariant> states = recorder.values("dlstate");
        EXPECT_EQ(states.first().toString(), "Started");
        EXPECT_EQ(states.last().toString(), "ConnecError");
        EXPECT_FALSE(states.contains(QVariant(QStringLiteral("File corrupted"))));
        ASSERT_EQ(alerts.alerts.size(), 1);
        EXPECT_TRUE(log.contains("Error receiving response: " + alerts.alerts.first().text));
        EXPECT_FALSE(d.lastDownloadedFwInfo().isValid());
        EXPECT_TRUE(filesBelow(QDir::homePath()).isEmpty());
    }
}

TEST_F(FirmwareDownloadTest, StopAbandonsTheTransferAtTheNextChunk) {
    // Paced chunks keep the server sending when the client walks away.
    ScriptedResponse held = ScriptedResponse::ok(container);
    held.holdAfter = container.size() / 2;
    held.chunkSize = 100;
    held.chunkIntervalMs = 20;
    server.setResponse(kPath, held);
    VXFirmwareDownload d(server.url(QString::fromLatin1(kPath)));
    NotificationRecorder recorder;
    recorder.observe(&d, {"dlstate", "receivedBytes", "receivedData"});
    d.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.receivedBytes() > 0; }, 10000));
    const quint64 before = d.receivedBytes();

    d.stop();
    server.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !d.receivedData().isValid(); }, 10000));
    QTest::qWait(200);

    EXPECT_EQ(d.dlstate(), "Stopped");
    EXPECT_EQ(recorder.values("dlstate").last().toString(), "Stopped");
    EXPECT_EQ(d.receivedBytes(), before);
    EXPECT_EQ(recorder.values("receivedBytes").last().toULongLong(), before);
    EXPECT_FALSE(recorder.values("receivedData").last().isValid());
    EXPECT_FALSE(d.lastDownloadedFwInfo().isValid());
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.abandonedByClient() == 1; }, 5000));
    EXPECT_TRUE(alerts.alerts.isEmpty());
}

TEST_F(FirmwareDownloadTest, StopAfterTheLastChunkStillEndsWithTheOutcome) {
    server.setResponse(kPath, ScriptedResponse::ok(container));
    VXFirmwareDownload d(server.url(QString::fromLatin1(kPath)));
    NotificationRecorder recorder;
    recorder.observe(&d, {"dlstate"});
    PropertyObserver stopper([&](const QString&, QObject*, const QVariant& value) {
        if (value.toULongLong() == static_cast<quint64>(container.size()))
            d.stop();
    });
    stopper.observe(&d, "receivedBytes");
    download(d);
    QStringList states;
    for (const QVariant& v : recorder.values("dlstate"))
        states << v.toString();
    EXPECT_EQ(states, (QStringList{"Started", "Downloading", "Stopped", "Firmware Downloaded"}));
    EXPECT_EQ(readAll(savedCopy("P1")), container);
}

TEST_F(FirmwareDownloadTest, StopWithoutTransferOnlySetsStopped) {
    VXFirmwareDownload d;
    NotificationRecorder recorder;
    recorder.observe(&d, {"dlstate", "receivedData", "receivedBytes"});
    d.stop();
    ASSERT_EQ(recorder.events.size(), 1);
    EXPECT_EQ(recorder.events.first().second.toString(), "Stopped");
}

TEST_F(FirmwareDownloadTest, LaterDownloadOfAProductReplacesItsSavedCopy) {
    const QByteArray older = makeContainer(payload.left(200) + ":00000001FF\n", "P1", "1.0");
    server.setResponse("/Firmware/P1_1.0.fir", ScriptedResponse::ok(older));
    server.setResponse(kPath, ScriptedResponse::ok(container));

    VXFirmwareDownload d(server.url("/Firmware/P1_1.0.fir"));
    download(d);
    ASSERT_EQ(readAll(savedCopy("P1")), older);
    d.setFirmwareURL(server.url(QString::fromLatin1(kPath)));
    download(d);
    EXPECT_EQ(d.dlstate(), "Firmware Downloaded");
    EXPECT_EQ(filesBelow(QDir::homePath()), QStringList{".vornix-updater-files/P1-last.fir"});
    EXPECT_EQ(readAll(savedCopy("P1")), container);
}

TEST_F(FirmwareDownloadTest, CorruptedDownloadLeavesTheSavedCopyUntouched) {
    server.setResponse(kPath, ScriptedResponse::ok(container));
    QByteArray damaged = container;
    damaged[10] = char(damaged[10] ^ 0x01);
    server.setResponse("/Firmware/P1_1.2.fir", ScriptedResponse::ok(damaged));

    VXFirmwareDownload d(server.url(QString::fromLatin1(kPath)));
    download(d);
    ASSERT_EQ(readAll(savedCopy("P1")), container);
    d.setFirmwareURL(server.url("/Firmware/P1_1.2.fir"));
    download(d);
    EXPECT_EQ(d.dlstate(), "File corrupted");
    EXPECT_EQ(readAll(savedCopy("P1")), container);
    EXPECT_EQ(d.lastDownloadedFwInfo().toMap(), info);
}

TEST_F(FirmwareDownloadTest, SavedCopyReadsBackAsTheSameFirmware) {
    server.setResponse(kPath, ScriptedResponse::ok(container));
    VXFirmwareDownload d(server.url(QString::fromLatin1(kPath)));
    download(d);
    ASSERT_EQ(d.dlstate(), "Firmware Downloaded");
    const QUrl downloadedPayload = d.firmwareFileURL();

    VXFirmwareDownload reader(QUrl("http://unused.invalid/"));
    ASSERT_TRUE(reader.useEmbededFirmwareFile(savedCopy("P1")));
    EXPECT_EQ(reader.dlstate(), "EmFile decoded");
    EXPECT_EQ(reader.lastDownloadedFwInfo(), d.lastDownloadedFwInfo());
    EXPECT_EQ(readAll(reader.firmwareFileURL().toLocalFile()),
              readAll(downloadedPayload.toLocalFile()));
    EXPECT_EQ(readAll(reader.firmwareFileURL().toLocalFile()), payload);
}

TEST_F(FirmwareDownloadTest, UnsafeProductNamesAreNeverUsedAsFileNames) {
    const QString outside = QDir(QDir::homePath()).filePath("../evil-last.fir");
    for (const QString& name : {QString(""), QString("."), QString(".."), QString("a/b"),
                                QString("../../evil"), QString("../evil")}) {
        SCOPED_TRACE(name.toStdString());
        QDir(SavedFirmwareCopy::directory()).removeRecursively();
        server.setResponse(kPath, ScriptedResponse::ok(makeContainer(payload, name, "1.1")));
        VXFirmwareDownload d(server.url(QString::fromLatin1(kPath)));
        download(d);
        // The firmware itself is fine and can be flashed; only the copy is refused.
        EXPECT_EQ(d.dlstate(), "Firmware Downloaded");
        EXPECT_EQ(d.lastDownloadedFwInfo().toMap().value("ProductName").toString(), name);
        EXPECT_EQ(readAll(d.firmwareFileURL().toLocalFile()), payload);
        EXPECT_TRUE(filesBelow(QDir::homePath()).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(outside));
        EXPECT_TRUE(log.contains("Firmware copy not saved"));
    }
    EXPECT_FALSE(SavedFirmwareCopy::unsafeNameReason(QString("a") + QChar(0)).isEmpty());
    EXPECT_TRUE(SavedFirmwareCopy::unsafeNameReason("..x").isEmpty());
}

TEST_F(FirmwareDownloadTest, UnusableSaveDirectoryIsReportedButTheDownloadSucceeds) {
    ASSERT_TRUE(writeAll(SavedFirmwareCopy::directory(), "a file, not a directory"));
    server.setResponse(kPath, ScriptedResponse::ok(container));
    VXFirmwareDownload d(server.url(QString::fromLatin1(kPath)));
    download(d);
    EXPECT_EQ(d.dlstate(), "Firmware Downloaded");
    EXPECT_TRUE(log.contains("Failed creating firmware save directory : "));
    EXPECT_EQ(alerts.alerts.size(), 1);
    EXPECT_EQ(readAll(SavedFirmwareCopy::directory()), "a file, not a directory");
    QFile::remove(SavedFirmwareCopy::directory());
}

TEST_F(FirmwareDownloadTest, AddressThatCannotBeRequestedStaysStarted) {
    VXFirmwareDownload d(QUrl("not a url"));
    NotificationRecorder recorder;
    recorder.observe(&d, {"dlstate", "receivedData"});
    d.start();
    QTest::qWait(100);
    EXPECT_EQ(recorder.runs("dlstate"), QStringList{"Started"});
    EXPECT_FALSE(d.receivedData().isValid());
    EXPECT_TRUE(log.contains("Problem initializing connection to server"));
}

// decr and file decoding, the parts that touch Qt and the disk.
class FirmwareDecodeTest : public FirmwareDownloadTest {};

TEST_F(FirmwareDecodeTest, InfoIsReplacedBeforeThePayloadIsWritten) {
    VXFirmwareDownload d;
    const QString temp = QDir::tempPath();
    ASSERT_TRUE(d.decr(container, QUrl::fromLocalFile(temp + "/first-payload")));
    const QByteArray other = makeContainer(payload, "P2", "2.0", {1, 2, 2015});
    NotificationRecorder recorder;
    recorder.observe(&d, {"lastDownloadedFwInfo"});

    EXPECT_FALSE(d.decr(other, QUrl::fromLocalFile(temp + "/no-such-dir/payload")));
    EXPECT_EQ(recorder.values("lastDownloadedFwInfo").size(), 1);
    EXPECT_EQ(d.lastDownloadedFwInfo().toMap(),
              (QVariantMap{{"ProductName", "P2"}, {"Version", "2.0"}, {"Date", "1/2/2015"}}));
    EXPECT_TRUE(log.contains("Problem writing firmware to disk"));
}

TEST_F(FirmwareDecodeTest, ChecksumFailureLeavesInfoAndFileAlone) {
    VXFirmwareDownload d;
    const QString temp = QDir::tempPath();
    ASSERT_TRUE(d.decr(container, QUrl::fromLocalFile(temp + "/good-payload")));
    QByteArray damaged = makeContainer(payload, "P2", "2.0");
    damaged[damaged.size() - 20] = char(damaged[damaged.size() - 20] ^ 0x40); // in the version
    NotificationRecorder recorder;
    recorder.observe(&d, {"lastDownloadedFwInfo"});

    const QString target = temp + "/corrupt-payload";
    EXPECT_FALSE(d.decr(damaged, QUrl::fromLocalFile(target)));
    EXPECT_TRUE(recorder.events.isEmpty());
    EXPECT_EQ(d.lastDownloadedFwInfo().toMap(), info);
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_TRUE(log.contains(": Corrupted file"));
}

TEST_F(FirmwareDecodeTest, EachDecodeWritesAFreshPrivatePayloadFileAndDropsTheOldOne) {
    const QString file = QDir::tempPath() + "/P1.fir";
    ASSERT_TRUE(writeAll(file, container));
    VXFirmwareDownload d;
    ASSERT_TRUE(d.useEmbededFirmwareFile(file));
    const QString first = d.firmwareFileURL().toLocalFile();
    const QByteArray firstContent = readAll(first);
    ASSERT_TRUE(d.useEmbededFirmwareFile(file));
    const QString second = d.firmwareFileURL().toLocalFile();

    EXPECT_NE(first, second);
    EXPECT_EQ(firstContent, payload);
    EXPECT_FALSE(QFileInfo::exists(first)) << "a replaced payload file stays behind";
    const QFileInfo fi(second);
    EXPECT_EQ(fi.absolutePath(), PayloadFile::runDirectory());
    EXPECT_TRUE(fi.suffix().isEmpty());
    EXPECT_FALSE(QUuid::fromString(fi.fileName()).isNull()) << fi.fileName().toStdString();
    EXPECT_EQ(fi.permissions() &
                  (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions());
    EXPECT_EQ(readAll(second), payload);

    // A failed decode also gets, and names, a new location; nothing refers to
    // the previous payload any more.
    const QString damagedFile = QDir::tempPath() + "/damaged.fir";
    ASSERT_TRUE(writeAll(damagedFile, container.left(container.size() - 1) + "!"));
    EXPECT_FALSE(d.useEmbededFirmwareFile(damagedFile));
    EXPECT_EQ(d.dlstate(), "EmFile corrupted");
    EXPECT_NE(d.firmwareFileURL().toLocalFile(), second);
    EXPECT_FALSE(QFileInfo::exists(second));
}

TEST_F(FirmwareDecodeTest, PayloadIsNeverWrittenThroughASymbolicLink) {
    const QString target = QDir::tempPath() + "/link-target";
    const QString link = QDir::tempPath() + "/payload-link";
    ASSERT_TRUE(writeAll(target, "keep"));
    ASSERT_TRUE(QFile::link(target, link));
    VXFirmwareDownload d;
    EXPECT_FALSE(d.decr(container, QUrl::fromLocalFile(link)));
    EXPECT_EQ(readAll(target), "keep");
}

TEST_F(FirmwareDecodeTest, UnreadableOrOversizedFileChangesNothing) {
    // Larger than any download may be; sparse, so it takes no disk space.
    const QString oversized = QDir::tempPath() + "/oversized.fir";
    {
        QFile file(oversized);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) &&
                    file.resize(HttpTransfer::kMaxBodyBytes + 1));
    }
    const QString folder = QDir::tempPath() + "/folder.fir";
    ASSERT_TRUE(QDir().mkpath(folder));
    struct {
        const char* name;
        QString path;
        QString reason;
    } const cases[] = {
        {"missing", QDir::tempPath() + "/missing.fir", "No such file or directory"},
        {"a directory", folder, "Is a directory"},
        {"over the size limit", oversized, "larger than 67108864 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VXFirmwareDownload d(QUrl("http://unused.invalid/"));
        NotificationRecorder recorder;
        recorder.observe(&d, {"dlstate", "firmwareFileURL", "lastDownloadedFwInfo"});
        EXPECT_FALSE(d.useEmbededFirmwareFile(c.path));
        EXPECT_TRUE(recorder.events.isEmpty());
        EXPECT_EQ(d.dlstate(), "Initialized");
        EXPECT_TRUE(log.contains("Can't open embedded firmware file: " + c.path + ": " + c.reason))
            << qPrintable(log.lines().join('\n'));
    }
    QFile::remove(oversized);
}

} // namespace
