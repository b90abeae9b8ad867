// Signed releases through the whole window: with the vendor's keys in
// Info.json, the real controller and workers fetch the catalogue and a release
// with their signatures from the local HTTP server, save the release with its
// signature beside it and flash it into the simulated Vornix Pad; whatever
// fails verification never reaches the saved copy, the details panel or the
// device. Signatures are made with the key pairs the minisign tool generated
// (tests/firmware/data/signing), with the trusted comment that tool writes.

#include "SigningFixtures.h"
#include "WorkflowFixture.h"

#include "../firmware/FirmwareTestFixtures.h"

#include "MissingTool.h"
#include "SimHid.h"

#include "app/MainWindowController.h"
#include "firmware/VXFirmwareDownload.h"
#include "formats/Minisign.h"
#include "ui/VXButtonHover.h"
#include "ui/VXTableView.h"
#include "ui/VXWindow.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <span>
#include <string_view>
#include <vector>

namespace sim = vornix::simhid;
namespace signing = vornix::signing;

namespace {

const QString kFinished = QStringLiteral("Download Finished. Press UPDATE to start");
const QString kReleaseFailed =
    QStringLiteral("Download Failed - Press UPDATE to write the firmware shown");
const QString kCatalogueFailed = QStringLiteral("Download Failed - Using embedded firmware file");
const QString kCompleted = QStringLiteral("Firmware update completed");

// Key ids as the minisign tool printed them into the fixtures' .pub files.
const char* const kOtherKeyId = "33EA4ACDF82F2E95";

constexpr quint64 kSignedAt = 1797000000;

QByteArray catalogue() {
    return "Product,Version,Date\n"
           "VornixSynth,1.1.0,2026/12/15\n"
           "VornixPad,1.1.0,2026/12/15\n"
           "VornixPad,1.2.0,2027/01/20\n";
}

ScriptedResponse notFound() {
    ScriptedResponse response = ScriptedResponse::ok("");
    response.status = 404;
    response.reason = "Not Found";
    return response;
}

// Payloads told apart by their length, so the device's flash shows which
// firmware was written.
QByteArray shippedPayload() {
    return demoPayload();
}
QByteArray payload110() {
    return samplePayload(72);
}
QByteArray payload120() {
    return samplePayload(80);
}

class SignedWorkflow : public WorkflowFixture {
public:
    void SetUp() override {
        WorkflowFixture::SetUp();
        if (!vornix::testing::haveProgram("objcopy")) {
            VORNIX_SKIP_FOR_MISSING_TOOL("objcopy");
        }
        release110 = makeContainer(payload110(), "Vornix Pad", "1.1.0", {15, 12, 2026});
        release120 = makeContainer(payload120(), "Vornix Pad", "1.2.0", {20, 12, 2026});
        signature110 = signatureOf(release110, "VornixPad_1.1.0.fir", kSignedAt);
        signature120 = signatureOf(release120, "VornixPad_1.2.0.fir", kSignedAt);
        // The shipped file is older than any saved copy a test makes.
        QFile shipped(resource("VornixPad.fir"));
        ASSERT_TRUE(shipped.open(QIODevice::ReadWrite));
        ASSERT_TRUE(shipped.setFileTime(QDateTime::currentDateTime().addDays(-1),
                                        QFileDevice::FileModificationTime));
    }

    void serveCatalogue(quint64 signedAt, const QString& key = QStringLiteral("vendor")) {
        server_.setResponse("/Firmware/FirmwareLists.txt", ScriptedResponse::ok(catalogue()));
        server_.setResponse(
            "/Firmware/FirmwareLists.txt.minisig",
            ScriptedResponse::ok(signatureOf(catalogue(), "FirmwareLists.txt", signedAt, key)));
    }

    // `signature` empty: the server has none (404).
    void serveRelease(const QByteArray& version, const QByteArray& container,
                      const QByteArray& signature) {
        const QByteArray path = "/Firmware/VornixPad_" + version + ".fir";
        server_.setResponse(path, ScriptedResponse::ok(container));
        server_.setResponse(path + ".minisig",
                            signature.isEmpty() ? notFound() : ScriptedResponse::ok(signature));
    }

    void showWindow() {
        controller_->showWindow();
        controller_->window()->resize(720, 520);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(controller_->window()));
    }

    // CHECK LATEST FIRMWARE, then SELECT on `row` once the table is there.
    void checkAndSelect(int row) {
        controller_->checkLastFirmware();
        ASSERT_TRUE(waitFor([&] { return state().panels == QStringList{"table"}; }))
            << state();
        pressSelect(controller_->fwTableView(), row);
    }

