// vornix-fwtool's network commands run as processes against python3's
// http.server serving a Firmware/ directory on 127.0.0.1.

#include "CannotRun.h"
#include "FirmwareTestFixtures.h"
#include "TestHttpServer.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

// The result of one vornix-fwtool run: its exit code and both output streams decoded as UTF-8. The
// value -1 is only the default of a ToolRun that no run has filled in.
struct ToolRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Each test gets its own temporary directories: one for the served root, one for HOME, one for
// resources and one for TMPDIR. It also gets a python3 http.server on a free local port. fwtool()
// points the tool at these directories through its environment, so saved copies, lock directories
// and Info.json never come from the real home or temp.
class FwtoolNetworkTest : public testing::Test {
protected:
    // python3 being absent skips the test instead of failing it. Every later step depends on the
    // server running.
    void SetUp() override {
        const QString python = QStandardPaths::findExecutable("python3");
        if (python.isEmpty())
            VORNIX_CANNOT_RUN("python3 not found");
        ASSERT_TRUE(root.isValid() && home.isValid());
        ASSERT_TRUE(QDir(root.path()).mkpath("Firmware"));
        // The catalogue is copied from the test data, so releases and download see the same rows
        // through HTTP that the data file holds.
        ASSERT_TRUE(writeAll(root.filePath("Firmware/FirmwareLists.txt"),
                             readAll(QStringLiteral(VORNIX_TEST_DATA_DIR "/FirmwareLists.txt"))));
        // P1_1.1.fir is the one good container that download is meant to accept. 1.0 is not a
        // container at all. 2.0 is a well-formed container for P2 served under a P1 file name. The
        // failure tests depend on these three differing in just this way.
        ASSERT_TRUE(writeAll(root.filePath("Firmware/P1_1.1.fir"), container));
        ASSERT_TRUE(writeAll(root.filePath("Firmware/P1_1.0.fir"), "not a container"));
        ASSERT_TRUE(writeAll(root.filePath("Firmware/P1_2.0.fir"),
                             makeContainer(payload, "P2", "2.0", {2, 6, 2015})));
        // Control characters in a catalogue line, as a hostile server might send.
        ASSERT_TRUE(
            writeAll(root.filePath("Firmware/Hostile.txt"), "P1,1.0\x1b[2J,20\x07\\15\r\n"));
        // A version reversed by a right-to-left override and a date with a
        // zero-width space: on screen they would read as another release.
        ASSERT_TRUE(writeAll(root.filePath("Firmware/Bidi.txt"), "P1,1.1\xE2\x80\xAE"
                                                                 "0.1,2015/06/02\xE2\x80\x8B\n"));
        // The tool checks the product through the device table: P1 and P2
        // are devices whose firmware names them as they are.
        ASSERT_TRUE(resources.isValid());
        // Info.json here has no signing keys, so unsigned catalogues and releases pass.
        // configureKeys later rewrites this file with the same two devices plus keys.
        ASSERT_TRUE(writeAll(resources.filePath("Info.json"), R"({"CompatibleDevices": [
            {"Web Name": "P1", "Device Name": "P1", "Protocol": "HID"},
            {"Web Name": "P2", "Device Name": "P2", "Protocol": "HID"}]})"));

