// The catalogue and download workers with vendor signing keys set, against
// a scripted local server: what they accept, what they refuse, and that a
// refusal leaves the saved copy and the flashing input as they were.
//
// Signatures are made with the key pairs in data/signing (made by the
// minisign tool); the formats themselves are checked against that tool in
// MinisignTest.

#include "FirmwareTestFixtures.h"
#include "LogCapture.h"
#include "PublishedAlerts.h"
#include "TestHttpServer.h"

#include "firmware/SavedFirmwareCopy.h"
#include "firmware/SigningKeys.h"
#include "firmware/VXFirmwareDownload.h"
#include "firmware/VXFirmwareList.h"
#include "formats/Minisign.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

namespace {

using namespace vornix::signing;

// Concatenates the compile-time VORNIX_TEST_DATA_DIR literal with the signing folder, so the macro
// must expand to a string literal; the name is appended as given, e.g. "vendor.pub" becomes
// ".../signing/vendor.pub".
QString fixturePath(const QString& name) {
    return QStringLiteral(VORNIX_TEST_DATA_DIR "/signing/") + name;
}

// Reads, parses and unlocks one secret key fixture. A function that returns a value cannot use
// gtest's ASSERT, so the checks are EXPECTs: a broken fixture yields a default SecretKey, and the
// test goes on to fail at the signature checks instead of stopping here.
SecretKey secretKey(const QString& name) {
    const QByteArray text = readAll(fixturePath(name));
    const auto file = parseSecretKeyFile(std::string_view(text.constData(), size_t(text.size())));
    EXPECT_TRUE(file) << file.error;
    // value_or lets a failed parse carry on with an empty key file, so the parse error printed
    // above stays the first failure reported.
    const auto key = unlockSecretKey(file.value.value_or(SecretKeyFile{}), "");
    EXPECT_TRUE(key) << key.error;
    return key.value.value_or(SecretKey{});
}

// Reads each named public key file and builds one SigningKeys from all the texts. Any problem that
// fromTexts reports fails the test, so every fixture named here must parse.
SigningKeys keys(const QStringList& pubFiles) {
    QStringList texts;
    for (const QString& file : pubFiles)
        texts << QString::fromUtf8(readAll(fixturePath(file)));
    QStringList problems;
    const SigningKeys result = SigningKeys::fromTexts(texts, &problems);
    EXPECT_TRUE(problems.isEmpty()) << problems.join("; ").toStdString();
    return result;
}

// A .minisig of `data` by `key` whose trusted comment names `file`, signed at
// `timestamp`; `comment` replaces the whole trusted comment when given.
QByteArray signatureOf(const QByteArray& data, const SecretKey& key, const QString& file,
                       quint64 timestamp = 1797000000, const QString& comment = {}) {
    // A null comment (the default {}, not QStringLiteral text) makes the usual trusted comment
    // from the timestamp and file name for the prehashed algorithm. Passing a comment replaces it
    // whole, which is how the tests make signatures that lack the file name or the signing time.
    const std::string trusted =
        comment.isNull()
            ? trustedCommentFor(timestamp, file.toStdString(), Algorithm::Prehashed)
            : comment.toStdString();
    // The container bytes are signed as a span of uint8; "test signature" goes in as the untrusted
    // comment, separate from the trusted one built above.
    const auto s = sign({reinterpret_cast<const std::uint8_t*>(data.constData()),
                         static_cast<std::size_t>(data.size())},
                        key, trusted, "test signature");
    EXPECT_TRUE(s);
    // A failed sign leaves an empty Signature whose file form is still returned and served; the
    // EXPECT above has already failed the test.
    return QByteArray::fromStdString(signatureFile(s.value_or(Signature{})));
}

// Each test gets a listening scripted server, an empty saved-copy directory, the two fixture key
// pairs and two P1 containers (1.0 and 1.1) built from different sample payloads, so a signature
// made for one never matches the other's bytes.
class SignedFirmwareTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.listen());
        // Clearing the saved-copy directory means no saved copy, signature or stored catalogue
        // time is carried over from an earlier test.
        QDir(SavedFirmwareCopy::directory()).removeRecursively();
    }
    // Workers only publish alerts; any alert actually shown fails the test, whatever else it
    // checked.
    void TearDown() override { EXPECT_TRUE(alerts.shown.alerts.isEmpty()); }

    // alerts.watch collects d's published alerts into alerts.alerts. The ASSERT returns only from
    // this helper, so a caller keeps running after a download that never ended, and its own checks
    // then fail.
    void download(VXFirmwareDownload& d, const QByteArray& path) {
        alerts.watch(&d);
        d.setFirmwareURL(server.url(QString::fromLatin1(path)));
        ASSERT_TRUE(downloadToTheEnd(d));
    }

    // The catalogue counterpart of download(): it watches the list's alerts and runs one fetch to
    // its end.
    void fetch(VXFirmwareList& list) {
        alerts.watch(&list);
        ASSERT_TRUE(fetchToTheEnd(list));
    }

    // Serves `container` at `path` with `signature` beside it (none: 404).
    void serve(const QByteArray& path, const QByteArray& container,
               const QByteArray& signature = {}) {
        // With no signature, nothing is set for the .minisig path, so whatever an earlier step
        // scripted there remains. The loops below set a 404 first whenever a case may have no
        // signature.
        server.setResponse(path, ScriptedResponse::ok(container));
        if (!signature.isEmpty())
            server.setResponse(path + ".minisig", ScriptedResponse::ok(signature));
    }

    // secretKey runs during member initialisation, so a broken key fixture fails every test of
    // this fixture.
    const SecretKey vendor = secretKey("vendor.key");
    const SecretKey other = secretKey("other.key");
    // Two P1 releases with different payloads, versions and dates.
    const QByteArray v10 = makeContainer(samplePayload(40), "P1", "1.0", {20, 1, 2015});
    const QByteArray v11 = makeContainer(samplePayload(50), "P1", "1.1", {2, 6, 2015});
    TestHttpServer server;
    PublishedAlerts alerts;
    LogCapture log;
};