    // UPDATE, and the flash's outcome.
    void updateAndWait() {
        sim::reset(vornixPad());
        controller_->updateFirmware();
        ASSERT_TRUE(waitFor([&] { return controller_->progressText()->text() == kCompleted; }))
            << state();
    }

    QString savedSignaturePath() const { return savedCopyPath("Vornix Pad") + ".minisig"; }

    QByteArray release110, release120, signature110, signature120;
};

// ---- the whole flow -------------------------------------------------------

TEST_F(SignedWorkflow, ASignedReleaseIsVerifiedSavedWithItsSignatureAndFlashed) {
    writeInfo({}, {publicKeyLine("vendor")});
    serveCatalogue(kSignedAt);
    serveRelease("1.2.0", release120, signature120);
    createController();
    ASSERT_NO_FATAL_FAILURE(showWindow());
    plug(hidRecord());
    ASSERT_EQ(state().firmwareLine, "Vornix Pad V1.0.0");

    ASSERT_NO_FATAL_FAILURE(checkAndSelect(2)); // 1.2.0
    ASSERT_TRUE(waitFor([&] { return controller_->progressText()->text() == kFinished; }))
        << state();
    WindowState s = state();
    EXPECT_EQ(s.deviceState, "Connected");
    EXPECT_EQ(s.firmwareLine, "Vornix Pad V1.2.0");
    EXPECT_EQ(s.releaseDate, "20/12/2026");
    EXPECT_TRUE(s.updateEnabled);
    EXPECT_EQ(s.alerts, 0);
    const QList<QByteArray> expectedTargets = {
        "/Firmware/FirmwareLists.txt", "/Firmware/FirmwareLists.txt.minisig",
        "/Firmware/VornixPad_1.2.0.fir", "/Firmware/VornixPad_1.2.0.fir.minisig"};
    EXPECT_EQ(server_.requestedTargets(), expectedTargets);
    // The saved copy is the release as served, its signature beside it.
    EXPECT_EQ(readAll(savedCopyPath("Vornix Pad")), release120);
    EXPECT_EQ(readAll(savedSignaturePath()), signature120);

    ASSERT_NO_FATAL_FAILURE(updateAndWait());
    EXPECT_EQ(alerts_.alerts.size(), 0);
    EXPECT_EQ(sim::counters().protocolViolations, 0u);
    EXPECT_TRUE(sim::flash() == flashImageOf(payload120()))
        << "the device does not hold the downloaded release";

    // The next start offers the saved copy, verified by its signature; with
    // a signature that does not hold, the shipped file instead.
    controller_.reset();
    createController();
    plug(hidRecord());
    EXPECT_EQ(state().firmwareLine, "Vornix Pad V1.2.0");
    controller_.reset();
    ASSERT_TRUE(writeAll(savedSignaturePath(), signatureOf(release120, "VornixPad_1.2.0.fir",
                                                           kSignedAt, "other")));
    createController();
    plug(hidRecord());
    s = state();
    EXPECT_EQ(s.firmwareLine, "Vornix Pad V1.0.0");
    EXPECT_TRUE(s.updateEnabled);
}

// A new key beside the old one: the catalogue signed with the first and the
// release with the second both count.
TEST_F(SignedWorkflow, EitherOfTwoConfiguredKeysIsAccepted) {
    writeInfo({}, {publicKeyLine("other"), publicKeyLine("vendor")});
    serveCatalogue(kSignedAt, "other");
    serveRelease("1.2.0", release120, signature120); // by vendor, the second key
    createController();
    ASSERT_NO_FATAL_FAILURE(showWindow());
    plug(hidRecord());
    ASSERT_NO_FATAL_FAILURE(checkAndSelect(2));
    ASSERT_TRUE(waitFor([&] { return controller_->progressText()->text() == kFinished; }))
        << state();
    EXPECT_EQ(state().firmwareLine, "Vornix Pad V1.2.0");
    EXPECT_EQ(alerts_.alerts.size(), 0);
    EXPECT_EQ(readAll(savedSignaturePath()), signature120);
}

// ---- refusals ---------------------------------------------------------------

