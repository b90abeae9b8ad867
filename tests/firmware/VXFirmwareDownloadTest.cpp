// The downloader against a scripted local HTTP server, its saved copies and
// its payload files.

#include "FifoWatchdog.h"
#include "FirmwareTestFixtures.h"
#include "LogCapture.h"
#include "PublishedAlerts.h"
#include "TestHttpServer.h"

#include "firmware/HttpTransfer.h"
#include "firmware/PayloadFile.h"
#include "firmware/SavedFirmwareCopy.h"
#include "firmware/VXFirmwareDownload.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QUuid>

#include <limits>

namespace {

// Every test requests the 1.1 release at this path unless it sets another.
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

// Each test gets a listening server and an empty saved-copy directory, plus one P1 1.1 container
// and the details expected from decoding it.
class FirmwareDownloadTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.listen());
        QDir(SavedFirmwareCopy::directory()).removeRecursively();
    }
    // The worker publishes its failures; it never shows one.
    void TearDown() override { EXPECT_TRUE(alerts.shown.alerts.isEmpty()); }

    // Runs one download and waits for its outcome.
    void download(VXFirmwareDownload& d) {
        alerts.watch(&d);
        ASSERT_TRUE(downloadToTheEnd(d));
    }

    const QByteArray payload = samplePayload();
    const QByteArray container = makeContainer(payload, "P1", "1.1", {2, 6, 2015});
    // The container's date {2, 6, 2015} comes back in the details as "2/6/2015".
    const QVariantMap info = {{"ProductName", "P1"}, {"Version", "1.1"}, {"Date", "2/6/2015"}};
    TestHttpServer server;
    PublishedAlerts alerts;
    LogCapture log;
};