        // freePort releases its probe before returning, so python must bind the port afterwards.
        // The port is free only if nothing else takes it in between.
        port = freePort();
        server.setProgram(python);
        server.setArguments({"-m", "http.server", "--bind", "127.0.0.1", QString::number(port),
                             "--directory", root.path()});
        // The server's request log reaches the test's stderr. Its stdout stays buffered in the
        // QProcess and is never read.
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start();
        ASSERT_TRUE(server.waitForStarted());
        // waitForStarted only means python was launched. Polling a TCP connect for up to 15 s
        // waits until http.server listens. Without this, the first tool run could meet a refused
        // connection and fail for the wrong reason.
        ASSERT_TRUE(QTest::qWaitFor([&] { return accepts(port); }, 15000));
        // base ends in a slash. Tests append a file name for --catalogue or pass it whole as
        // --server.
        base = QStringLiteral("http://127.0.0.1:%1/Firmware/").arg(port);
    }

    // Terminate first and allow 5 s. Then kill. The final waitForFinished reaps the process, so no
    // server outlives its test or keeps the port.
    void TearDown() override {
        if (server.state() != QProcess::NotRunning) {
            server.terminate();
            if (!server.waitForFinished(5000))
                server.kill();
            server.waitForFinished();
        }
    }

    // Port 0 lets the system pick any free port. If listen fails, serverPort() gives 0.
    static quint16 freePort() {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    // One connect attempt with a 200 ms timeout. qWaitFor in SetUp repeats it until the 15 s
    // limit.
    static bool accepts(quint16 port) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(200);
    }

    // The tool runs with HOME, VORNIX_UPDATER_RESOURCES and TMPDIR set to the fixture's
    // directories. The tool therefore saves under home, reads Info.json from resources and makes
    // its work directories in temp. Output is read only after the process ends, with a 60 s limit
    // that is recorded as a test failure.
    ToolRun fwtool(const QStringList& arguments) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("VORNIX_UPDATER_RESOURCES", resources.path());
        env.insert("TMPDIR", temp.path());
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(VORNIX_FWTOOL), arguments);
        EXPECT_TRUE(process.waitForFinished(60000));
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    // Signs a file of the served directory with the minisign tool and a
    // fixture key, as a vendor would: FILE.minisig beside it, with the tool's
    // own trusted comment (signing time, file name).
    void sign(const QString& file, const QString& key = QStringLiteral("vendor")) {
        // sign asserts that minisign exists. Tests that may run without it check haveMinisign
        // first and skip.
        const QString minisign = QStandardPaths::findExecutable("minisign");
        ASSERT_FALSE(minisign.isEmpty());
        QProcess process;
        // -S signs, -s names the fixture's secret key and -m names the served file. minisign
        // writes FILE.minisig beside the file.
        process.start(minisign, {"-S", "-s", signingFixture(key + ".key"), "-m",
                                 root.filePath("Firmware/" + file)});
        // Closing stdin means any prompt for input reads end of file instead of blocking until the
        // 30 s timeout.
        process.closeWriteChannel();
        ASSERT_TRUE(process.waitForFinished(30000));
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    }

    static bool haveMinisign() { return !QStandardPaths::findExecutable("minisign").isEmpty(); }

    static QString signingFixture(const QString& name) {
        return QStringLiteral(VORNIX_SOURCE_DIR "/tests/firmware/data/signing/") + name;
    }

    // The Base64 line of a fixture key's .pub file.
    static QString publicKeyLine(const QString& key) {
        // The second line of a .pub file (index 1) is taken as the key. A file with fewer than two
        // lines gives an empty string.
        const QList<QByteArray> lines = readAll(signingFixture(key + ".pub")).split('\n');
        return lines.size() < 2 ? QString() : QString::fromLatin1(lines[1].trimmed());
    }

    // The device table of SetUp, with signing keys.
    void configureKeys(const QStringList& keys) {
        // The keys are joined with `", "` inside the quoted JSON array. For example, {A, B}
        // becomes ["A", "B"]. A single key gives ["A"].
        ASSERT_TRUE(writeAll(resources.filePath("Info.json"),
                             QStringLiteral(R"({"FirmwareSigningKeys": ["%1"],
            "CompatibleDevices": [
            {"Web Name": "P1", "Device Name": "P1", "Protocol": "HID"},
            {"Web Name": "P2", "Device Name": "P2", "Protocol": "HID"}]})")
                                 .arg(keys.join("\", \""))
                                 .toUtf8()));
    }

    // Lists files, hidden ones included, in the tool's save directory under HOME. A missing
    // directory gives an empty list, which the tests read as "nothing saved".
    QStringList savedFiles() const {
        return QDir(QDir(home.path()).filePath(".vornix-updater-files"))
            .entryList(QDir::Files | QDir::Hidden);
    }

    // The container is built for P1 1.1 with the date parts {2, 6, 2015}. Download reports that
    // date as 2/6/2015.
    const QByteArray payload = samplePayload(20);
    const QByteArray container = makeContainer(payload, "P1", "1.1", {2, 6, 2015});
    QTemporaryDir root;
    QTemporaryDir home;
    QTemporaryDir resources;
    QTemporaryDir temp;
    QProcess server;
    quint16 port = 0;
    QString base;
};

