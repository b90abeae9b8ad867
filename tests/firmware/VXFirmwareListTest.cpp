// The catalogue worker against a scripted local HTTP server.

#include "FirmwareTestFixtures.h"
#include "LogCapture.h"
#include "PublishedAlerts.h"
#include "TestHttpServer.h"

#include "firmware/HttpTransfer.h"
#include "firmware/VXFirmwareList.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

namespace {

const QByteArray kCataloguePath = "/Firmware/FirmwareLists.txt";

// Reads the fixture file on every call, so each case gets the same bytes, and its size is what the
// final log check expects to be reported.
QByteArray catalogue() {
    return readAll(QStringLiteral(VORNIX_TEST_DATA_DIR "/FirmwareLists.txt"));
}

// The rows expected whenever the product is "P1": the fixture's P1 lines, each split into product,
// version and date.
const QVariantList kP1Rows = {QStringList{"P1", "1.0", "2015/01/20"},
                              QStringList{"P1", "1.1", "2015/06/02"}};

// A local port nothing listens on.
QUrl refusedUrl() {
    // Port 0 lets the system pick a free port; closing the probe frees it again, so a connection
    // to it is refused.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1/Firmware/FirmwareLists.txt").arg(port));
}

class FirmwareListTest : public testing::Test {
protected:
    // Each test needs the scripted server, so a failed listen stops the test before any fetch.
    void SetUp() override { ASSERT_TRUE(server.listen()); }
    // The worker publishes its failures; it never shows one.
    void TearDown() override { EXPECT_TRUE(alerts.shown.alerts.isEmpty()); }

    // Runs one fetch and waits for its last state.
    void fetch(VXFirmwareList& list) {
        // Watching starts before the fetch so that every alert the fetch publishes is collected.
        alerts.watch(&list);
        ASSERT_TRUE(fetchToTheEnd(list));
    }