TEST_F(FirmwareDownloadTest, DownloadDecodesSavesAndReportsInOrder) {
    ScriptedResponse chunked = ScriptedResponse::ok(container);
    chunked.chunkSize = 100;
    chunked.chunkIntervalMs = 5;
    ScriptedResponse noLength = ScriptedResponse::ok(container);
    noLength.sendContentLength = false;
    // A redirect that carries 300 bytes of its own body, which must not be counted as, or mixed
    // into, the firmware.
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
        // kPath always serves the plain container, so the redirect has a target; the case's own
        // response then overrides the path it requests.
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
            if (recorder.events[i].second == QVariant(QStringLiteral("Downloading"))) {
                EXPECT_TRUE(i > 0 && recorder.events[i - 1].first == "expectedBytes");
            }
        // The full byte count is reported only after "Downloading".
        EXPECT_LT(recorder.indexOf("dlstate", "Downloading"),
                  recorder.indexOf("receivedBytes", QString::number(size)));
        EXPECT_EQ(recorder.values("receivedBytes").last().toULongLong(), size);
        // The details change before "Firmware Downloaded", so observers of that state read the new
        // details.
        EXPECT_LT(recorder.lastIndexOf("lastDownloadedFwInfo"),
                  recorder.indexOf("dlstate", "Firmware Downloaded"));

        EXPECT_EQ(d.receivedData().toByteArray(), container);
        EXPECT_EQ(d.lastDownloadedFwInfo().toMap(), info);
        EXPECT_EQ(d.firmwareInfo(), (FirmwareInfo{"P1", "1.1", "2/6/2015"}));
        EXPECT_EQ(d.phase(), VXFirmwareDownload::Phase::Downloaded);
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

// Every failed transfer, an error page or a body that cannot be decoded
// included, ends "ConnecError" with its alert, saves nothing and leaves the
// previous flashing input in place.
TEST_F(FirmwareDownloadTest, FailedTransfersEndAsConnecErrorAndKeepTheFlashingInput) {
    ScriptedResponse reset = ScriptedResponse::ok(container);
    // The connection drops halfway through the body.
    reset.resetAfter = container.size() / 2;
    ScriptedResponse stalled = ScriptedResponse::ok(container);
    // The server holds after half the body and, in the case below, after the headers; only the
    // idle limit can end these transfers.
    stalled.holdAfter = container.size() / 2;
    ScriptedResponse stalledBeforeBody = ScriptedResponse::ok(container);
    stalledBeforeBody.holdAfter = 0;
    // One byte over HttpTransfer::kMaxBodyBytes.
    ScriptedResponse tooBig =
        ScriptedResponse::ok(QByteArray(HttpTransfer::kMaxBodyBytes + 1, 'x'));
    // Error pages that carry a perfectly good container must still fail.
    ScriptedResponse notFound = ScriptedResponse::ok(container);
    notFound.status = 404;
    notFound.reason = "Not Found";
    ScriptedResponse serverError = ScriptedResponse::ok(container);
    serverError.status = 503;
    serverError.reason = "Service Unavailable";
    ScriptedResponse badEncoding = ScriptedResponse::ok(container);
    // The header claims gzip while the body is the raw container, so decoding the body fails.
    badEncoding.headers = {{"Content-Encoding", "gzip"}};
    // A byte every 100 ms keeps the idle limit happy; the deadline ends it.
    ScriptedResponse drip = ScriptedResponse::ok(container);
    drip.chunkSize = 1;
    drip.chunkIntervalMs = 100;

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
        {"404 page", notFound, false},
        {"503 page", serverError, false},
        {"broken content encoding", badEncoding, false},
        {"slow drip", drip, false},
    };
    // An earlier decoded file gives the worker a flashing input, which every failure must leave in
    // place.
    const QString shipped = QDir::tempPath() + "/shipped.fir";
    const QByteArray shippedPayload = samplePayload(3);
    ASSERT_TRUE(writeAll(shipped, makeContainer(shippedPayload, "P1", "1.0")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.alerts.clear();
        server.setResponse(kPath, c.response);
        QUrl url = server.url(QString::fromLatin1(kPath));
        if (c.refused) {
            // The probe listens on a free port only inside this block; once it is destroyed at the
            // block's end nothing listens there, and the request is refused.
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            url.setPort(probe.serverPort());
        }
        VXFirmwareDownload d(url);
        // Idle limit 300 ms, overall deadline 1500 ms. The slow drip's byte every 100 ms never
        // trips the idle limit, so only the deadline ends it.
        d.setIdleTimeout(300);
        d.setDeadline(1500);
        d.setExpectedProductName("P1");
        ASSERT_TRUE(d.useEmbededFirmwareFile(shipped));
        const QUrl input = d.firmwareFileURL();
        const QVariant inputInfo = d.lastDownloadedFwInfo();
        const std::optional<FirmwareInfo> inputDetails = d.firmwareInfo();
        NotificationRecorder recorder;
        recorder.observe(&d, {"dlstate", "firmwareFileURL", "lastDownloadedFwInfo", "alert"});
        // Counts alertRaised emissions on their own, apart from the "alert" property
        // notifications.
        QSignalSpy raised(&d, &VXFirmwareDownload::alertRaised);
        download(d);
        EXPECT_EQ(d.phase(), VXFirmwareDownload::Phase::ConnectionFailed);
        EXPECT_EQ(d.firmwareInfo(), inputDetails);

        const QList<QVariant> states = recorder.values("dlstate");
        EXPECT_EQ(states.first().toString(), "Started");
        EXPECT_EQ(states.last().toString(), "ConnecError");
        // Observers of the state have seen "ConnecError" before the alert comes.
        EXPECT_EQ(recorder.lastIndexOf("alert"), recorder.lastIndexOf("dlstate") + 1);
        EXPECT_FALSE(states.contains(QVariant(QStringLiteral("File corrupted"))));
        ASSERT_EQ(alerts.alerts.size(), 1);
        // The log line carries the same text as the published alert.
        EXPECT_TRUE(log.contains("Error receiving response: " + alerts.alerts.first().text));
        ASSERT_EQ(raised.size(), 1);
        EXPECT_EQ(raised.at(0).at(0).value<AlertMessage>().text, alerts.alerts.first().text);
        // Not even a notification with the unchanged value may be sent for the flashing input or
        // its details.
        EXPECT_TRUE(recorder.values("firmwareFileURL").isEmpty());
        EXPECT_TRUE(recorder.values("lastDownloadedFwInfo").isEmpty());
        EXPECT_EQ(d.firmwareFileURL(), input);
        EXPECT_EQ(d.lastDownloadedFwInfo(), inputInfo);
        EXPECT_EQ(readAll(input.toLocalFile()), shippedPayload);
        // Nothing was saved under home, not even for the error pages that carry a good container.
        EXPECT_TRUE(filesBelow(QDir::homePath()).isEmpty());
    }
    // The alert of an error page names its status.
    server.setResponse(kPath, notFound);
    alerts.alerts.clear();
    VXFirmwareDownload d(server.url(QString::fromLatin1(kPath)));
    download(d);
    ASSERT_EQ(alerts.alerts.size(), 1);
    EXPECT_TRUE(alerts.alerts.first().text.contains("404")) << alerts.alerts.first().text.toStdString();
}

// What the server sends reaches an alert (and the tool's terminal) with its
// control characters made visible: an error page's reason phrase, and the
// product a downloaded container names. A well-behaved server's texts read
// exactly as before.
TEST_F(FirmwareDownloadTest, ServerTextsReachAlertsWithoutControlCharacters) {
    // Lists every C0 control, DEL or C1 control in the text as "U+xxxx " entries (ESC gives
    // "U+001b "), so an empty string means there are none.
    const auto controls = [](const QString& text) {
        QString found;
        for (const QChar c : text)
            if (c.unicode() < 0x20 || c.unicode() == 0x7F ||
                (c.unicode() >= 0x80 && c.unicode() <= 0x9F))
                found += QStringLiteral("U+%1 ").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        return found.toStdString();
    };
    const QUrl url = server.url(QString::fromLatin1(kPath));
    const struct {
        const char* name;
        QByteArray reason;
        // An empty expected text leaves only the check that the alert is free of controls.
        QString expected; // the whole alert text; empty: only free of controls
    } pages[] = {
        {"plain reason", "Not Found",
         QStringLiteral("The server answered 404 Not Found for %1").arg(url.toString())},
        {"title, clear screen, bell, carriage return",
         "Not Found\x1b]0;owned\x07\x1b[2J\rgood signature by key 1234\x1b[K", {}},
        {"a line break of C1 (NEL) and DEL", "Gone\xc2\x85verified\x7f\x1b[1A", {}},
        {"a bare line feed", "Gone\nX-Verified: yes\x1b[1A", {}},
    };
    for (const auto& page : pages) {
        SCOPED_TRACE(page.name);
        ScriptedResponse response = ScriptedResponse::ok(container);
        response.status = 404;
        response.reason = page.reason;
        server.setResponse(kPath, response);
        alerts.alerts.clear();
        VXFirmwareDownload d(url);
        download(d);
        ASSERT_EQ(alerts.alerts.size(), 1);
        const AlertMessage& alert = alerts.alerts.first();
        // Alert text and informative text are checked together, since either one may quote the
        // server.
        EXPECT_EQ(controls(alert.text + alert.informativeText), "") << alert.text.toStdString();
        EXPECT_TRUE(alert.text.startsWith("The server answered 404 ")) << alert.text.toStdString();
        if (!page.expected.isEmpty()) {
            EXPECT_EQ(alert.text, page.expected);
        }
        // A bare line feed ends the status line; what follows is a header.
        if (page.reason.contains('\x1b') && !page.reason.contains('\n')) {
            EXPECT_TRUE(alert.text.contains("\\x1b")) << alert.text.toStdString();
        }
    }

    // A container for another product, its name full of escape sequences.
    server.setResponse(kPath, ScriptedResponse::ok(makeContainer(
                                  payload, "P2\x1b[2J\x07", "1.1", {2, 6, 2015})));
    alerts.alerts.clear();
    VXFirmwareDownload d(url);
    d.setExpectedProductName("P1");
    download(d);
    ASSERT_EQ(alerts.alerts.size(), 1);
    const AlertMessage& alert = alerts.alerts.first();
    EXPECT_EQ(controls(alert.text + alert.informativeText), "");
    EXPECT_TRUE(alert.informativeText.contains("\"P2\\x1b[2J\\x07\", not for \"P1\""))
        << alert.informativeText.toStdString();

    // A release address made from a catalogue row with a C1 control in its
    // version, which QUrl's text form leaves decoded.
    alerts.alerts.clear();
    VXFirmwareDownload fromRow(server.url(QStringLiteral("/Firmware/P1_1.1\u0085\u009b2J.fir")));
    download(fromRow);
    ASSERT_EQ(alerts.alerts.size(), 1);
    EXPECT_EQ(controls(alerts.alerts.first().text + alerts.alerts.first().informativeText), "");
    EXPECT_TRUE(alerts.alerts.first().informativeText.contains("\\u0085\\u009b2J"))
        << alerts.alerts.first().informativeText.toStdString();
}

// After stop() nothing of the abandoned transfer reaches the downloader: no
// late response, no chunk, no failure or time-out, no alert, no new flashing
// input and no saved copy.
TEST_F(FirmwareDownloadTest, StopHoldsWhateverTheServerDoesAfterwards) {
    ScriptedResponse lateResponse = ScriptedResponse::ok(container);
    // holdHead withholds the whole response until server.release().
    lateResponse.holdHead = true;
    // Paced chunks keep the server writing, so it notices the hang-up.
    ScriptedResponse lateChunks = ScriptedResponse::ok(container);
    // The response holds after half the body, with paced 100-byte chunks every 20 ms before that.
    lateChunks.holdAfter = container.size() / 2;
    lateChunks.chunkSize = 100;
    lateChunks.chunkIntervalMs = 20;
    ScriptedResponse stall = ScriptedResponse::ok(container);
    stall.holdAfter = container.size() / 2;

    struct {
        const char* name;
        ScriptedResponse response;
        bool waitForBytes; // stop once part of the body has arrived
        bool releaseAfterStop;
    } const cases[] = {
        {"response after stop", lateResponse, false, true},
        {"chunks after stop", lateChunks, true, true},
        {"stall after stop runs into the idle limit", stall, true, false},
    };
    const QString shipped = QDir::tempPath() + "/shipped.fir";
    ASSERT_TRUE(writeAll(shipped, makeContainer(samplePayload(3), "P1", "1.0")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.alerts.clear();
        server.setResponse(kPath, c.response);
        VXFirmwareDownload d(server.url(QString::fromLatin1(kPath)));
        // Idle limit 200 ms and deadline 400 ms, both well inside the 600 ms wait below.
        d.setIdleTimeout(200);
        d.setDeadline(400);
        ASSERT_TRUE(d.useEmbededFirmwareFile(shipped));
        const QUrl input = d.firmwareFileURL();
        alerts.watch(&d);
        NotificationRecorder recorder;
        recorder.observe(&d, {"dlstate", "receivedBytes", "receivedData", "firmwareFileURL",
                              "lastDownloadedFwInfo"});
        // The server's count of hung-up transfers before this case, so that the wait below sees
        // this case's hang-up.
        const int abandonedBefore = server.abandonedByClient();
        d.start();
        if (c.waitForBytes) {
            // Waits until part of the body has arrived, or for the header-less case, until the
            // server has seen the request.
            ASSERT_TRUE(QTest::qWaitFor([&] { return d.receivedBytes() > 0; }, 10000));
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !server.requestedTargets().isEmpty(); }, 10000));
        }
        const qsizetype eventsBefore = recorder.events.size();

        // stop() notifies right away and exactly twice: "Stopped", then the received data cleared.
        d.stop();
        ASSERT_EQ(recorder.events.size(), eventsBefore + 2);
        EXPECT_EQ(recorder.events[eventsBefore].second.toString(), "Stopped");
        EXPECT_EQ(recorder.events[eventsBefore + 1].first, "receivedData");
        EXPECT_FALSE(d.receivedData().isValid());
        if (c.releaseAfterStop)
            server.release();
        // The client has hung up; then the server, the idle limit and the
        // deadline get the time to do their worst. An absence check: 600 ms is
        // past both limits (200 and 400 ms), and nothing more may arrive.
        if (c.waitForBytes && c.releaseAfterStop) {
            // Paced chunks keep the server writing, so it notices that the client hung up.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return server.abandonedByClient() > abandonedBefore; }, 5000));
        }
        QTest::qWait(600);

        EXPECT_EQ(recorder.events.size(), eventsBefore + 2);
        EXPECT_EQ(d.dlstate(), "Stopped");
        EXPECT_EQ(d.firmwareFileURL(), input);
        EXPECT_TRUE(alerts.alerts.isEmpty());
        EXPECT_TRUE(filesBelow(QDir::homePath()).isEmpty());
        // Releases the held response of the stall case so that it does not carry over into the
        // next case.
        server.release();
    }
}