TEST_F(SignedFirmwareTest, ASignedReleaseIsDecodedAndSavedWithItsSignature) {
    // The trusted comment names the file exactly as it is requested, "P1_1.1.fir"; a different
    // name is refused (see the refusal cases below).
    const QByteArray signature = signatureOf(v11, vendor, "P1_1.1.fir");
    serve("/Firmware/P1_1.1.fir", v11, signature);
    VXFirmwareDownload d;
    d.setSigningKeys(keys({"vendor.pub"}));
    download(d, "/Firmware/P1_1.1.fir");
    EXPECT_EQ(d.dlstate(), "Firmware Downloaded");
    // The container is saved as it was downloaded, and its signature is saved beside it under the
    // same name plus ".minisig".
    EXPECT_EQ(readAll(SavedFirmwareCopy::path("P1")), v11);
    EXPECT_EQ(readAll(SavedFirmwareCopy::path("P1") + ".minisig"), signature);
    EXPECT_TRUE(alerts.alerts.isEmpty());

    // Read back as the saved copy, it is verified again.
    VXFirmwareDownload reader;
    reader.setSigningKeys(keys({"vendor.pub"}));
    // FileOrigin::Saved requires a valid signature beside the file, so this passes only because
    // the download kept the .minisig. The flashing input is the decoded payload, not the
    // container.
    EXPECT_TRUE(reader.useEmbededFirmwareFile(SavedFirmwareCopy::path("P1"),
                                              VXFirmwareDownload::FileOrigin::Saved));
    EXPECT_EQ(readAll(reader.firmwareFileURL().toLocalFile()), samplePayload(50));
}