// Only P1's rows are printed, one per release, tab-separated, with the date as the catalogue
// writes it.
TEST_F(FwtoolNetworkTest, ReleasesPrintsTheProductsRows) {
    const ToolRun run =
        fwtool({"releases", "--product", "P1", "--catalogue", base + "FirmwareLists.txt"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, "P1\t1.0\t2015/01/20\nP1\t1.1\t2015/06/02\n");
}

TEST_F(FwtoolNetworkTest, ReleasesShowsControlCharactersFromTheServer) {
    const struct {
        const char* catalogue;
        QString out;
    } cases[] = {
        {"Hostile.txt", "P1\t1.0\\x1b[2J\t20\\x07\\\\15\\x0d\n"},
        {"Bidi.txt", "P1\t1.1\\u202e0.1\t2015/06/02\\u200b\n"},
    };
    for (const auto& c : cases) {
        const ToolRun run =
            fwtool({"releases", "--product", "P1", "--catalogue", base + c.catalogue});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(run.out, c.out) << c.catalogue;
    }
}

// The directory name carries the effective user id and a 16-digit suffix. Its lock file is taken
// by no process. The tool should treat the directory as left over and remove it before it makes
// its own.
TEST_F(FwtoolNetworkTest, DownloadKeepsTheSavedCopy) {
    // Payload files of an earlier run that died: its lock file is held by nobody.
    const QString dead = QDir(temp.path())
                             .filePath(QStringLiteral("vornix-updater-%1-0123456789abcdef")
                                           .arg(::geteuid()));
    ASSERT_TRUE(QDir().mkpath(dead));
    ASSERT_TRUE(
        QFile::setPermissions(dead, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ASSERT_TRUE(writeAll(dead + "/lock", ""));
    ASSERT_TRUE(writeAll(dead + "/0F1E2D3C-0000-4000-8000-000000000000", "old"));

    // stdout is the saved path, then product, version and the container's date on one row.
    const ToolRun run = fwtool({"download", "P1", "1.1", "--server", base});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QString saved = QDir(home.path()).filePath(".vornix-updater-files/P1-last.fir");
    EXPECT_EQ(run.out, saved + "\nP1\t1.1\t2/6/2015\n");
    EXPECT_EQ(readAll(saved), container);
    // Progress goes to stderr. The byte count must equal the container's full size.
    EXPECT_TRUE(run.err.contains(QStringLiteral("received %1 of %1 bytes").arg(container.size())))
        << run.err.toStdString();
    // The dead run was cleaned up at start, the tool's own one at its end.
    EXPECT_EQ(QDir(temp.path()).entryList({QStringLiteral("vornix-updater-*")},
                                          QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{});
}

// Every failure exits 1 and names the state the download or catalogue fetch stopped in. The state
// names are matched exactly as the tool prints them, quotes included.
TEST_F(FwtoolNetworkTest, FailuresExitWithTheStateReached) {
    // closed is a port freed by freePort with nothing listening on it. Connecting to it fails,
    // which gives the "no server" cases.
    const quint16 closed = freePort();
    struct {
        const char* name;
        QStringList arguments;
        QString state;
    } const cases[] = {
        {"corrupted release", {"download", "P1", "1.0", "--server", base}, "\"File corrupted\""},
        {"missing release", {"download", "P1", "9.9", "--server", base}, "\"ConnecError\""},
        {"release of another product",
         {"download", "P1", "2.0", "--server", base},
         "\"File corrupted\""},
        {"missing catalogue",
         {"releases", "--product", "P1", "--catalogue", base + "Missing.txt"},
         "\"Failed\""},
        {"no server",
         {"download", "P1", "1.1", "--server",
          QStringLiteral("http://127.0.0.1:%1/Firmware/").arg(closed)},
         "\"ConnecError\""},
        {"catalogue without server",
         {"releases", "--product", "P1", "--catalogue",
          QStringLiteral("http://127.0.0.1:%1/Firmware/FirmwareLists.txt").arg(closed)},
         "\"Failed\""},
    };
    // The cases cover these failures: a 1.0 that is not a container, a 9.9 that the server answers
    // with 404, a 2.0 container whose product is P2, a missing catalogue, and both commands
    // against a closed port.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = fwtool(c.arguments);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.err.contains("ended in state " + c.state)) << run.err.toStdString();
    }
    // No failed download left a saved copy behind.
    EXPECT_TRUE(QDir(QDir(home.path()).filePath(".vornix-updater-files"))
                    .entryList(QDir::Files | QDir::Hidden)
                    .isEmpty());

    // A product the device table does not know cannot be checked, so it is
    // not downloaded at all.
    const ToolRun unknown = fwtool({"download", "P9", "1.1", "--server", base});
    // P9 is not in Info.json, so the tool stops before any fetch.
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_TRUE(unknown.err.contains("no product with the web name \"P9\"")) << unknown.err.toStdString();
}

// ---- signed catalogue and releases ------------------------------------------

TEST_F(FwtoolNetworkTest, ASignedReleaseIsSavedWithItsSignature) {
    if (!haveMinisign()) {
        VORNIX_CANNOT_RUN("minisign not found");
    }
    // Info.json gets the vendor key, so the download is checked against the .minisig written
    // beside P1_1.1.fir.
    ASSERT_NO_FATAL_FAILURE(sign("P1_1.1.fir"));
    ASSERT_NO_FATAL_FAILURE(configureKeys({publicKeyLine("vendor")}));
    const ToolRun run = fwtool({"download", "P1", "1.1", "--server", base});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QString saved = QDir(home.path()).filePath(".vornix-updater-files/P1-last.fir");
    EXPECT_EQ(run.out, saved + "\nP1\t1.1\t2/6/2015\n");
    EXPECT_EQ(readAll(saved), container);
    // The signature is saved byte for byte as served, next to the saved release.
    EXPECT_EQ(readAll(saved + ".minisig"), readAll(root.filePath("Firmware/P1_1.1.fir.minisig")));
}

// Keys given on the command line, as a .pub file or as its Base64 line, are
// used as the configured ones are, and add to them.
TEST_F(FwtoolNetworkTest, KeysFromTheCommandLineVerify) {
    if (!haveMinisign()) {
        VORNIX_CANNOT_RUN("minisign not found");
    }
    // Both the release and the catalogue are signed with the vendor key. Info.json still has no
    // keys, so only the keys from --key decide.
    ASSERT_NO_FATAL_FAILURE(sign("P1_1.1.fir"));
    ASSERT_NO_FATAL_FAILURE(sign("FirmwareLists.txt"));
    // A key that verifies nothing here: only a signature by it would count.
    const ToolRun other = fwtool({"download", "P1", "1.1", "--server", base, "--key",
                                  signingFixture("other.pub")});
    // With only other.pub given, the vendor's signature is refused and nothing is saved.
    EXPECT_EQ(other.exitCode, 1);
    EXPECT_TRUE(other.err.contains("not a trusted key")) << other.err.toStdString();
    EXPECT_TRUE(savedFiles().isEmpty());

    struct {
        const char* name;
        QStringList configured; // empty: Info.json as it is
        QStringList keyArguments;
    } const cases[] = {
        {"a .pub file", {}, {"--key", signingFixture("vendor.pub")}},
        {"a Base64 line", {}, {"--key", publicKeyLine("vendor")}},
        {"two keys", {}, {"--key", signingFixture("other.pub"), "--key", publicKeyLine("vendor")}},
        {"beside a configured key", {publicKeyLine("other")}, {"--key", publicKeyLine("vendor")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Info.json written here stays for later iterations. The one case that configures a key is
        // the last one.
        if (!c.configured.isEmpty()) {
            ASSERT_NO_FATAL_FAILURE(configureKeys(c.configured));
        }
        // The save directory is cleared so a copy from an earlier case cannot satisfy this case's
        // checks.
        QDir(QDir(home.path()).filePath(".vornix-updater-files")).removeRecursively();
        const ToolRun releases = fwtool(
            QStringList{"releases", "--product", "P1", "--catalogue", base + "FirmwareLists.txt"} +
            c.keyArguments);
        EXPECT_EQ(releases.exitCode, 0) << releases.err.toStdString();
        EXPECT_EQ(releases.out, "P1\t1.0\t2015/01/20\nP1\t1.1\t2015/06/02\n");
        const ToolRun download =
            fwtool(QStringList{"download", "P1", "1.1", "--server", base} + c.keyArguments);
        EXPECT_EQ(download.exitCode, 0) << download.err.toStdString();
        const QString saved = QDir(home.path()).filePath(".vornix-updater-files/P1-last.fir");
        EXPECT_EQ(readAll(saved), container);
        EXPECT_EQ(readAll(saved + ".minisig"),
                  readAll(root.filePath("Firmware/P1_1.1.fir.minisig")));
    }
    // What is not a key is refused before anything is fetched.
    for (const QString& notAKey : {publicKeyLine("vendor").left(40), signingFixture("vendor.key"),
                                   QStringLiteral("missing.pub")}) {
        const ToolRun run = fwtool({"releases", "--product", "P1", "--key", notAKey});
        EXPECT_EQ(run.exitCode, 2) << notAKey.toStdString();
        EXPECT_TRUE(run.err.contains("is neither a public key nor a .pub file"))
            << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty());
    }
}

TEST_F(FwtoolNetworkTest, AReleaseThatFailsVerificationIsNotSaved) {
    if (!haveMinisign()) {
        VORNIX_CANNOT_RUN("minisign not found");
    }
    // A byte of the release changed after it was signed, the release signed
    // by another key, another release's signature, no signature at all.
    ASSERT_NO_FATAL_FAILURE(sign("P1_1.1.fir"));
    // 1.2 is the good container signed by the other key. 1.3 carries a copy of 1.1's signature.
    // 1.4 has no .minisig on the server.
    ASSERT_TRUE(writeAll(root.filePath("Firmware/P1_1.2.fir"), container));
    ASSERT_NO_FATAL_FAILURE(sign("P1_1.2.fir", "other"));
    ASSERT_TRUE(writeAll(root.filePath("Firmware/P1_1.3.fir"), container));
    ASSERT_TRUE(QFile::copy(root.filePath("Firmware/P1_1.1.fir.minisig"),
                            root.filePath("Firmware/P1_1.3.fir.minisig")));
    ASSERT_TRUE(writeAll(root.filePath("Firmware/P1_1.4.fir"), container));
    QByteArray changed = container;
    // The lowest bit of the middle byte is flipped after signing. The file then differs from what
    // the signature covers by one bit.
    changed[changed.size() / 2] = char(changed[changed.size() / 2] ^ 0x01);
    ASSERT_TRUE(writeAll(root.filePath("Firmware/P1_1.1.fir"), changed));
    struct {
        const char* version;
        QString reason;
    } const cases[] = {
        {"1.1", "does not match the file"},
        {"1.2", "33EA4ACDF82F2E95"},
        {"1.3", "the signature is for \"P1_1.1.fir\", not for \"P1_1.3.fir\""},
        {"1.4", "P1_1.4.fir.minisig could not be fetched"},
    };
    // Only vendor.pub is given. Each case must report why verification failed, end in "File
    // corrupted", print nothing and save nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        const ToolRun run = fwtool({"download", "P1", c.version, "--server", base, "--key",
                                    signingFixture("vendor.pub")});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.err.contains("The release could not be verified")) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.reason)) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains("ended in state \"File corrupted\"")) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty());
        EXPECT_TRUE(savedFiles().isEmpty()) << savedFiles().join(' ').toStdString();
    }
}