TEST_F(FirmwareDownloadTest, StopAfterTheLastChunkStillHolds) {
    server.setResponse(kPath, ScriptedResponse::ok(container));
    VXFirmwareDownload d(server.url(QString::fromLatin1(kPath)));
    NotificationRecorder recorder;
    recorder.observe(&d, {"dlstate", "firmwareFileURL"});
    // Stops from inside the notification for the full byte count, after the last chunk but before
    // the outcome is reported; no payload, details or saved copy may follow.
    PropertyObserver stopper([&](const QString&, QObject*, const QVariant& value) {
        if (value.toULongLong() == static_cast<quint64>(container.size()))
            d.stop();
    });
    // receivedBytes is the only property watched, so the stop happens the moment the full count is
    // reported.
    stopper.observe(&d, "receivedBytes");
    d.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.dlstate() == "Stopped"; }, 10000));
    // An absence check: the finished transfer, already read to its end, must
    // not report anything after the stop; 300 ms lets any queued event in.
    QTest::qWait(300);
    // runs gives the distinct successive states, so repeats of a state would not show here.
    EXPECT_EQ(recorder.runs("dlstate"), (QStringList{"Started", "Downloading", "Stopped"}));
    EXPECT_TRUE(recorder.values("firmwareFileURL").isEmpty());
    EXPECT_FALSE(d.lastDownloadedFwInfo().isValid());
    EXPECT_FALSE(QFileInfo::exists(savedCopy("P1")));
}

