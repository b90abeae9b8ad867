// Release addresses: catalogue text must never steer the request elsewhere.

#include "FirmwareTestFixtures.h"
#include "RecordingAlertPresenter.h"
#include "TestHttpServer.h"

#include "firmware/FirmwareServer.h"
#include "firmware/VXFirmwareDownload.h"

#include <QTest>

namespace {

// Both addresses must share one non-empty host, so the catalogue and the releases come from the
// same server.
TEST(FirmwareServer, AddressesComeFromInfoJson) {
    const QUrl catalogue = FirmwareServer::catalogueUrl();
    const QUrl directory = FirmwareServer::directoryUrl();
    EXPECT_EQ(catalogue.path(), "/Firmware/FirmwareLists.txt");
    EXPECT_EQ(directory.path(), "/Firmware/");
    EXPECT_EQ(catalogue.host(), directory.host());
    EXPECT_FALSE(directory.host().isEmpty());
}

// Name and version are joined as name_version.fir and percent-encoded as one path segment: '/',
// '?', '#', '%', backslash and CR LF are escaped, so they never change the host, the path depth,
// the query or the fragment.
TEST(FirmwareServer, ReleaseAddressEncodesNameAndVersionAsOneSegment) {
    TestHttpServer server;
    ASSERT_TRUE(server.listen());
    RecordingAlertPresenter alerts;
    const QUrl directory = server.url("/Firmware/");

    struct {
        QString name;
        QString version;
        QByteArray path; // as the server must receive it
    } const cases[] = {
        {"P1", "1.0", "/Firmware/P1_1.0.fir"},
        {"Web-Name_2", "1.0~rc1", "/Firmware/Web-Name_2_1.0~rc1.fir"},
        {"Web Name", "1.0 beta", "/Firmware/Web%20Name_1.0%20beta.fir"},
        {"../../etc", "x", "/Firmware/..%2F..%2Fetc_x.fir"},
        {"a?b=c", "1#2", "/Firmware/a%3Fb=c_1%232.fir"},
        {"@evil.example", "//x", "/Firmware/@evil.example_%2F%2Fx.fir"},
        {"%41", "1", "/Firmware/%2541_1.fir"},
        {"a\\b", "1\r\n2", "/Firmware/a%5Cb_1%0D%0A2.fir"},
        {QStringLiteral("Pr\u00f6dukt"), "1", "/Firmware/Pr%C3%B6dukt_1.fir"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QUrl url = FirmwareServer::releaseUrl(directory, c.name, c.version);
        ASSERT_TRUE(url.isValid());
        EXPECT_EQ(url.host(), "127.0.0.1");
        EXPECT_EQ(url.port(), directory.port());
        EXPECT_FALSE(url.hasQuery());
        EXPECT_FALSE(url.hasFragment());
        // chopped(10) drops the trailing "/Firmware/" (ten characters) from the directory, leaving
        // scheme, host and port, to which the full expected path is appended.
        EXPECT_EQ(url.toString(QUrl::FullyEncoded).toUtf8(),
                  directory.toString(QUrl::FullyEncoded).toUtf8().chopped(10) + c.path);

        // Fetching the address proves the encoded path is what actually goes on the wire, since
        // the server records each request target as received.
        VXFirmwareDownload d(url);
        d.start();
        // Nothing is served there, so the server's 404 ends the download.
        ASSERT_TRUE(QTest::qWaitFor([&] { return d.dlstate() == "ConnecError"; }, 10000));
        EXPECT_EQ(server.requestedTargets().last(), c.path);
    }
}

// Names and versions of unreserved characters pass through unchanged for both http and https
// directories.
TEST(FirmwareServer, OrdinaryNamesGiveThePlainAddress) {
    for (const char* directory :
         {"http://firmware.example.com/Firmware/", "https://firmware.example.com/Firmware/"}) {
        const QUrl url = FirmwareServer::releaseUrl(QUrl(directory), "ProductX", "1.2.3");
        EXPECT_EQ(url, QUrl(QString("%1%2_%3.fir").arg(directory, "ProductX", "1.2.3")));
    }
}

} // namespace