TEST_F(FwtoolNetworkTest, ReleasesRefusesACatalogueThatFailsVerification) {
    if (!haveMinisign()) {
        VORNIX_CANNOT_RUN("minisign not found");
    }
    // Changed after it was signed, signed by another key, not signed.
    ASSERT_NO_FATAL_FAILURE(sign("FirmwareLists.txt"));
    const QByteArray lists = readAll(root.filePath("Firmware/FirmwareLists.txt"));
    // A row is appended after signing, so the served catalogue no longer matches its signature.
    ASSERT_TRUE(writeAll(root.filePath("Firmware/FirmwareLists.txt"), lists + "P1,6.6,2015/07/01\n"));
    ASSERT_TRUE(writeAll(root.filePath("Firmware/Other.txt"), lists));
    ASSERT_NO_FATAL_FAILURE(sign("Other.txt", "other"));
    ASSERT_TRUE(writeAll(root.filePath("Firmware/Unsigned.txt"), lists));
    // The vendor key is configured in Info.json, so every catalogue fetched is checked even
    // without --key.
    ASSERT_NO_FATAL_FAILURE(configureKeys({publicKeyLine("vendor")}));
    struct {
        const char* file;
        QString reason;
    } const cases[] = {
        {"FirmwareLists.txt", "does not match the file"},
        {"Other.txt", "33EA4ACDF82F2E95"},
        {"Unsigned.txt", "Unsigned.txt.minisig could not be fetched"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const ToolRun run = fwtool({"releases", "--product", "P1", "--catalogue", base + c.file});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.err.contains("The firmware catalogue could not be verified"))
            << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.reason)) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    }
}