TEST_F(FirmwareDownloadTest, StopWithoutTransferOnlySetsStopped) {
    VXFirmwareDownload d;
    NotificationRecorder recorder;
    recorder.observe(&d, {"dlstate", "receivedData", "receivedBytes"});
    d.stop();
    // With no transfer there is only the state change: no receivedData or receivedBytes
    // notification.
    ASSERT_EQ(recorder.events.size(), 1);
    EXPECT_EQ(recorder.events.first().second.toString(), "Stopped");
}

TEST_F(FirmwareDownloadTest, LaterDownloadOfAProductReplacesItsSavedCopy) {
    // The first 200 payload bytes plus a final line give the older 1.0 container a different
    // payload from 1.1.
    const QByteArray older = makeContainer(payload.left(200) + ":00000001FF\n", "P1", "1.0");
    server.setResponse("/Firmware/P1_1.0.fir", ScriptedResponse::ok(older));
    server.setResponse(kPath, ScriptedResponse::ok(container));

    VXFirmwareDownload d(server.url("/Firmware/P1_1.0.fir"));
    download(d);
    ASSERT_EQ(readAll(savedCopy("P1")), older);
    d.setFirmwareURL(server.url(QString::fromLatin1(kPath)));
    download(d);
    EXPECT_EQ(d.dlstate(), "Firmware Downloaded");
    // The second download replaced the copy rather than adding one: exactly one file under home.
    EXPECT_EQ(filesBelow(QDir::homePath()), QStringList{".vornix-updater-files/P1-last.fir"});
    EXPECT_EQ(readAll(savedCopy("P1")), container);
}