// Each refusal: "File corrupted", an alert that says the release could not be
// verified, the saved copy (with its signature) and the flashing input as the
// earlier good download left them.
TEST_F(SignedFirmwareTest, RefusedReleasesChangeNothing) {
    // Flipping the lowest bit of the middle byte keeps the length unchanged; the expected reason
    // shows that the signature check is what refuses it.
    QByteArray changed = v11;
    changed[changed.size() / 2] = char(changed[changed.size() / 2] ^ 0x01);
    const QByteArray good11 = signatureOf(v11, vendor, "P1_1.1.fir");
    struct Case {
        const char* what;
        QByteArray container;
        QByteArray signature;
        const char* reason;
    };
    // The signature in each case is the one served beside the 1.1 container. An empty one means
    // none is served and the 404 set in the loop answers. The last case is an HTML page served
    // where the signature should be.
    const Case cases[] = {
        {"one byte changed", changed, good11, "does not match the file"},
        {"another key", v11, signatureOf(v11, other, "P1_1.1.fir"), "not a trusted key"},
        {"another release's valid signature", v10, signatureOf(v10, vendor, "P1_1.0.fir"),
         "the signature is for \"P1_1.0.fir\", not for \"P1_1.1.fir\""},
        {"no signature", v11, {}, "could not be fetched"},
        {"a signature naming no file", v11,
         signatureOf(v11, vendor, {}, 0, QStringLiteral("timestamp:1797000000")),
         "names no file"},
        {"not a signature", v11, "<html>Not here</html>", "signature file is unusable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without a saved copy and makes one good 1.0 download, so the state
        // checked after the refusal is exactly what that download left.
        QDir(SavedFirmwareCopy::directory()).removeRecursively();
        // Resets the 1.1 signature that an earlier case may have served; serve() leaves the path
        // as it is when a case has no signature.
        server.setResponse("/Firmware/P1_1.1.fir.minisig", ScriptedResponse{404, "Not Found"});
        const QByteArray good10 = signatureOf(v10, vendor, "P1_1.0.fir");
        serve("/Firmware/P1_1.0.fir", v10, good10);
        VXFirmwareDownload d;
        d.setSigningKeys(keys({"vendor.pub"}));
        download(d, "/Firmware/P1_1.0.fir");
        ASSERT_EQ(d.dlstate(), "Firmware Downloaded");
        const QUrl input = d.firmwareFileURL();
        const QVariant info = d.lastDownloadedFwInfo();
        // Cleared so that the one alert counted below is the refusal's own.
        alerts.alerts.clear();

        serve("/Firmware/P1_1.1.fir", c.container, c.signature);
        // The same worker is reused, so the refusal must leave everything the earlier download set
        // on this object.
        download(d, "/Firmware/P1_1.1.fir");
        EXPECT_EQ(d.dlstate(), "File corrupted");
        // Exactly one alert: the refusal must not also raise a second message, for example about
        // saving.
        ASSERT_EQ(alerts.alerts.size(), 1);
        EXPECT_EQ(alerts.alerts[0].text, "The release could not be verified");
        EXPECT_TRUE(alerts.alerts[0].informativeText.contains(c.reason))
            << alerts.alerts[0].informativeText.toStdString();
        EXPECT_EQ(readAll(SavedFirmwareCopy::path("P1")), v10);
        EXPECT_EQ(readAll(SavedFirmwareCopy::path("P1") + ".minisig"), good10);
        // The flashing input's URL, its details and the payload file's bytes (the 1.0 payload) all
        // stay as the good download left them.
        EXPECT_EQ(d.firmwareFileURL(), input);
        EXPECT_EQ(d.lastDownloadedFwInfo(), info);
        EXPECT_EQ(readAll(input.toLocalFile()), samplePayload(40));
    }
}

TEST_F(SignedFirmwareTest, EitherConfiguredKeyIsAccepted) {
    // Each signing key is paired with its label for SCOPED_TRACE; both public keys are configured
    // in every pass.
    for (const auto& [name, key] : {std::pair{"vendor", vendor}, std::pair{"other", other}}) {
        SCOPED_TRACE(name);
        const QByteArray signature = signatureOf(v11, key, "P1_1.1.fir");
        serve("/Firmware/P1_1.1.fir", v11, signature);
        VXFirmwareDownload d;
        d.setSigningKeys(keys({"vendor.pub", "other.pub"}));
        download(d, "/Firmware/P1_1.1.fir");
        EXPECT_EQ(d.dlstate(), "Firmware Downloaded");
        // The saved signature is the exact file that was served, whichever key made it.
        EXPECT_EQ(readAll(SavedFirmwareCopy::path("P1") + ".minisig"), signature);
    }
}

TEST_F(SignedFirmwareTest, WithoutKeysNoSignatureIsAskedForOrKept) {
    // A signed copy from before stays usable as the copy is replaced: its
    // stale signature goes with it.
    serve("/Firmware/P1_1.0.fir", v10, signatureOf(v10, vendor, "P1_1.0.fir"));
    // A keyed download first leaves a signed 1.0 copy with a .minisig beside it.
    VXFirmwareDownload signedDownload;
    signedDownload.setSigningKeys(keys({"vendor.pub"}));
    download(signedDownload, "/Firmware/P1_1.0.fir");
    ASSERT_TRUE(QFile::exists(SavedFirmwareCopy::path("P1") + ".minisig"));

    serve("/Firmware/P1_1.1.fir", v11);
    // This worker gets no setSigningKeys, so it downloads unsigned: it never requests the
    // .minisig, and it removes the stale 1.0 signature together with the copy that signature
    // covered.
    VXFirmwareDownload d;
    download(d, "/Firmware/P1_1.1.fir");
    EXPECT_EQ(d.dlstate(), "Firmware Downloaded");
    EXPECT_FALSE(server.requestedTargets().contains("/Firmware/P1_1.1.fir.minisig"));
    EXPECT_EQ(readAll(SavedFirmwareCopy::path("P1")), v11);
    EXPECT_FALSE(QFile::exists(SavedFirmwareCopy::path("P1") + ".minisig"));
}

// Files on disk: a saved copy must carry a signature that holds (under its
// own name, or under the second name a store that did not finish leaves);
// an installed file is trusted unless a signature beside it fails.
TEST_F(SignedFirmwareTest, FilesOnDiskAreVerifiedByWhereTheyComeFrom) {
    using Origin = VXFirmwareDownload::FileOrigin;
    // The file is named like a saved copy but sits in a temporary directory; only the origin
    // argument tells the worker which rule applies.
    const QString dir = QDir::tempPath() + "/signed-files";
    QDir(dir).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(dir));
    QByteArray changed = v11;
    // A one-bit change at byte 20, under a signature made for the intact v11.
    changed[20] = char(changed[20] ^ 0x01);
    const QByteArray good = signatureOf(v11, vendor, "P1_1.1.fir");
    const QByteArray otherKey = signatureOf(v11, other, "P1_1.1.fir");
    struct Case {
        const char* what;
        Origin origin;
        QByteArray file;
        QByteArray signature;        // "<file>.minisig", none when empty
        QByteArray pendingSignature; // "<file>.minisig.next", none when empty
        bool accepted;
    };
    // A saved copy needs a good signature under either name. In the case with the second name, the
    // main .minisig is by the unconfigured key and only the ".minisig.next" one holds, yet the
    // file is accepted. An installed file passes unsigned but fails when a signature beside it
    // does not hold.
    const Case cases[] = {
        {"saved, signed", Origin::Saved, v11, good, {}, true},
        {"saved, unsigned", Origin::Saved, v11, {}, {}, false},
        {"saved, one byte changed", Origin::Saved, changed, good, {}, false},
        {"saved, another key", Origin::Saved, v11, otherKey, {}, false},
        {"saved, signature under the second name", Origin::Saved, v11, otherKey, good, true},
        {"installed, unsigned", Origin::Installed, v11, {}, {}, true},
        {"installed, signed", Origin::Installed, v11, good, {}, true},
        {"installed, signature fails", Origin::Installed, v11, otherKey, {}, false},
        {"installed, changed under its signature", Origin::Installed, changed, good, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir + "/P1-last.fir";
        // Signature files from the previous case are removed first; writeAll rewrites the firmware
        // file itself.
        QFile::remove(path + ".minisig");
        QFile::remove(path + ".minisig.next");
        ASSERT_TRUE(writeAll(path, c.file));
        if (!c.signature.isEmpty()) {
            ASSERT_TRUE(writeAll(path + ".minisig", c.signature));
        }
        if (!c.pendingSignature.isEmpty()) {
            ASSERT_TRUE(writeAll(path + ".minisig.next", c.pendingSignature));
        }
        VXFirmwareDownload d;
        d.setSigningKeys(keys({"vendor.pub"}));
        EXPECT_EQ(d.useEmbededFirmwareFile(path, c.origin), c.accepted);
        EXPECT_EQ(d.dlstate(), c.accepted ? "EmFile decoded" : "EmFile corrupted");
        // A refused file must not set firmware details, because this worker is fresh and only an
        // accepted file gives valid ones.
        EXPECT_EQ(d.lastDownloadedFwInfo().isValid(), c.accepted);
    }
}

// A configured key list whose entries are not keys still requires
// signatures: a damaged setting never turns the checks off.
TEST_F(SignedFirmwareTest, UnusableConfiguredKeysRefuseEverything) {
    QStringList problems;
    // One key text that does not parse: it gives one problem and no keys, yet signatures stay
    // required, so every release is refused.
    const SigningKeys broken = SigningKeys::fromTexts({"not a key"}, &problems);
    EXPECT_TRUE(broken.required());
    EXPECT_TRUE(broken.keys().empty());
    EXPECT_EQ(problems.size(), 1);
    serve("/Firmware/P1_1.1.fir", v11, signatureOf(v11, vendor, "P1_1.1.fir"));
    VXFirmwareDownload d;
    d.setSigningKeys(broken);
    download(d, "/Firmware/P1_1.1.fir");
    EXPECT_EQ(d.dlstate(), "File corrupted");
    // SetUp emptied the directory, so a file here could only have come from the refused download.
    EXPECT_FALSE(QFile::exists(SavedFirmwareCopy::path("P1")));
}

// Three rows of product, version and date; only the two P1 rows make up kP1Rows, the list that
// setProductName("P1") selects.
const QByteArray kCatalogue = "P1,1.0,2015/01/20\nP1,1.1,2015/06/02\nP2,1.0,2015/01/20\n";
const QVariantList kP1Rows = {QStringList{"P1", "1.0", "2015/01/20"},
                              QStringList{"P1", "1.1", "2015/06/02"}};

TEST_F(SignedFirmwareTest, CataloguesAreVerifiedAndNeverGoBackInTime) {
    const QByteArray path = "/Firmware/FirmwareLists.txt";
    const QByteArray older = "P1,1.0,2015/01/20\n";
    // One list object serves every step, so its rows stay from the last accepted fetch. The
    // accepted time is read from SavedFirmwareCopy's store for the list's URL.
    VXFirmwareList list(server.url(QString::fromLatin1(path)));
    list.setSigningKeys(keys({"vendor.pub", "other.pub"}));
    list.setProductName("P1");

    struct Step {
        const char* what;
        QByteArray body;
        QByteArray signature;
        const char* reason; // nullptr: accepted
        QVariantList rows;  // the list afterwards
        // The time stored for this URL after the step; nullopt means none has been stored.
        std::optional<quint64> acceptedTime;
        const char* title = "The firmware catalogue could not be verified";
    };
    // Trace: 2000 is accepted and stored; the same time again is accepted, because equal is not
    // older; the 1000 replay is refused with its own title; refusals keep the rows and 2000, even
    // the one for "Other.txt" signed at 3000. Finally the older body, signed at 3000 by the second
    // key, is accepted: the rows shrink to one and 3000 is stored.
    const Step steps[] = {
        {"signed at 2000", kCatalogue,
         signatureOf(kCatalogue, vendor, "FirmwareLists.txt", 2000), nullptr, kP1Rows, 2000},
        {"the same again", kCatalogue,
         signatureOf(kCatalogue, vendor, "FirmwareLists.txt", 2000), nullptr, kP1Rows, 2000},
        {"an older one replayed", older, signatureOf(older, vendor, "FirmwareLists.txt", 1000),
         "was signed at 1970-01-01 00:16:40 UTC (1000), before the catalogue accepted from there "
         "last (signed at 1970-01-01 00:33:20 UTC (2000))",
         kP1Rows, 2000, "The firmware catalogue is older than one accepted before"},
        {"no signature", kCatalogue, {}, "could not be fetched", kP1Rows, 2000},
        {"signed for another file", kCatalogue,
         signatureOf(kCatalogue, vendor, "Other.txt", 3000), "not for \"FirmwareLists.txt\"",
         kP1Rows, 2000},
        {"no signing time", kCatalogue,
         signatureOf(kCatalogue, vendor, {}, 0, QStringLiteral("file:FirmwareLists.txt")),
         "no signing time", kP1Rows, 2000},
        {"changed after signing", kCatalogue + "P1,9.9,2030/01/01\n",
         signatureOf(kCatalogue, vendor, "FirmwareLists.txt", 3000), "does not match",
         kP1Rows, 2000},
        {"newer, by the second key", older,
         signatureOf(older, other, "FirmwareLists.txt", 3000), nullptr,
         QVariantList{QStringList{"P1", "1.0", "2015/01/20"}}, 3000},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        alerts.alerts.clear();
        // The signature path is reset each step, because the "no signature" step serves none.
        server.setResponse(path + ".minisig", ScriptedResponse{404, "Not Found"});
        serve(path, step.body, step.signature);
        fetch(list);
        if (step.reason) {
            EXPECT_EQ(list.state(), "Failed");
            ASSERT_EQ(alerts.alerts.size(), 1);
            EXPECT_EQ(alerts.alerts[0].text, step.title);
            EXPECT_TRUE(alerts.alerts[0].informativeText.contains(step.reason))
                << alerts.alerts[0].informativeText.toStdString();
        } else {
            EXPECT_EQ(list.state(), "Succeeded");
            EXPECT_TRUE(alerts.alerts.isEmpty());
        }
        EXPECT_EQ(list.productFirmwareList().toList(), step.rows);
        // The stored time is looked up by the list's own URL, the one the time is kept under.
        EXPECT_EQ(SavedFirmwareCopy::acceptedCatalogueTimes({}).time(list.firmwareListURL()),
                  step.acceptedTime);
    }
    // The refusal tells how to take the older catalogue all the same.
    alerts.alerts.clear();
    // The refused replay from above, run once more so that its informative text can be checked for
    // the command that clears the stored time, which quotes the exact catalogue URL.
    serve(path, older, signatureOf(older, vendor, "FirmwareLists.txt", 1000));
    fetch(list);
    ASSERT_EQ(alerts.alerts.size(), 1);
    EXPECT_TRUE(alerts.alerts[0].informativeText.contains(
        "\"vornix-fwtool forget-catalogue-time --url " +
        server.url(QString::fromLatin1(path)).toString() + "\""))
        << alerts.alerts[0].informativeText.toStdString();
    alerts.alerts.clear();
}

// The time kept is per address, moved on only by the vendor's own keys and
// never to a time far ahead of the clock; a file of the earlier single-number
// form counts for the vendor's configured address, unless its time is far
// ahead.
TEST_F(SignedFirmwareTest, TheAcceptedTimeBelongsToOneAddressAndTheVendorsKeys) {
    const auto now = static_cast<quint64>(QDateTime::currentSecsSinceEpoch());
    // 2 * 24 * 60 * 60 = 172800 seconds after the current clock, used as a signing time far ahead
    // of the clock.
    const quint64 twoDaysAhead = now + 2 * 24 * 60 * 60;
    const QByteArray vendorPath = "/Firmware/FirmwareLists.txt";
    const QByteArray mirrorPath = "/Mirror/FirmwareLists.txt";
    const QUrl vendorUrl = server.url(QString::fromLatin1(vendorPath));
    const QUrl mirrorUrl = server.url(QString::fromLatin1(mirrorPath));
    // Info.json names the vendor's address: the one an earlier updater's
    // single number belongs to.
    QTemporaryDir resources;
    // The resources Info.json names the vendor's catalogue URL. The environment variable points
    // the updater at it, so an earlier single-number times file is applied to that address.
    ASSERT_TRUE(writeAll(resources.filePath("Info.json"),
                         QStringLiteral(R"({"FirmwareListURL": "%1"})")
                             .arg(vendorUrl.toString())
                             .toUtf8()));
    qputenv("VORNIX_UPDATER_RESOURCES", QFile::encodeName(resources.path()));
    // The times file lives in the saved-copy directory, which is removed before the loop and
    // recreated when a step writes to it.
    const QString timesFile = SavedFirmwareCopy::acceptedCatalogueTimesPath();

    // The vendor's key as Info.json would give it, the other as --key does.
    SigningKeys mixed = keys({"vendor.pub"});
    QStringList problems;
    mixed.add(SigningKeys::fromTexts({QString::fromUtf8(readAll(fixturePath("other.pub")))},
                                     &problems, SigningKeys::Origin::Given));
    ASSERT_TRUE(problems.isEmpty());

    struct Step {
        const char* what;
        QByteArray path;
        QByteArray storedBefore; // written to the times file first; null: left as it is
        const SecretKey* key;
        quint64 signedAt;
        bool accepted;
        std::optional<quint64> vendorTime; // kept afterwards, per address
        std::optional<quint64> mirrorTime;
    };
    // Trace: vendor two days ahead is accepted but not stored; now-60 is then stored; the given
    // key's "now" is accepted but now-60 stays; its now-120 falls below that floor and is refused.
    // The mirror stores 3000 and refuses 2999. The single number 5000 refuses vendor 4000, while
    // the mirror accepts 4000. A stored number far ahead lets vendor 2000 in. Writing a file drops
    // the mirror's earlier entry.
    const Step steps[] = {
        {"signed two days ahead: used, not kept", vendorPath, {}, &vendor, twoDaysAhead, true,
         std::nullopt, std::nullopt},
        {"then one signed now is not older", vendorPath, {}, &vendor, now - 60, true, now - 60,
         std::nullopt},
        {"a given key's later one is used, not kept", vendorPath, {}, &other, now, true, now - 60,
         std::nullopt},
        {"the vendor's floor held against a given key", vendorPath, {}, &other, now - 120, false,
         now - 60, std::nullopt},
        {"another address keeps its own time", mirrorPath, {}, &vendor, 3000, true, now - 60,
         3000},
        {"and refuses below it", mirrorPath, {}, &vendor, 2999, false, now - 60, 3000},
        {"the vendor's address is not held back by it", vendorPath, {}, &vendor, now - 30, true,
         now - 30, 3000},
        {"an earlier updater's number counts for the vendor's address", vendorPath, "5000\n",
         &vendor, 4000, false, 5000, std::nullopt},
        {"but not for another address", mirrorPath, {}, &vendor, 4000, true, 5000, 4000},
        {"an earlier updater's poisoned number is no floor", vendorPath,
         "18446744073709551615\n", &vendor, 2000, true, 2000, std::nullopt},
    };
    // The times file starts absent, so the first step has no floor at all.
    QDir(SavedFirmwareCopy::directory()).removeRecursively();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        alerts.alerts.clear();
        // A default {} is a null QByteArray, so only the steps with text overwrite the times file.
        if (!step.storedBefore.isNull()) {
            ASSERT_TRUE(QDir().mkpath(SavedFirmwareCopy::directory()));
            ASSERT_TRUE(writeAll(timesFile, step.storedBefore));
        }
        // A new list for each step: only the stored times carry over between steps, not the rows.
        VXFirmwareList list(server.url(QString::fromLatin1(step.path)));
        list.setSigningKeys(mixed);
        list.setProductName("P1");
        serve(step.path, kCatalogue,
              signatureOf(kCatalogue, *step.key, "FirmwareLists.txt", step.signedAt));
        fetch(list);
        EXPECT_EQ(list.state(), step.accepted ? "Succeeded" : "Failed");
        EXPECT_EQ(alerts.alerts.size(), step.accepted ? 0 : 1);
        // The vendor URL is passed so that a single-number file is read as belonging to it.
        const AcceptedCatalogueTimes times = SavedFirmwareCopy::acceptedCatalogueTimes(vendorUrl);
        EXPECT_EQ(times.time(vendorUrl), step.vendorTime);
        EXPECT_EQ(times.time(mirrorUrl), step.mirrorTime);
    }
    // Rewritten in the per-address form, owner-private.
    EXPECT_EQ(readAll(timesFile),
              "# vornix-updater: the signing time of the newest catalogue accepted from each "
              "address\n2000 " +
                  vendorUrl.toEncoded() + "\n");
    // No group or other read or write bits may be set on the times file.
    EXPECT_EQ(QFile::permissions(timesFile) & (QFile::ReadGroup | QFile::ReadOther |
                                               QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
    alerts.alerts.clear();
    // Unset so that later tests do not read this Info.json.
    qunsetenv("VORNIX_UPDATER_RESOURCES");
}

} // namespace