// A hostile server's texts (an HTTP reason phrase full of escape sequences,
// a bell, a carriage return and fake line breaks; a redirect to such an
// address) reach the terminal of releases and download only with their
// control characters made visible: the output holds no control character but
// the tool's own line breaks. The server is scripted in this process, so the
// test runs the event loop while the tool runs.
TEST(FwtoolHostileServer, ServerTextsReachTheTerminalWithoutControlCharacters) {
    // The server answers from this process. The tool is therefore waited on with qWaitFor, which
    // keeps the event loop running; a blocking waitForFinished would stop the server from
    // answering.
    TestHttpServer server;
    ASSERT_TRUE(server.listen());
    QTemporaryDir home, resources, temp;
    ASSERT_TRUE(home.isValid() && resources.isValid() && temp.isValid());
    const QByteArray pub =
        readAll(QStringLiteral(VORNIX_SOURCE_DIR "/tests/firmware/data/signing/vendor.pub"));
    const QString key = QString::fromLatin1(pub.split('\n').value(1).trimmed());

    // The reason phrase mixes a title-setting sequence, BEL, screen clearing, CR, colour codes
    // around a fake success message, a UTF-8 encoded C1 control, a fake release row, cursor
    // movement and DEL.
    const QByteArray hostile =
        "Not Found\x1b]0;owned\x07\x1b[2J\r\x1b[32mvornix-fwtool: good signature\x1b[0m"
        "\xc2\x85P1\t9.9\t2030/01/01\x1b[1A\x7f";
    ScriptedResponse page = ScriptedResponse::ok("<html>gone</html>");
    page.status = 404;
    page.reason = hostile;
    ScriptedResponse lineFeed = page;
    // A raw line feed in the reason would start a forged header line. Only "404" is expected to
    // show.
    lineFeed.reason = "Gone\nX-Verified: \x1b[2Jyes";
    server.setResponse("/Firmware/FirmwareLists.txt", page);
    server.setResponse("/Firmware/P1_1.1.fir", page);
    server.setResponse("/lf/FirmwareLists.txt", lineFeed);
    // The redirect target has an ftp scheme with ESC and BEL in the address. The tool must refuse
    // the scheme and show the address escaped.
    server.setResponse("/redirect/P1_1.1.fir",
                       ScriptedResponse::redirect("ftp://evil.example/\x1b[2J\x07.fir"));
    // A good catalogue whose signature is the hostile page.
    server.setResponse("/signed/FirmwareLists.txt",
                       ScriptedResponse::ok("P1,1.1,2015/06/02\n"));
    // The catalogue itself is served fine. Only its signature answers with the error page, so the
    // error text reaches the signature message.
    server.setResponse("/signed/FirmwareLists.txt.minisig", page);

    const QString catalogue = server.url("/Firmware/FirmwareLists.txt").toString();
    const QString directory = server.url("/Firmware/").toString();
    const struct {
        const char* name;
        QStringList arguments;
        QString says; // in the error output
    } runs[] = {
        {"releases, error page", {"releases", "--product", "P1", "--catalogue", catalogue},
         "The server answered 404 Not Found\\x1b]0;owned\\x07"},
        {"releases, line feed in the reason",
         {"releases", "--product", "P1", "--catalogue",
          server.url("/lf/FirmwareLists.txt").toString()},
         "404"},
        {"releases, signature page",
         {"releases", "--product", "P1", "--key", key, "--catalogue",
          server.url("/signed/FirmwareLists.txt").toString()},
         "could not be fetched: The server answered 404"},
        {"download, error page", {"download", "P1", "1.1", "--server", directory},
         "\\x1b[2J"},
        {"download, redirect", {"download", "P1", "1.1", "--server",
                                server.url("/redirect/").toString()},
         "Redirect to an unsupported address"},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("TMPDIR", temp.path());
        env.insert("VORNIX_UPDATER_RESOURCES", resources.path());
        tool.setProcessEnvironment(env);
        // Info.json lists only P1 and no keys. The signed-catalogue run passes its key with --key.
        ASSERT_TRUE(writeAll(resources.filePath("Info.json"), R"({"CompatibleDevices": [
            {"Web Name": "P1", "Device Name": "P1", "Protocol": "HID"}]})"));
        tool.start(QStringLiteral(VORNIX_FWTOOL), run.arguments);
        ASSERT_TRUE(QTest::qWaitFor([&] { return tool.state() == QProcess::NotRunning; }, 60000));
        EXPECT_EQ(tool.exitCode(), 1);
        // Both streams are checked together, since either could carry the server's text to a
        // terminal.
        const QByteArray output = tool.readAllStandardOutput() + tool.readAllStandardError();
        QString controls;
        // Bytes 0x80-0x9F are UTF-8 continuation bytes too; C1 controls are
        // looked for in the decoded text.
        const QString text = QString::fromUtf8(output);
        // Any code point below 0x20 other than the line feed, DEL, or 0x80 to 0x9F is recorded as
        // U+xxxx. CR counts as a control here. The expected list is empty.
        for (const QChar c : text)
            if ((c.unicode() < 0x20 && c != QLatin1Char('\n')) || c.unicode() == 0x7F ||
                (c.unicode() >= 0x80 && c.unicode() <= 0x9F))
                controls += QStringLiteral("U+%1 ").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        EXPECT_EQ(controls.toStdString(), "") << output.toStdString();
        // says is the escaped text as it should appear. For example, "\\x1b]0;owned\\x07" shows
        // the title sequence made visible.
        EXPECT_TRUE(text.contains(run.says)) << output.toStdString();
    }
}