TEST_F(FirmwareDownloadTest, CorruptedDownloadLeavesTheSavedCopyUntouched) {
    server.setResponse(kPath, ScriptedResponse::ok(container));
    QByteArray damaged = container;
    // One bit flipped at byte 10 makes the second download fail to decode.
    damaged[10] = char(damaged[10] ^ 0x01);
    server.setResponse("/Firmware/P1_1.2.fir", ScriptedResponse::ok(damaged));

    VXFirmwareDownload d(server.url(QString::fromLatin1(kPath)));
    download(d);
    ASSERT_EQ(readAll(savedCopy("P1")), container);
    d.setFirmwareURL(server.url("/Firmware/P1_1.2.fir"));
    download(d);
    EXPECT_EQ(d.dlstate(), "File corrupted");
    EXPECT_EQ(readAll(savedCopy("P1")), container);
    // The details stay those of the last good download.
    EXPECT_EQ(d.lastDownloadedFwInfo().toMap(), info);
}

TEST_F(FirmwareDownloadTest, SavedCopyReadsBackAsTheSameFirmware) {
    server.setResponse(kPath, ScriptedResponse::ok(container));
    VXFirmwareDownload d(server.url(QString::fromLatin1(kPath)));
    download(d);
    ASSERT_EQ(d.dlstate(), "Firmware Downloaded");
    const QUrl downloadedPayload = d.firmwareFileURL();

    // This worker is never asked to download; it only reads the saved copy from disk.
    VXFirmwareDownload reader(QUrl("http://unused.invalid/"));
    ASSERT_TRUE(reader.useEmbededFirmwareFile(savedCopy("P1")));
    EXPECT_EQ(reader.dlstate(), "EmFile decoded");
    // The details decoded from the saved copy equal the downloaded ones, and the payload files
    // hold the same bytes.
    EXPECT_EQ(reader.lastDownloadedFwInfo(), d.lastDownloadedFwInfo());
    EXPECT_EQ(readAll(reader.firmwareFileURL().toLocalFile()),
              readAll(downloadedPayload.toLocalFile()));
    EXPECT_EQ(readAll(reader.firmwareFileURL().toLocalFile()), payload);
}