// Release 1.1.0 is downloaded, verified and saved first; then the catalogue
// or release 1.2.0 fails verification. The alert names the failure, the
// window is usable again, the saved copy and its signature stay as they
// were, and UPDATE writes the firmware the window then shows: the 1.1.0
// download after a refused release, the shipped file after a refused
// catalogue (its fallback).
TEST_F(SignedWorkflow, WhatFailsVerificationReachesNeitherTheSavedCopyNorTheDevice) {
    QByteArray oneByteChanged = release120;
    oneByteChanged[oneByteChanged.size() / 2] = char(oneByteChanged[oneByteChanged.size() / 2] ^ 0x01);
    struct Case {
        const char* name;
        QByteArray release; // served as 1.2.0
        QByteArray releaseSignature; // empty: none on the server
        quint64 catalogueSignedAt; // of the catalogue served the second time
        QString alertTitle;
        QStringList alertSays;
        QString progress;
        QString firmwareLine;
        QByteArray flashed; // the payload UPDATE writes afterwards
    };
    const QString releaseRefused = QStringLiteral("The release could not be verified");
    const Case cases[] = {
        {"one byte changed", oneByteChanged, signature120, kSignedAt + 100, releaseRefused,
         {"VornixPad_1.2.0.fir", "does not match the file"}, kReleaseFailed,
         "Vornix Pad V1.1.0", payload110()},
        {"signed with another key", release120,
         signatureOf(release120, "VornixPad_1.2.0.fir", kSignedAt, "other"), kSignedAt + 100,
         releaseRefused, {kOtherKeyId, "not a trusted key"}, kReleaseFailed,
         "Vornix Pad V1.1.0", payload110()},
        {"another release's valid signature", release110, signature110, kSignedAt + 100,
         releaseRefused,
         {"the signature is for \"VornixPad_1.1.0.fir\", not for \"VornixPad_1.2.0.fir\""},
         kReleaseFailed, "Vornix Pad V1.1.0", payload110()},
        {"no signature", release120, {}, kSignedAt + 100, releaseRefused,
         {"VornixPad_1.2.0.fir.minisig", "could not be fetched"}, kReleaseFailed,
         "Vornix Pad V1.1.0", payload110()},
        {"older catalogue served again", release120, signature120, kSignedAt,
         "The firmware catalogue is older than one accepted before",
         {"signed at 2026-12-11 14:40:00 UTC (1797000000)",
          "(signed at 2026-12-11 14:41:40 UTC (1797000100))",
          "\"vornix-fwtool forget-catalogue-time --url http://127.0.0.1:"},
         kCatalogueFailed, "Vornix Pad V1.0.0", shippedPayload()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller_.reset();
        QDir(QFileInfo(savedCopyPath("Vornix Pad")).path()).removeRecursively();
        alerts_.alerts.clear();
        alerts_.progressAtAlert.clear();
        writeInfo({}, {publicKeyLine("vendor")});
        serveCatalogue(kSignedAt + 100);
        serveRelease("1.1.0", release110, signature110);
        createController();
        ASSERT_NO_FATAL_FAILURE(showWindow());
        plug(hidRecord());
        ASSERT_NO_FATAL_FAILURE(checkAndSelect(1)); // 1.1.0
        ASSERT_TRUE(waitFor([&] { return controller_->progressText()->text() == kFinished; }))
            << state();
        ASSERT_EQ(state().firmwareLine, "Vornix Pad V1.1.0");
        ASSERT_EQ(readAll(savedSignaturePath()), signature110);

        serveCatalogue(c.catalogueSignedAt);
        serveRelease("1.2.0", c.release, c.releaseSignature);
        controller_->checkLastFirmware();
        if (c.catalogueSignedAt == kSignedAt + 100) {
            ASSERT_TRUE(waitFor([&] { return state().panels == QStringList{"table"}; }))
                << state();
            pressSelect(controller_->fwTableView(), 2); // 1.2.0
        }
        ASSERT_TRUE(waitFor([&] { return alerts_.alerts.size() == 1; })) << state();
        ASSERT_TRUE(waitFor([&] { return controller_->progressText()->text() == c.progress; }))
            << state();
        const AlertMessage alert = alerts_.alerts.first();
        EXPECT_EQ(alert.text, c.alertTitle);
        for (const QString& part : c.alertSays)
            EXPECT_TRUE(alert.informativeText.contains(part))
                << "'" << part.toStdString() << "' not in: " << alert.informativeText.toStdString();

        const WindowState s = state();
        EXPECT_EQ(s.deviceState, "Connected");
        EXPECT_EQ(s.firmwareLine, c.firmwareLine);
        EXPECT_TRUE(s.updateEnabled);
        EXPECT_TRUE(s.checkEnabled);
        EXPECT_EQ(s.panels, QStringList{"details"});
        EXPECT_EQ(readAll(savedCopyPath("Vornix Pad")), release110);
        EXPECT_EQ(readAll(savedSignaturePath()), signature110);
        EXPECT_FALSE(QFile::exists(savedSignaturePath() + ".next"));

        ASSERT_NO_FATAL_FAILURE(updateAndWait());
        EXPECT_TRUE(sim::flash() == flashImageOf(c.flashed))
            << "the device does not hold the firmware shown before UPDATE";
        EXPECT_EQ(alerts_.alerts.size(), 1);
    }
}

} // namespace