    TestHttpServer server;
    PublishedAlerts alerts;
    LogCapture log;
};

// Before any fetch the two properties are invalid, not empty lists; that is how a fresh object
// differs from a fetch that selected no rows.
TEST_F(FirmwareListTest, FreshObjectHasNoListAndNoProduct) {
    VXFirmwareList list(server.url("/x"));
    EXPECT_EQ(list.state(), "Initialized");
    EXPECT_FALSE(PropertyObserver::observedValue(&list, "productFirmwareList").isValid());
    EXPECT_FALSE(PropertyObserver::observedValue(&list, "productName").isValid());
}

// One way of delivering the catalogue: the path asked for, the scripted reply, the expected state
// runs and the rows that must be published.
struct DeliveryCase {
    const char* name;
    QByteArray requestPath;
    ScriptedResponse response;
    QStringList stateRuns;
    QVariantList rows;
};

TEST_F(FirmwareListTest, SelectsTheProductsRowsHoweverTheBodyArrives) {
    ScriptedResponse chunked = ScriptedResponse::ok(catalogue());
    // With 7-byte chunks 5 ms apart, the body arrives over many reads.
    chunked.chunkSize = 7;
    chunked.chunkIntervalMs = 5;
    ScriptedResponse noLength = ScriptedResponse::ok(catalogue());
    // Without Content-Length, the worker has to take the body without knowing its length in
    // advance.
    noLength.sendContentLength = false;
    const QStringList plain = {"Started", "Connected", "Downloading", "Succeeded"};

    const DeliveryCase cases[] = {
        {"whole body", kCataloguePath, ScriptedResponse::ok(catalogue()), plain, kP1Rows},
        {"small chunks", kCataloguePath, chunked, plain, kP1Rows},
        {"no Content-Length", kCataloguePath, noLength, plain, kP1Rows},
        // The redirect's own body names a release; only the second body counts.
        {"redirect with a body",
         "/old",
         ScriptedResponse::redirect(kCataloguePath, "P1,9.9,from the redirect\n"),
         {"Started", "Connected", "Downloading", "Connected", "Downloading", "Succeeded"},
         kP1Rows},
    };
    for (const DeliveryCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The catalogue path is reset on each pass because the redirect case needs it as the real
        // target; cases that request it directly overwrite it on the next line.
        server.setResponse(kCataloguePath, ScriptedResponse::ok(catalogue()));
        server.setResponse(c.requestPath, c.response);
        // A new worker per case, so no list or state carries over.
        VXFirmwareList list(server.url(QString::fromLatin1(c.requestPath)));
        list.setProductName("P1");
        NotificationRecorder recorder;
        recorder.observe(&list, {"state", "productFirmwareList"});
        QSignalSpy releases(&list, &VXFirmwareList::releasesPublished);
        QSignalSpy phases(&list, &VXFirmwareList::phaseChanged);
        fetch(list);

        // The runs merge repeated values: the chunked case gives many "Downloading" values
        // (counted below) yet only one run.
        EXPECT_EQ(recorder.runs("state"), c.stateRuns);
        // Exactly one publication, even in the redirect case whose first body names a release.
        ASSERT_EQ(releases.size(), 1);
        EXPECT_EQ(releases.at(0).at(0).toList(), c.rows);
        ASSERT_FALSE(phases.isEmpty());
        EXPECT_EQ(phases.last().at(0).value<VXFirmwareList::Phase>(),
                  VXFirmwareList::Phase::Succeeded);
        // The property must hold the same rows that the signal carried.
        const QVariant published = list.productFirmwareList();
        ASSERT_TRUE(published.isValid());
        EXPECT_EQ(published.toList(), c.rows);
        // The list is in place before observers learn of the success.
        EXPECT_LT(recorder.lastIndexOf("productFirmwareList"),
                  recorder.indexOf("state", "Succeeded"));
        EXPECT_TRUE(alerts.alerts.isEmpty());
    }
    // Each state "Downloading" stands for one chunk.
    VXFirmwareList list(server.url(QString::fromLatin1(kCataloguePath)));
    // Only the chunked reply is used here, so the many reads show up as separate state values.
    server.setResponse(kCataloguePath, chunked);
    NotificationRecorder recorder;
    recorder.observe(&list, {"state"});
    fetch(list);
    EXPECT_GT(recorder.values("state").count(QVariant(QStringLiteral("Downloading"))), 3);
    // The logged byte count equals the fixture size, so all chunks are counted towards one total.
    EXPECT_TRUE(log.contains(
        QStringLiteral("Download ok : Received %1 bytes of data").arg(catalogue().size())));
}

// Each case first fills the list from a good reply, then points the same worker at a failing one.
TEST_F(FirmwareListTest, FailedTransferKeepsThePreviousList) {
    ScriptedResponse reset = ScriptedResponse::ok(catalogue());
    reset.resetAfter = 20;
    ScriptedResponse stalled = ScriptedResponse::ok(catalogue());
    stalled.holdAfter = 20;
    // One byte over the limit, sent without a length header, so the limit can only be hit while
    // the body is being read.
    ScriptedResponse tooBig =
        ScriptedResponse::ok(QByteArray(HttpTransfer::kMaxBodyBytes + 1, 'x'));
    tooBig.sendContentLength = false;
    // An error page that happens to hold catalogue lines must not be read.
    ScriptedResponse notFound = ScriptedResponse::ok(catalogue());
    notFound.status = 404;
    notFound.reason = "Not Found";
    ScriptedResponse serverError = ScriptedResponse::ok(catalogue());
    serverError.status = 500;
    serverError.reason = "Internal Server Error";
    // The byte 0xff can never occur in UTF-8.
    ScriptedResponse notText = ScriptedResponse::ok("P1,1.0,2015/01/20\nP1,1.1,\xff\n");
    ScriptedResponse badEncoding = ScriptedResponse::ok("P1,1.0,2015/01/20\n not gzip at all");
    // The header announces gzip, but the body is plain text.
    badEncoding.headers = {{"Content-Encoding", "gzip"}};
    // One byte every 100 ms never trips the idle limit, only the deadline.
    ScriptedResponse drip = ScriptedResponse::ok(catalogue());
    drip.chunkSize = 1;
    // At one byte per 100 ms, the 1500 ms deadline allows about 15 bytes, far less than the
    // catalogue.
    drip.chunkIntervalMs = 100;

    struct {
        const char* name;
        ScriptedResponse response;
        bool refused;
    } const cases[] = {
        {"connection reset in the body", reset, false},
        {"server stalls", stalled, false},
        {"body over the size limit", tooBig, false},
        {"connection refused", {}, true},
        {"404 page", notFound, false},
        {"500 page", serverError, false},
        {"body not UTF-8", notText, false},
        {"broken content encoding", badEncoding, false},
        {"slow drip", drip, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared on each pass so that the count of one below is for this case only.
        alerts.alerts.clear();
        server.setResponse("/good", ScriptedResponse::ok(catalogue()));
        server.setResponse("/bad", c.response);
        VXFirmwareList list(server.url("/good"));
        // Short limits make the stall fail after 300 ms idle and the drip after 1500 ms in total.
        list.setIdleTimeout(300);
        list.setDeadline(1500);
        list.setProductName("P1");
        fetch(list);
        // The precondition: a good list is in place before the failing fetch.
        ASSERT_EQ(list.productFirmwareList().toList(), kP1Rows);

        // The same worker is reused, so the list kept after the failure is the one fetched above.
        list.setFirmwareListURL(c.refused ? refusedUrl() : server.url("/bad"));
        NotificationRecorder recorder;
        recorder.observe(&list, {"state", "productFirmwareList", "alert"});
        QSignalSpy raised(&list, &VXFirmwareList::alertRaised);
        QSignalSpy releases(&list, &VXFirmwareList::releasesPublished);
        fetch(list);
        EXPECT_EQ(list.phase(), VXFirmwareList::Phase::Failed);
        EXPECT_TRUE(releases.isEmpty());
        const QStringList runs = recorder.runs("state");
        ASSERT_FALSE(runs.isEmpty());
        EXPECT_EQ(runs.first(), "Started");
        EXPECT_EQ(runs.last(), "Failed");
        // Observers of the state have seen "Failed" before the alert comes.
        EXPECT_EQ(recorder.lastIndexOf("alert"), recorder.lastIndexOf("state") + 1);
        // A failed fetch sends no change of the list at all, not even a reset.
        EXPECT_TRUE(recorder.values("productFirmwareList").isEmpty());
        EXPECT_EQ(list.productFirmwareList().toList(), kP1Rows);
        ASSERT_EQ(alerts.alerts.size(), 1);
        EXPECT_FALSE(alerts.alerts.first().text.isEmpty());
        // The log line carries the same text as the published alert.
        EXPECT_TRUE(log.contains("Error receiving response: " + alerts.alerts.first().text));
        ASSERT_EQ(raised.size(), 1);
        // The signal's AlertMessage and the published alert hold the same text.
        EXPECT_EQ(raised.at(0).at(0).value<AlertMessage>().text, alerts.alerts.first().text);
    }
}

TEST_F(FirmwareListTest, AddressThatCannotBeRequestedStopsAtStarted) {
    // The ftp scheme cannot be requested over HTTP, so setting up the transfer fails.
    VXFirmwareList list(QUrl("ftp://127.0.0.1/Firmware/FirmwareLists.txt"));
    alerts.watch(&list);
    NotificationRecorder recorder;
    recorder.observe(&list, {"state", "receivedData"});
    // Called directly rather than through fetch(), since the state never gets past "Started".
    list.checkFirmwareList();
    // An absence check: no request was made, so nothing may follow "Started"
    // in the 100 ms given to a stray event.
    QTest::qWait(100);
    EXPECT_EQ(recorder.runs("state"), QStringList{"Started"});
    // No data was received, so the last value of receivedData is invalid.
    EXPECT_FALSE(recorder.values("receivedData").last().isValid());
    EXPECT_TRUE(log.contains("Problem initializing connection to server"));
    EXPECT_TRUE(alerts.alerts.isEmpty());
}

// Both cases end in "Succeeded" with a valid but empty list, unlike a fresh object whose list is
// invalid.
TEST_F(FirmwareListTest, BodiesThatSelectNothingGiveAnEmptyList) {
    struct {
        const char* name;
        QByteArray body;
        QString product;
        // Both cases use false, so received text is expected to be present even for an empty body.
        bool textIsNil;
    } const cases[] = {
        {"no product name set", catalogue(), QString(), false},
        {"empty body", "", "P1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.setResponse(kCataloguePath, ScriptedResponse::ok(c.body));
        VXFirmwareList list(server.url(QString::fromLatin1(kCataloguePath)));
        list.setProductName(c.product);
        fetch(list);
        EXPECT_EQ(list.state(), "Succeeded");
        ASSERT_TRUE(list.productFirmwareList().isValid());
        EXPECT_TRUE(list.productFirmwareList().toList().isEmpty());
        EXPECT_EQ(PropertyObserver::observedValue(&list, "receivedDataString").isValid(),
                  !c.textIsNil);
    }
}

// csvToArray keeps only rows whose first field equals the product. With non-ASCII "Prödukt", the
// "Produkt" row is dropped, and an empty product or empty text gives no rows.
TEST(FirmwareListParsing, ConvertsTextAndProductToTheParsersBytes) {
    const QString text = QStringLiteral("Pr\u00f6dukt,1.0,2015/01/20\nProdukt,1.1,x\n");
    EXPECT_EQ(VXFirmwareList::csvToArray(text, QStringLiteral("Pr\u00f6dukt")),
              (QList<QStringList>{{QStringLiteral("Pr\u00f6dukt"), "1.0", "2015/01/20"}}));
    EXPECT_TRUE(VXFirmwareList::csvToArray(text, QString()).isEmpty());
    EXPECT_TRUE(VXFirmwareList::csvToArray(QString(), "P1").isEmpty());
}

} // namespace