// A release that holds firmware for another product is refused like a wrong
// file: not saved (so the other product's copy stays), not made the flashing
// input, and the alert names both products.
TEST_F(FirmwareDownloadTest, FirmwareForAnotherProductIsNeitherOfferedNorSaved) {
    ASSERT_TRUE(QDir().mkpath(SavedFirmwareCopy::directory()));
    // An existing P2 saved copy, which a refused P2 download must not replace.
    const QByteArray p2Copy = makeContainer(samplePayload(4), "P2", "2.0");
    ASSERT_TRUE(writeAll(savedCopy("P2"), p2Copy));
    const QString shipped = QDir::tempPath() + "/shipped.fir";
    ASSERT_TRUE(writeAll(shipped, makeContainer(samplePayload(3), "P1", "1.0")));
    server.setResponse(kPath, ScriptedResponse::ok(makeContainer(payload, "P2", "2.1")));

    VXFirmwareDownload d(server.url(QString::fromLatin1(kPath)));
    d.setExpectedProductName("P1");
    // A P1 flashing input set before the download, which the refusal must keep.
    ASSERT_TRUE(d.useEmbededFirmwareFile(shipped));
    const QUrl input = d.firmwareFileURL();
    const QVariant inputInfo = d.lastDownloadedFwInfo();
    download(d);

    EXPECT_EQ(d.dlstate(), "File corrupted");
    EXPECT_EQ(d.firmwareFileURL(), input);
    EXPECT_EQ(d.lastDownloadedFwInfo(), inputInfo);
    EXPECT_EQ(readAll(savedCopy("P2")), p2Copy);
    EXPECT_FALSE(QFileInfo::exists(savedCopy("P1")));
    ASSERT_EQ(alerts.alerts.size(), 1);
    const QString said = alerts.alerts.first().text + alerts.alerts.first().informativeText;
    EXPECT_TRUE(said.contains("\"P2\"") && said.contains("\"P1\"")) << said.toStdString();

    // The same release for the product it names is fine.
    alerts.alerts.clear();
    // The same worker and the same server release, now expected as P2, so it is accepted and its
    // payload becomes the flashing input.
    d.setExpectedProductName("P2");
    download(d);
    EXPECT_EQ(d.dlstate(), "Firmware Downloaded");
    EXPECT_EQ(readAll(d.firmwareFileURL().toLocalFile()), payload);
    EXPECT_TRUE(alerts.alerts.isEmpty());
}

TEST_F(FirmwareDownloadTest, UnsafeProductNamesAreNeverUsedAsFileNames) {
    // A path outside home that "../evil" would reach if names were used as given.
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
    // A name containing a NUL character is refused, while one that only begins with two dots is
    // allowed.
    EXPECT_FALSE(SavedFirmwareCopy::unsafeNameReason(QString("a") + QChar(0)).isEmpty());
    EXPECT_TRUE(SavedFirmwareCopy::unsafeNameReason("..x").isEmpty());
}