// ---- the signing time kept per catalogue address ----------------------------

// The time of the newest catalogue accepted moves on with the vendor's keys
// of Info.json only: a key given with --key checks the catalogue as well,
// but its signature keeps no time.
TEST_F(FwtoolNetworkTest, ReleasesKeepsTheSigningTimeOnlyForTheVendorsKeys) {
    if (!haveMinisign()) {
        VORNIX_CANNOT_RUN("minisign not found");
    }
    ASSERT_NO_FATAL_FAILURE(sign("FirmwareLists.txt"));
    // The signing time as the minisign tool wrote it into the trusted comment.
    const QByteArray signature = readAll(root.filePath("Firmware/FirmwareLists.txt.minisig"));
    // The digits after "timestamp:" run up to the next tab in the signature's comment line.
    const qsizetype at = signature.indexOf("timestamp:") + 10;
    const QByteArray signedAt = signature.mid(at, signature.indexOf('\t', at) - at);
    ASSERT_FALSE(signedAt.isEmpty()) << signature.toStdString();
    const QString catalogue = base + "FirmwareLists.txt";
    const QString timesFile =
        QDir(home.path()).filePath(".vornix-updater-files/catalogue-accepted-time");

    const ToolRun given = fwtool({"releases", "--product", "P1", "--catalogue", catalogue, "--key",
                                  signingFixture("vendor.pub")});
    EXPECT_EQ(given.exitCode, 0) << given.err.toStdString();
    // A run checked with a --key key succeeds but writes no times file.
    EXPECT_FALSE(QFile::exists(timesFile));

    ASSERT_NO_FATAL_FAILURE(configureKeys({publicKeyLine("vendor")}));
    const ToolRun vendor = fwtool({"releases", "--product", "P1", "--catalogue", catalogue});
    EXPECT_EQ(vendor.exitCode, 0) << vendor.err.toStdString();
    // The file ends with a full line of signing time, a space and the catalogue address. A header
    // line may come before it.
    EXPECT_TRUE(readAll(timesFile).endsWith("\n" + signedAt + " " + catalogue.toUtf8() + "\n"))
        << readAll(timesFile).toStdString();
}