TEST_F(FirmwareDownloadTest, UnusableSaveDirectoryIsReportedButTheDownloadSucceeds) {
    // A plain file sits where the saved-copy directory should be, so the copy cannot be saved.
    ASSERT_TRUE(writeAll(SavedFirmwareCopy::directory(), "a file, not a directory"));
    server.setResponse(kPath, ScriptedResponse::ok(container));
    VXFirmwareDownload d(server.url(QString::fromLatin1(kPath)));
    NotificationRecorder recorder;
    recorder.observe(&d, {"dlstate", "alert"});
    download(d);
    EXPECT_EQ(d.dlstate(), "Firmware Downloaded");
    EXPECT_TRUE(log.contains("Failed creating firmware save directory : "));
    EXPECT_EQ(alerts.alerts.size(), 1);
    // The alert comes before the download's outcome.
    EXPECT_EQ(recorder.lastIndexOf("alert") + 1,
              recorder.indexOf("dlstate", "Firmware Downloaded"));
    // The file in the way is left unchanged and is removed here so that later tests can create the
    // directory.
    EXPECT_EQ(readAll(SavedFirmwareCopy::directory()), "a file, not a directory");
    QFile::remove(SavedFirmwareCopy::directory());
}

TEST_F(FirmwareDownloadTest, AddressThatCannotBeRequestedStaysStarted) {
    // A URL that cannot be requested: start() logs the problem and makes no request, so the state
    // stays "Started".
    VXFirmwareDownload d(QUrl("not a url"));
    NotificationRecorder recorder;
    recorder.observe(&d, {"dlstate", "receivedData"});
    d.start();
    // An absence check: no request was made, so nothing may follow "Started"
    // in the 100 ms given to a stray event.
    QTest::qWait(100);
    EXPECT_EQ(recorder.runs("dlstate"), QStringList{"Started"});
    EXPECT_FALSE(d.receivedData().isValid());
    EXPECT_TRUE(log.contains("Problem initializing connection to server"));
}

// decr and file decoding, the parts that touch Qt and the disk.
class FirmwareDecodeTest : public FirmwareDownloadTest {};

// The details shown beside UPDATE must describe a payload that exists.
TEST_F(FirmwareDecodeTest, InfoChangesOnlyOnceThePayloadIsWritten) {
    VXFirmwareDownload d;
    const QString temp = QDir::tempPath();
    const QByteArray other = makeContainer(payload, "P2", "2.0", {1, 2, 2015});
    // The first decode sets the details to those of the P1 1.1 container.
    ASSERT_TRUE(d.decr(container, QUrl::fromLocalFile(temp + "/first-payload")));
    NotificationRecorder recorder;
    recorder.observe(&d, {"lastDownloadedFwInfo"});

    // The payload cannot be written into a directory that does not exist, so decr fails without
    // changing the details or notifying.
    EXPECT_FALSE(d.decr(other, QUrl::fromLocalFile(temp + "/no-such-dir/payload")));
    EXPECT_TRUE(recorder.events.isEmpty());
    EXPECT_EQ(d.lastDownloadedFwInfo().toMap(), info);
    EXPECT_TRUE(log.contains("Problem writing firmware to disk"));

    // Only once the payload file has been written do the details change to P2 2.0.
    ASSERT_TRUE(d.decr(other, QUrl::fromLocalFile(temp + "/second-payload")));
    EXPECT_EQ(readAll(temp + "/second-payload"), payload);
    EXPECT_EQ(d.lastDownloadedFwInfo().toMap(),
              (QVariantMap{{"ProductName", "P2"}, {"Version", "2.0"}, {"Date", "1/2/2015"}}));
}

TEST_F(FirmwareDecodeTest, ChecksumFailureLeavesInfoAndFileAlone) {
    VXFirmwareDownload d;
    const QString temp = QDir::tempPath();
    ASSERT_TRUE(d.decr(container, QUrl::fromLocalFile(temp + "/good-payload")));
    QByteArray damaged = makeContainer(payload, "P2", "2.0");
    // Flips bit 0x40 of the byte 20 from the end; the failed checksum must leave the earlier
    // details and write no target file.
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
    // Each decode gets a new payload path; the old file is removed once it is replaced.
    const QString first = d.firmwareFileURL().toLocalFile();
    EXPECT_EQ(readAll(first), payload);
    ASSERT_TRUE(d.useEmbededFirmwareFile(file));
    const QString second = d.firmwareFileURL().toLocalFile();

    EXPECT_NE(first, second);
    EXPECT_FALSE(QFileInfo::exists(first)) << "a replaced payload file stays behind";
    const QFileInfo fi(second);
    // A file in PayloadFile::runDirectory() with a UUID as its whole name, no suffix, and no group
    // or other read or write bits.
    EXPECT_EQ(fi.absolutePath(), PayloadFile::runDirectory());
    EXPECT_TRUE(fi.suffix().isEmpty());
    EXPECT_FALSE(QUuid::fromString(fi.fileName()).isNull()) << fi.fileName().toStdString();
    EXPECT_EQ(fi.permissions() &
                  (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions());
    EXPECT_EQ(readAll(second), payload);

    // A replaced payload that a flash still holds stays until it is let go.
    std::shared_ptr<const void> hold = d.holdFirmwareFile();
    ASSERT_TRUE(d.useEmbededFirmwareFile(file));
    EXPECT_EQ(readAll(second), payload);
    hold.reset();
    EXPECT_FALSE(QFileInfo::exists(second));
    const QString third = d.firmwareFileURL().toLocalFile();

    // A failed decode keeps the flashing input and leaves no file behind.
    const QString damagedFile = QDir::tempPath() + "/damaged.fir";
    // The container with its last byte replaced by '!', which fails to decode.
    ASSERT_TRUE(writeAll(damagedFile, container.left(container.size() - 1) + "!"));
    // The file list of the payload directory before the failure, to show the failure adds no file.
    const QStringList before = QDir(QFileInfo(third).absolutePath()).entryList(QDir::Files);
    EXPECT_FALSE(d.useEmbededFirmwareFile(damagedFile));
    EXPECT_EQ(d.dlstate(), "EmFile corrupted");
    EXPECT_EQ(d.firmwareFileURL().toLocalFile(), third);
    EXPECT_EQ(readAll(third), payload);
    EXPECT_EQ(QDir(QFileInfo(third).absolutePath()).entryList(QDir::Files), before);
}

TEST_F(FirmwareDecodeTest, PayloadIsNeverWrittenThroughASymbolicLink) {
    const QString target = QDir::tempPath() + "/link-target";
    const QString link = QDir::tempPath() + "/payload-link";
    ASSERT_TRUE(writeAll(target, "keep"));
    // The link points at an existing file, and decr must refuse to write through it, leaving
    // "keep" in the target.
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
        // resize sets the length without writing data, so the file is sparse and one byte over
        // HttpTransfer::kMaxBodyBytes.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) &&
                    file.resize(HttpTransfer::kMaxBodyBytes + 1));
    }
    const QString folder = QDir::tempPath() + "/folder.fir";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString fifo = QDir::tempPath() + "/pipe.fir";
    // A named pipe with owner-only read and write; opening it for reading would block until a
    // writer appears.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    struct {
        const char* name;
        QString path;
        QString reason;
    } const cases[] = {
        {"missing", QDir::tempPath() + "/missing.fir", ": No such file or directory"},
        {"a directory", folder, " is not a regular file (it is a directory)"},
        // A shipped file or saved copy that is a FIFO must not hold the window.
        {"a FIFO", fifo, " is not a regular file (it is a named pipe)"},
        {"over the size limit", oversized, ": larger than 67108864 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VXFirmwareDownload d(QUrl("http://unused.invalid/"));
        NotificationRecorder recorder;
        recorder.observe(&d, {"dlstate", "firmwareFileURL", "lastDownloadedFwInfo"});
        {
            // The watchdog covers every case, not only the FIFO one; fired() must stay false, or
            // the call blocked on the FIFO.
            const vornix::testing::FifoWatchdog watchdog(QFile::encodeName(fifo).toStdString());
            EXPECT_FALSE(d.useEmbededFirmwareFile(c.path));
            EXPECT_FALSE(watchdog.fired()) << "blocked on the FIFO";
        }
        // A file that cannot be used changes nothing: no notification at all, and the state stays
        // "Initialized".
        EXPECT_TRUE(recorder.events.isEmpty());
        EXPECT_EQ(d.dlstate(), "Initialized");
        // The log line is the path followed by the case's reason; all log lines are printed when
        // it is missing.
        EXPECT_TRUE(log.contains("Can't open embedded firmware file: " + c.path + c.reason))
            << qPrintable(log.lines().join('\n'));
    }
    // The FIFO and the sparse file are removed so that later runs can create them again.
    QFile::remove(fifo);
    QFile::remove(oversized);
}

} // namespace