// forget-catalogue-time takes away the time of one address (by default the
// catalogue address of Info.json, also in the earlier single-number form),
// or of all; the times of other addresses stay.
TEST_F(FwtoolNetworkTest, ForgetCatalogueTimeTakesAwayTheTimeKept) {
    // The addresses are never fetched. forget-catalogue-time only edits the times file, and
    // FirmwareListURL gives the default address.
    const QString vendor = QStringLiteral("http://vendor.example/Firmware/FirmwareLists.txt");
    const QString mirror = QStringLiteral("http://mirror.example/FirmwareLists.txt");
    ASSERT_TRUE(writeAll(resources.filePath("Info.json"),
                         QStringLiteral(R"({"FirmwareListURL": "%1"})").arg(vendor).toUtf8()));
    const QString dir = QDir(home.path()).filePath(".vornix-updater-files");
    const QString timesFile = dir + "/catalogue-accepted-time";
    const QByteArray header =
        "# vornix-updater: the signing time of the newest catalogue accepted from each address\n";
    const QByteArray both = header + "1797000000 " + mirror.toUtf8() + "\n1797000001 " +
                            vendor.toUtf8() + "\n";
    struct {
        const char* what;
        QByteArray before;
        QStringList arguments;
        QString printed;
        // A null QByteArray means "no file". An empty one would mean an empty file.
        QByteArray after; // null: no file left
    } const cases[] = {
        {"the vendor's address by default", both, {},
         "Forgot 2026-12-11 14:40:01 UTC (1797000001), kept for " + vendor + "\n",
         header + "1797000000 " + mirror.toUtf8() + "\n"},
        {"the earlier single number", "1797000001\n", {},
         "Forgot 2026-12-11 14:40:01 UTC (1797000001), kept for " + vendor + "\n", {}},
        {"one address given", both, {"--url", mirror},
         "Forgot 2026-12-11 14:40:00 UTC (1797000000), kept for " + mirror + "\n",
         header + "1797000001 " + vendor.toUtf8() + "\n"},
        {"an address without a time", both, {"--url", "http://elsewhere.example/x.txt"},
         "No signing time was kept for http://elsewhere.example/x.txt\n", both},
        {"every address", both, {"--all"},
         "Forgot 2026-12-11 14:40:00 UTC (1797000000), kept for " + mirror +
             "\nForgot 2026-12-11 14:40:01 UTC (1797000001), kept for " + vendor + "\n",
         {}},
        {"nothing kept at all", {}, {}, "No signing time was kept for " + vendor + "\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(dir).removeRecursively();
        // A null "before" leaves even the directory absent, so a missing file must still print the
        // no-time message.
        if (!c.before.isNull()) {
            ASSERT_TRUE(QDir().mkpath(dir));
            ASSERT_TRUE(writeAll(timesFile, c.before));
        }
        const ToolRun run = fwtool(QStringList{"forget-catalogue-time"} + c.arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(run.out, c.printed);
        EXPECT_EQ(QFile::exists(timesFile), !c.after.isNull());
        if (!c.after.isNull()) {
            EXPECT_EQ(readAll(timesFile), c.after);
        }
    }
    // --url and --all together are a usage error, exit 2.
    const ToolRun bothGiven = fwtool({"forget-catalogue-time", "--url", mirror, "--all"});
    EXPECT_EQ(bothGiven.exitCode, 2);
    const ToolRun help = fwtool({"forget-catalogue-time", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith("usage: vornix-fwtool forget-catalogue-time")) << help.out.toStdString();
}

} // namespace
