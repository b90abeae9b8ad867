// The programmer-route flasher against stand-in tools: small scripts in a
// temporary resource directory that record their argument vectors and play
// back avrdude's error output in awkwardly split chunks, or hang, fail and
// ignore signals as a plan tells them.

#include "flash/dfu/VXFirmwareFlash.h"
#include "flash/dfu/ProgrammerPartName.h"
#include "core/DebugLog.h"
#include "core/Logging.h"
#include "PropertyObserver.h"

#include "MissingTool.h"
#include "PayloadFixtures.h"
#include "TempDir.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtCore/qtestsupport_core.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <vector>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>

namespace {

QString readText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

QStringList readLines(const QString& path) {
    QString text = readText(path);
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

void writeText(const QString& path, const QByteArray& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// True while a process with that id exists (a zombie counts: its parent has
// not collected it yet).
bool processExists(const QString& pidFile) {
    bool ok = false;
    const pid_t pid = readText(pidFile).trimmed().toInt(&ok);
    if (!ok || pid <= 0)
        return false;
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

struct Observed {
    QString key;
    QVariant value;
    bool launchRan = false;  // had the launch tool written its record yet?
    bool logWritten = false; // was a failure log in the home directory yet?
};

// The run is over at "FlashNOK" or at the end of the launch step.
bool endsTheRun(const QString& key, const QVariant& value) {
    if (key == QLatin1String("status"))
        return value == QStringLiteral("FlashNOK");
    if (key == QLatin1String("launchState"))
        return value == QStringLiteral("Launched") || value == QStringLiteral("LaunchFailed") ||
               value == QStringLiteral("LaunchSkipped");
    return false;
}

class FirmwareFlashTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "dfu-flash-test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
    }

    void SetUp() override {
        ASSERT_TRUE(resources_.isValid() && home_.isValid());
        qputenv("VORNIX_UPDATER_RESOURCES", resources_.path().toLocal8Bit());
        qputenv("HOME", home_.path().toLocal8Bit());
        installTool(QStringLiteral("fake-programmer.sh"), VXFirmwareFlash::kProgrammerTool);
        installTool(QStringLiteral("fake-launch.sh"), VXFirmwareFlash::kLaunchTool);
        writeText(resource(VXFirmwareFlash::kProgrammerConfig), "# configuration\n");
        writeText(resource("image.hex"), ":0400000001020304F2\n:00000001FF\n");
        DebugLog::clear();
    }

    void installTool(const QString& fixture, const char* name) {
        const QString to = resource(name);
        ASSERT_TRUE(QFile::copy(QStringLiteral(VORNIX_TEST_DATA_DIR "/") + fixture, to));
        QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }

    QString resource(const char* name) const { return resources_.filePath(QLatin1String(name)); }

    QStringList logFiles() const {
        return QDir(home_.path()).entryList({QStringLiteral("VornixUpdater-*.log")}, QDir::Files);
    }

    // Runs one flash to its end, launch step included, recording every
    // notification of the properties the window observes. `onObserved` sees
    // each notification as it arrives (to stop the run at a given moment).
    void runFlash(VXFirmwareFlash& flash,
                  const std::function<void(const Observed&)>& onObserved = {}) {
        QEventLoop loop;
        PropertyObserver observer([&](const QString& key, QObject*, const QVariant& value) {
            observed_.push_back(
                {key, value, QFile::exists(resource("launch.args")), !logFiles().isEmpty()});
            if (onObserved)
                onObserved(observed_.back());
            if (endsTheRun(key, value))
                loop.quit(); // takes effect once the handler chain has returned
        });
        for (const char* property :
             {"status", "progress", "lastOperation", "launchState", "launchProblem"})
            ASSERT_TRUE(observer.observe(&flash, property));
        // Each state text is followed at once by the typed signal of the
        // same value, through the whole run: (signal, text) in order.
        std::vector<std::pair<QString, QString>> states;
        const auto record = [&](const char* signal) {
            return [&states, signal](const QString& t) { states.emplace_back(signal, t); };
        };
        const auto recordTyped = [&](const char* signal, auto toText) {
            return [&states, signal, toText](auto v) { states.emplace_back(signal, toText(v)); };
        };
        using F = VXFirmwareFlash;
        QObject::connect(&flash, &F::statusChanged, &loop, record("status"));
        QObject::connect(&flash, &F::flashStatusChanged, &loop,
                         recordTyped("flashStatus", &F::statusName));
        QObject::connect(&flash, &F::launchStateChanged, &loop, record("launchState"));
        QObject::connect(&flash, &F::launchPhaseChanged, &loop,
                         recordTyped("launchPhase", &F::launchStateName));
        QObject::connect(&flash, &F::lastOperationChanged, &loop, record("lastOperation"));
        QObject::connect(&flash, &F::operationChanged, &loop,
                         recordTyped("operation", &F::operationName));
        QTimer::singleShot(30000, &loop, [&] {
            ADD_FAILURE() << "flash did not end";
            loop.quit();
        });
        flash.start();
        loop.exec();
        const std::map<QString, QString> typedOf = {
            {"status", "flashStatus"}, {"launchState", "launchPhase"}, {"lastOperation", "operation"}};
        ASSERT_EQ(states.size() % 2, 0u);
        for (std::size_t i = 0; i < states.size(); i += 2) {
            ASSERT_EQ(typedOf.count(states[i].first), 1u) << states[i].first.toStdString();
            EXPECT_EQ(states[i + 1].first, typedOf.at(states[i].first));
            EXPECT_EQ(states[i + 1].second, states[i].second);
        }
    }

    // Where in the notifications the first (key, value) is; -1 when absent.
    qsizetype indexOf(const QString& key, const QVariant& value) const {
        for (std::size_t i = 0; i < observed_.size(); ++i)
            if (observed_[i].key == key && observed_[i].value == value)
                return qsizetype(i);
        return -1;
    }

    void removeLogs() {
        for (const QString& f : logFiles())
            QFile::remove(QDir(QDir::homePath()).filePath(f));
    }

    std::vector<QVariant> values(const QString& key) const {
        std::vector<QVariant> out;
        for (const Observed& o : observed_)
            if (o.key == key)
                out.push_back(o.value);
        return out;
    }

    const Observed* firstStatus(const QString& value) const {
        for (const Observed& o : observed_)
            if (o.key == QLatin1String("status") && o.value == value)
                return &o;
        return nullptr;
    }

    std::unique_ptr<VXFirmwareFlash> makeFlash(int bus, int address,
                                               const QString& launchTarget = "atxmega128a4u",
                                               const QString& image = QString()) {
        auto flash = std::make_unique<VXFirmwareFlash>(
            QUrl::fromLocalFile(image.isEmpty() ? resource("image.hex") : image),
            QStringLiteral("x128a4u"));
        flash->setBusNumber(bus);
        flash->setDevAddress(address);
        if (!launchTarget.isNull())
            flash->setDfuProgrammerTarget(launchTarget);
        return flash;
    }

    QTemporaryDir resources_;
    QTemporaryDir home_;
    std::vector<Observed> observed_;
};

TEST_F(FirmwareFlashTest, ToolsGetTheDeviceByBusAndAddressOnlyWhenBothAreKnown) {
    struct Case {
        int bus, address;
        const char* port;
        const char* launchTarget;
    };
    const Case cases[] = {
        {3, 12, "usb:003:012", "atxmega128a4u:3,12"},
        {20, 5, "usb:020:005", "atxmega128a4u:20,5"},
        {1, 127, "usb:001:127", "atxmega128a4u:1,127"},
        {0, 12, "usb", "atxmega128a4u"},
        {3, 0, "usb", "atxmega128a4u"},
        {0, 0, "usb", "atxmega128a4u"},
    };
    writeText(resource("plan.sh"), "exit 0\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        QFile::remove(resource("launch.args"));
        auto flash = makeFlash(c.bus, c.address);
        runFlash(*flash);
        EXPECT_EQ(flash->status(), QStringLiteral("FlashOK"));
        const QStringList expected = {
            "-C", resource(VXFirmwareFlash::kProgrammerConfig),
            "-p", "x128a4u",
            "-c", "flip2",
            "-P", c.port,
            "-U", QStringLiteral("application:w:") + resource("image.hex")};
        EXPECT_EQ(readLines(resource("programmer.args")), expected);
        EXPECT_EQ(readLines(resource("launch.args")),
                  QStringList({c.launchTarget, QStringLiteral("launch")}));
        EXPECT_TRUE(DebugLog::globalLogString().contains(QStringLiteral("Arguments : ")));
    }
}

TEST_F(FirmwareFlashTest, SuccessfulRunPublishesWritingProgressThenOkBeforeTheLaunch) {
    writeText(resource("plan.sh"), "chunk 'avrdude: AVR device initialized\\n'\n"
                                   "bar Writing\nbar Reading\n"
                                   "chunk 'avrdude done.  Thank you.\\n\\n'\nexit 0\n");
    auto flash = makeFlash(1, 7);
    runFlash(*flash);

    const auto statuses = values("status");
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0], QStringLiteral("Running"));
    EXPECT_EQ(statuses[1], QStringLiteral("FlashOK"));
    const Observed* ok = firstStatus(QStringLiteral("FlashOK"));
    ASSERT_NE(ok, nullptr);
    EXPECT_FALSE(ok->launchRan) << "FlashOK must be published before the launch tool runs";
    EXPECT_TRUE(QFile::exists(resource("launch.args")));

    // While writing, the marks only grow and reach the full bar; reading and
    // the lines in between leave the count alone.
    double last = 0.0;
    bool sawReading = false;
    QString operation;
    for (const Observed& o : observed_) {
        if (o.key == QLatin1String("lastOperation"))
            operation = o.value.toString();
        if (operation == QLatin1String("Reading"))
            sawReading = true;
        if (o.key == QLatin1String("progress")) {
            EXPECT_GE(o.value.toDouble(), last);
            last = o.value.toDouble();
        }
    }
    EXPECT_TRUE(sawReading);
    EXPECT_EQ(last, 50.0);
    EXPECT_GE(values("progress").size(), 5u) << "progress should arrive chunk by chunk";
    EXPECT_EQ(flash->progress(), 50.0);
    EXPECT_EQ(flash->lastOperation(), QStringLiteral("N/A"));
    EXPECT_TRUE(flash->outputString().contains(QStringLiteral("Writing | ") + QString(50, '#') +
                                               QStringLiteral(" | 100% 0.01s\n\n")));
    EXPECT_TRUE(logFiles().isEmpty());

    // The launch step follows "FlashOK" and ends the run.
    EXPECT_EQ(values("launchState"),
              (std::vector<QVariant>{QStringLiteral("Launching"), QStringLiteral("Launched")}));
    EXPECT_LT(indexOf("status", QStringLiteral("FlashOK")),
              indexOf("launchState", QStringLiteral("Launching")));
    EXPECT_TRUE(values("launchProblem").empty());
    EXPECT_TRUE(flash->launchProblem().isEmpty());
}

TEST_F(FirmwareFlashTest, TheLastLineOfAllOutputDecidesOperationAndProgress) {
    struct Case {
        const char* plan;
        const char* operation;
        double progress;
    };
    // Chunks that must arrive apart are separated by a longer pause.
    const Case cases[] = {
        // 25 marks, split over chunks in the middle of the bar
        {"chunk '\\nWriting | ##########'\nchunk '###############'\n", "Writing", 25},
        // a line break after the bar: the line being written is empty
        {"chunk '\\nWriting | ##########'\nsleep 0.3\nchunk '\\n'\n", "N/A", 10},
        // reading after writing keeps the writing count
        {"chunk '\\nWriting | ####'\nsleep 0.3\nchunk '\\nReading | ##'\n", "Reading", 4},
        // "|" in a chunk of its own: only the whole line counts
        {"chunk '\\nWriting '\nchunk '| ###'\n", "Writing", 3},
        // the last marks arrive with the line break that ends the bar: the
        // completed bar still counts in full
        {"chunk '\\nWriting | ####'\nsleep 0.3\nchunk '######## | 100% 0.01s\\n\\n'\n", "N/A", 12},
        {"chunk '\\nWriting | ##########\\n\\nReading | #'\n", "Reading", 10},
        // marks on earlier lines are not counted
        {"chunk '### \\nWriting | #'\n", "Writing", 1},
        {"chunk 'no bar at all'\n", "N/A", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plan);
        writeText(resource("plan.sh"), QByteArray(c.plan) + "exit 0\n");
        auto flash = makeFlash(0, 0);
        runFlash(*flash);
        EXPECT_EQ(flash->lastOperation(), QLatin1String(c.operation));
        EXPECT_EQ(flash->progress(), c.progress);
    }
}

TEST_F(FirmwareFlashTest, FailedRunWritesTheWholeDebugLogBeforeFlashNOK) {
    vornix::logging::debugLog(vornixUsb(), QStringLiteral("A Vornix device was connected"));
    writeText(resource("plan.sh"), "bar Writing\nchunk 'avrdude error: no matching'\n"
                                   "chunk ' USB device found\\n'\nexit 1\n");
    auto flash = makeFlash(1, 7);
    runFlash(*flash);

    const auto statuses = values("status");
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0], QStringLiteral("Running"));
    EXPECT_EQ(statuses[1], QStringLiteral("FlashNOK"));
    EXPECT_TRUE(firstStatus(QStringLiteral("FlashNOK"))->logWritten)
        << "the log file must exist when FlashNOK is published";
    EXPECT_FALSE(QFile::exists(resource("launch.args")));

    const QStringList files = logFiles();
    ASSERT_EQ(files.size(), 1);
    EXPECT_FALSE(files[0].contains(QLatin1Char(':')));
    EXPECT_EQ(QDir(QDir::homePath()).filePath(files[0]), flash->logFilePath());
    const QString log = readText(flash->logFilePath());
    EXPECT_EQ(log, DebugLog::globalLogString());
    EXPECT_TRUE(log.startsWith(QStringLiteral("[DEBUG] A Vornix device was connected\n")));
    const qsizetype arguments = log.indexOf(QStringLiteral("[DEBUG] Arguments : "));
    const qsizetype reason = log.indexOf(QStringLiteral("exited with status 1"));
    EXPECT_GT(arguments, 0);
    EXPECT_GT(reason, arguments);
    EXPECT_TRUE(
        log.endsWith(QStringLiteral("[DEBUG] ") + flash->outputString() + QStringLiteral("\n")))
        << "the tool's output comes last";
    EXPECT_TRUE(log.endsWith(QStringLiteral("avrdude error: no matching USB device found\n\n")));
}

TEST_F(FirmwareFlashTest, ToolThatCannotRunOrIsKilledEndsAsFlashNOKWithTheReason) {
    struct Case {
        const char* name;
        QFileDevice::Permissions permissions; // none: the tool is missing
        const char* plan;
        const char* reason;
        const char* output;
    };
    const QFileDevice::Permissions readOnly = QFileDevice::ReadOwner;
    const QFileDevice::Permissions runnable = QFileDevice::ReadOwner | QFileDevice::ExeOwner;
    const Case cases[] = {
        {"missing", {}, "exit 0\n", "could not be started", ""},
        {"not executable", readOnly, "exit 0\n", "could not be started", ""},
        {"killed", runnable, "chunk '\\nWriting | ###'\nkill -KILL $$\n", "terminated by signal 9",
         "\nWriting | ###"},
        {"terminated", runnable, "kill -TERM $$\n", "terminated by signal 15", ""},
    };
    const QString tool = resource(VXFirmwareFlash::kProgrammerTool);
    const QByteArray script = readText(tool).toUtf8();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& f : logFiles())
            QFile::remove(QDir(QDir::homePath()).filePath(f));
        DebugLog::clear();
        observed_.clear();
        QFile::remove(tool);
        if (c.permissions) {
            writeText(tool, script);
            QFile::setPermissions(tool, c.permissions);
        }
        writeText(resource("plan.sh"), c.plan);
        auto flash = makeFlash(1, 7);
        runFlash(*flash);

        const auto statuses = values("status");
        ASSERT_EQ(statuses.size(), 2u);
        EXPECT_EQ(statuses[0], QStringLiteral("Running"));
        EXPECT_EQ(statuses[1], QStringLiteral("FlashNOK"));
        EXPECT_FALSE(QFile::exists(resource("launch.args")));
        ASSERT_EQ(logFiles().size(), 1);
        const QString log = readText(flash->logFilePath());
        EXPECT_TRUE(log.contains(QLatin1String(c.reason))) << log.toStdString();
        EXPECT_TRUE(log.endsWith(QStringLiteral("[DEBUG] %1\n").arg(QLatin1String(c.output))));
    }
}

TEST_F(FirmwareFlashTest, OutputIsDecodedAcrossChunksAndLeniently) {
    // "é" split between two writes, then a byte that is never UTF-8.
    writeText(resource("plan.sh"), "chunk 'caf\\0303'\nchunk '\\0251 \\0377 ok\\n'\nexit 0\n");
    auto flash = makeFlash(0, 0);
    runFlash(*flash);
    EXPECT_EQ(flash->outputString(), QStringLiteral("caf\u00e9 \ufffd ok\n"));
}

TEST_F(FirmwareFlashTest, NoLaunchTargetMeansNoLaunchButStillFlashOK) {
    writeText(resource("plan.sh"), "exit 0\n");
    auto flash = makeFlash(1, 7, QString());
    runFlash(*flash);
    EXPECT_EQ(flash->status(), QStringLiteral("FlashOK"));
    EXPECT_FALSE(QFile::exists(resource("launch.args")));
    EXPECT_EQ(values("launchState"), std::vector<QVariant>{QStringLiteral("LaunchSkipped")});
    EXPECT_LT(indexOf("status", QStringLiteral("FlashOK")),
              indexOf("launchState", QStringLiteral("LaunchSkipped")));
    EXPECT_TRUE(logFiles().isEmpty());
}

// A line of 2 MB without a break reaches the flasher in many reads (a pipe
// holds 64 KiB); its marks count as if the line had come in one piece.
TEST_F(FirmwareFlashTest, AVeryLongLineInManyReadsCountsAsOne) {
    // 1 MiB of dots, the start of a writing bar, then 1 MiB of marks.
    writeText(resource("plan.sh"), "{ head -c 1048576 /dev/zero | tr '\\0' '.'\n"
                                   "  printf 'Writing | '\n"
                                   "  head -c 1048576 /dev/zero | tr '\\0' '#'; } >&2\n"
                                   "exit 0\n");
    auto flash = makeFlash(0, 0);
    runFlash(*flash);
    ASSERT_EQ(flash->status(), QStringLiteral("FlashOK"));
    EXPECT_EQ(flash->outputString().size(), 2 * 1048576 + 10);
    EXPECT_GT(values("lastOperation").size(), 1u) << "the line arrived in one read";
    EXPECT_EQ(flash->lastOperation(), QStringLiteral("Writing"));
    EXPECT_EQ(flash->progress(), 1048576.0);
}

// The launch step's failures. The image is in the device, so the status
// stays "FlashOK"; the reason is published before "LaunchFailed", and the
// failure log that holds it exists by then.
TEST_F(FirmwareFlashTest, AFailedLaunchIsLoggedAndPublishedWhileTheFlashStaysOK) {
    const QFileDevice::Permissions readOnly = QFileDevice::ReadOwner;
    const QFileDevice::Permissions runnable = QFileDevice::ReadOwner | QFileDevice::ExeOwner;
    struct Case {
        const char* name;
        QFileDevice::Permissions permissions; // none: the tool is missing
        const char* plan;
        int limitMs;
        const char* reason;
        const char* alsoLogged; // or nullptr
    };
    const int noLimit = VXFirmwareFlash::kDefaultLaunchTimeLimitMs;
    const Case cases[] = {
        {"exits 3", runnable, "exit 3\n", noLimit, "exited with status 3", nullptr},
        {"says why and exits 1", runnable, "echo 'dfu-programmer: no device present.' >&2\nexit 1\n",
         noLimit, "exited with status 1", "dfu-programmer: no device present."},
        {"killed", runnable, "kill -KILL $$\n", noLimit, "terminated by signal 9", nullptr},
        {"hangs, deaf to SIGTERM", runnable, "trap '' TERM\nexec sleep 1000\n", 500,
         "did not end within 0.5 seconds and was stopped", "sending SIGKILL"},
        {"not executable", readOnly, "exit 0\n", noLimit, "could not be started", nullptr},
        {"missing", {}, "exit 0\n", noLimit, "could not be started", nullptr},
    };
    writeText(resource("plan.sh"), "bar Writing\nexit 0\n");
    const QString tool = resource(VXFirmwareFlash::kLaunchTool);
    const QByteArray script = readText(tool).toUtf8();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        removeLogs();
        DebugLog::clear();
        observed_.clear();
        QFile::remove(resource("launch.args"));
        QFile::remove(tool);
        if (c.permissions) {
            writeText(tool, script);
            QFile::setPermissions(tool, c.permissions);
        }
        writeText(resource("launch-plan.sh"), c.plan);
        auto flash = makeFlash(1, 7);
        flash->setLaunchTimeLimit(c.limitMs);
        runFlash(*flash);

        EXPECT_EQ(values("status"),
                  (std::vector<QVariant>{QStringLiteral("Running"), QStringLiteral("FlashOK")}));
        EXPECT_EQ(flash->progress(), 50.0);
        EXPECT_EQ(values("launchState"), (std::vector<QVariant>{QStringLiteral("Launching"),
                                                                QStringLiteral("LaunchFailed")}));
        EXPECT_TRUE(flash->launchProblem().contains(QLatin1String(c.reason)))
            << flash->launchProblem().toStdString();
        const qsizetype failed = indexOf("launchState", QStringLiteral("LaunchFailed"));
        ASSERT_GE(failed, 0);
        EXPECT_LT(indexOf("launchProblem", flash->launchProblem()), failed);
        EXPECT_TRUE(observed_[std::size_t(failed)].logWritten)
            << "the log file must exist when LaunchFailed is published";

        ASSERT_EQ(logFiles().size(), 1);
        EXPECT_EQ(QDir(QDir::homePath()).filePath(logFiles()[0]), flash->logFilePath());
        const QString log = readText(flash->logFilePath());
        EXPECT_TRUE(log.contains(flash->launchProblem())) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("Launch arguments : ")));
        if (c.alsoLogged) {
            EXPECT_TRUE(log.contains(QLatin1String(c.alsoLogged))) << log.toStdString();
        }
    }
}

// While the launch tool runs the event loop goes on: a timer on it sees the
// tool running and answers it (the file "go"), which the tool notices before
// it hangs. At the time limit the tool is ended and nothing of it is left.
// A launch step that held the event loop would leave the tool unanswered
// (it gives up after ten seconds and exits 0 without "went").
TEST_F(FirmwareFlashTest, AHangingLaunchToolHoldsNothingAndIsEndedAtItsLimit) {
    writeText(resource("plan.sh"), "exit 0\n");
    writeText(resource("launch-plan.sh"), "echo $$ >\"$dir/launch.pid\"\n"
                                          "i=0\n"
                                          "while [ ! -f \"$dir/go\" ] && [ $i -lt 500 ]; do\n"
                                          "    sleep 0.02; i=$((i + 1))\n"
                                          "done\n"
                                          "[ -f \"$dir/go\" ] || exit 0\n"
                                          ": >\"$dir/went\"\n"
                                          "exec sleep 1000\n");
    auto flash = makeFlash(1, 7);
    flash->setLaunchTimeLimit(1500);
    int ticksWhileTheToolRan = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (flash->launchState() == QLatin1String("Launching") &&
            processExists(resource("launch.pid"))) {
            ++ticksWhileTheToolRan;
            writeText(resource("go"), "");
        }
    });
    ticker.start(20);
    runFlash(*flash);
    ticker.stop();

    EXPECT_GT(ticksWhileTheToolRan, 0) << "the event loop stood still while the launch tool ran";
    EXPECT_TRUE(QFile::exists(resource("went"))) << "the launch tool was not answered in time";
    EXPECT_EQ(flash->status(), QStringLiteral("FlashOK"));
    EXPECT_EQ(flash->launchState(), QStringLiteral("LaunchFailed"));
    EXPECT_TRUE(flash->launchProblem().contains(
        QStringLiteral("did not end within 1.5 seconds and was stopped")))
        << flash->launchProblem().toStdString();
    EXPECT_FALSE(processExists(resource("launch.pid")));
    EXPECT_TRUE(DebugLog::globalLogString().contains(flash->launchProblem()));
    EXPECT_TRUE(readText(flash->logFilePath()).contains(flash->launchProblem()));
}

// A flasher that goes while its launch tool runs (a new UPDATE replaced it)
// leaves no launch tool behind.
TEST_F(FirmwareFlashTest, AFlasherDestroyedDuringTheLaunchEndsTheLaunchTool) {
    writeText(resource("plan.sh"), "exit 0\n");
    writeText(resource("launch-plan.sh"), "echo $$ >\"$dir/launch.pid\"\nexec sleep 1000\n");
    auto flash = makeFlash(1, 7);
    flash->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return processExists(resource("launch.pid")); }, 20000));
    EXPECT_EQ(flash->launchState(), QStringLiteral("Launching"));
    flash.reset();
    EXPECT_FALSE(processExists(resource("launch.pid")));
}

// A programmer tool that prints nothing on its error output for the silence
// limit is ended, however it takes SIGTERM, and the run fails with a log
// that says so.
TEST_F(FirmwareFlashTest, ASilentProgrammerToolIsEndedAndTheRunFails) {
    struct Case {
        const char* name;
        const char* plan;
        double progress;
        const char* alsoLogged; // or nullptr
    };
    const Case cases[] = {
        {"silent from the start", "echo $$ >\"$dir/programmer.pid\"\nexec sleep 1000\n", 0,
         nullptr},
        {"silent in the middle of the bar",
         "chunk '\\nWriting | ###'\necho $$ >\"$dir/programmer.pid\"\nexec sleep 1000\n", 3, nullptr},
        {"silent and deaf to SIGTERM",
         "trap '' TERM\necho $$ >\"$dir/programmer.pid\"\nexec sleep 1000\n", 0,
         "sending SIGKILL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        removeLogs();
        DebugLog::clear();
        observed_.clear();
        QFile::remove(resource("programmer.pid"));
        writeText(resource("plan.sh"), c.plan);
        auto flash = makeFlash(1, 7);
        flash->setSilenceLimit(500);
        runFlash(*flash);

        EXPECT_EQ(values("status"),
                  (std::vector<QVariant>{QStringLiteral("Running"), QStringLiteral("FlashNOK")}));
        const Observed* nok = firstStatus(QStringLiteral("FlashNOK"));
        ASSERT_NE(nok, nullptr);
        EXPECT_TRUE(nok->logWritten);
        EXPECT_EQ(flash->progress(), c.progress);
        EXPECT_FALSE(QFile::exists(resource("launch.args")));
        EXPECT_TRUE(values("launchState").empty());
        EXPECT_FALSE(processExists(resource("programmer.pid")));
        ASSERT_EQ(logFiles().size(), 1);
        const QString log = readText(flash->logFilePath());
        EXPECT_TRUE(log.contains(QStringLiteral(" was silent for 0.5 seconds and was stopped")))
            << log.toStdString();
        EXPECT_TRUE(log.endsWith(QStringLiteral("[DEBUG] ") + flash->outputString() + "\n"));
        if (c.alsoLogged) {
            EXPECT_TRUE(log.contains(QLatin1String(c.alsoLogged))) << log.toStdString();
        }
    }
}

// Output restarts the silence watch: marks 0.2 s apart for 2.4 s in all,
// against a limit of 1.5 s, leave the tool alone. The gap is far below the
// limit so that a slow, shared machine does not turn a pause into silence.
TEST_F(FirmwareFlashTest, OutputRestartsTheSilenceWatch) {
    writeText(resource("plan.sh"), "chunk '\\nWriting | '\n"
                                   "i=0\n"
                                   "while [ $i -lt 12 ]; do chunk '#'; sleep 0.2; i=$((i + 1)); done\n"
                                   "exit 0\n");
    auto flash = makeFlash(1, 7);
    flash->setSilenceLimit(1500);
    runFlash(*flash);
    EXPECT_EQ(flash->status(), QStringLiteral("FlashOK"));
    EXPECT_EQ(flash->progress(), 12.0);
    EXPECT_TRUE(logFiles().isEmpty());
}

// stop() while the programmer tool writes: the tool is ended however it
// takes SIGTERM, even if it then exits 0, and the run ends "FlashNOK" with
// the log saying it was stopped; the launch tool never runs.
TEST_F(FirmwareFlashTest, StopEndsTheProgrammerToolAndTheRun) {
    struct Case {
        const char* name;
        const char* plan;
        const char* alsoLogged; // or nullptr
    };
    const Case cases[] = {
        {"ends at SIGTERM",
         "echo $$ >\"$dir/programmer.pid\"\nchunk '\\nWriting | ##'\nexec sleep 1000\n", nullptr},
        {"deaf to SIGTERM",
         "trap '' TERM\necho $$ >\"$dir/programmer.pid\"\nchunk '\\nWriting | ##'\nexec sleep 1000\n",
         "sending SIGKILL"},
        {"exits 0 at SIGTERM",
         "echo $$ >\"$dir/programmer.pid\"\nchunk '\\nWriting | ##'\n"
         "sleep 1000 &\nchild=$!\ntrap 'kill $child; exit 0' TERM\nwait $child\n",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        removeLogs();
        DebugLog::clear();
        observed_.clear();
        QFile::remove(resource("programmer.pid"));
        writeText(resource("plan.sh"), c.plan);
        auto flash = makeFlash(1, 7);
        // As a button would: from the event loop, once the bar has begun.
        runFlash(*flash, [&](const Observed& o) {
            if (o.key == QLatin1String("lastOperation") && o.value == QStringLiteral("Writing"))
                QTimer::singleShot(0, flash.get(), [&] { flash->stop(); });
        });

        EXPECT_EQ(values("status"),
                  (std::vector<QVariant>{QStringLiteral("Running"), QStringLiteral("FlashNOK")}));
        EXPECT_TRUE(firstStatus(QStringLiteral("FlashNOK"))->logWritten);
        EXPECT_EQ(flash->progress(), 2.0);
        EXPECT_FALSE(processExists(resource("programmer.pid")));
        EXPECT_FALSE(QFile::exists(resource("launch.args")));
        EXPECT_TRUE(values("launchState").empty());
        const QString log = readText(flash->logFilePath());
        EXPECT_TRUE(log.contains(QStringLiteral(" was stopped on request"))) << log.toStdString();
        if (c.alsoLogged) {
            EXPECT_TRUE(log.contains(QLatin1String(c.alsoLogged))) << log.toStdString();
        }
    }
}

// stop() during the launch step ends the launch tool: the launch fails, the
// flash stays "FlashOK".
TEST_F(FirmwareFlashTest, StopDuringTheLaunchEndsTheLaunchTool) {
    writeText(resource("plan.sh"), "exit 0\n");
    writeText(resource("launch-plan.sh"), "echo $$ >\"$dir/launch.pid\"\nexec sleep 1000\n");
    auto flash = makeFlash(1, 7);
    runFlash(*flash, [&](const Observed& o) {
        if (o.key == QLatin1String("launchState") && o.value == QStringLiteral("Launching"))
            QTimer::singleShot(0, flash.get(), [&] { flash->stop(); });
    });
    EXPECT_EQ(flash->status(), QStringLiteral("FlashOK"));
    EXPECT_EQ(values("launchState"),
              (std::vector<QVariant>{QStringLiteral("Launching"), QStringLiteral("LaunchFailed")}));
    EXPECT_TRUE(flash->launchProblem().contains(QStringLiteral(" was stopped on request")))
        << flash->launchProblem().toStdString();
    EXPECT_FALSE(processExists(resource("launch.pid")));
    EXPECT_EQ(logFiles().size(), 1);
}

// Before start() and after the run there is nothing to stop.
TEST_F(FirmwareFlashTest, StopOutsideARunChangesNothing) {
    writeText(resource("plan.sh"), "exit 0\n");
    auto flash = makeFlash(1, 7);
    flash->stop();
    runFlash(*flash);
    ASSERT_EQ(values("status"),
              (std::vector<QVariant>{QStringLiteral("Running"), QStringLiteral("FlashOK")}));
    ASSERT_EQ(flash->launchState(), QStringLiteral("Launched"));
    flash->stop();
    QCoreApplication::processEvents();
    EXPECT_EQ(flash->status(), QStringLiteral("FlashOK"));
    EXPECT_EQ(flash->launchState(), QStringLiteral("Launched"));
    EXPECT_TRUE(flash->launchProblem().isEmpty());
    EXPECT_TRUE(logFiles().isEmpty());
}

// A payload that breaks a record rule ends as "FlashNOK" without "Running":
// the programmer tool never starts, so the device is neither erased nor
// written. The reason is published and is in the failure log, which exists
// by the time "FlashNOK" arrives.
TEST_F(FirmwareFlashTest, FaultyPayloadsEndAsFlashNOKWithoutAnyTool) {
    writeText(resource("plan.sh"), "exit 0\n");
    vornix::testing::TempDir scratch;
    for (const auto& bad : vornix::testing::badPayloads(scratch)) {
        if (bad.dfuRefusal.empty())
            continue; // sound records: an image rule of the HID route only
        SCOPED_TRACE(bad.name);
        for (const QString& f : logFiles())
            QFile::remove(QDir(QDir::homePath()).filePath(f));
        DebugLog::clear();
        observed_.clear();
        auto flash = makeFlash(1, 7, "atxmega128a4u", QString::fromStdString(bad.path));
        runFlash(*flash);

        const auto statuses = values("status");
        ASSERT_EQ(statuses.size(), 1u);
        EXPECT_EQ(statuses[0], QStringLiteral("FlashNOK"));
        EXPECT_TRUE(firstStatus(QStringLiteral("FlashNOK"))->logWritten);
        EXPECT_EQ(flash->task(), nullptr);
        EXPECT_FALSE(QFile::exists(resource("programmer.args"))) << "the programmer tool ran";
        EXPECT_FALSE(QFile::exists(resource("launch.args")));
        const QString reason = QString::fromStdString(bad.dfuRefusal);
        EXPECT_TRUE(flash->startRefusal().contains(reason))
            << flash->startRefusal().toStdString();
        ASSERT_EQ(logFiles().size(), 1);
        EXPECT_TRUE(readText(flash->logFilePath()).contains(reason));

        flash->start(); // one run per object: a second start does nothing
        QCoreApplication::processEvents();
        EXPECT_EQ(values("status").size(), 1u);
        EXPECT_FALSE(QFile::exists(resource("programmer.args")));
    }
}

// The part id comes from the device record. One that is no plain part name
// (avrdude reads "x128a4u/S" as a request to describe the part and exits 0
// with nothing written; "-..." is an option) ends as "FlashNOK" with its
// reason and no tool run, as a faulty payload does.
TEST_F(FirmwareFlashTest, APartIdThatIsNoPlainNameRunsNoTool) {
    writeText(resource("plan.sh"), "exit 0\n");
    const struct {
        QString part;
        bool accepted;
    } cases[] = {
        {"x128a4u", true},          {"ATxmega128A4U", true},   {"x128a4u/S", false},
        {"-F", false},              {"x128a4u -F", false},     {".xmega", false},
        {"x128a4u\r", false},       {"", false},               {QString(33, 'x'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.part.toStdString());
        QFile::remove(resource("programmer.args"));
        QFile::remove(resource("launch.args"));
        observed_.clear();
        auto flash = makeFlash(1, 7);
        flash->setTarget(c.part);
        runFlash(*flash);
        if (c.accepted) {
            EXPECT_EQ(flash->status(), QStringLiteral("FlashOK"));
            EXPECT_EQ(readLines(resource("programmer.args")).value(3), c.part);
            continue;
        }
        const auto statuses = values("status");
        ASSERT_EQ(statuses.size(), 1u);
        EXPECT_EQ(statuses[0], QStringLiteral("FlashNOK"));
        EXPECT_FALSE(QFile::exists(resource("programmer.args"))) << "the programmer tool ran";
        EXPECT_FALSE(QFile::exists(resource("launch.args")));
        EXPECT_TRUE(flash->startRefusal().startsWith(QStringLiteral("Part id \"")))
            << flash->startRefusal().toStdString();
        EXPECT_FALSE(flash->startRefusal().contains(QLatin1Char('\r')));
    }
}

// Every part the shipped configuration file defines passes the check, and
// none of its templates (".xmega", ...), which are no parts to flash.
// Sets every value of `Enum` in turn, twice (also when unchanged): the
// string property's NOTIFY signal comes first with the value's fixed text,
// then the typed signal with the value, both before the setter returns; the
// property reads the text afterwards. Every value has a text of its own.
template <typename Enum, typename Set>
void expectEveryValuePublishes(VXFirmwareFlash& flash, const std::map<QString, QString>& expected,
                               void (VXFirmwareFlash::*textSignal)(const QString&),
                               void (VXFirmwareFlash::*typedSignal)(Enum), Set set,
                               const char* property) {
    std::vector<QVariant> seen;
    const auto text = QObject::connect(&flash, textSignal, &flash,
                                       [&](const QString& t) { seen.push_back(t); });
    const auto typed = QObject::connect(&flash, typedSignal, &flash,
                                        [&](Enum v) { seen.push_back(QVariant::fromValue(v)); });
    const QMetaEnum values = QMetaEnum::fromType<Enum>();
    std::set<QString> texts;
    for (int i = 0; i < values.keyCount(); ++i) {
        SCOPED_TRACE(values.key(i));
        const auto value = static_cast<Enum>(values.value(i));
        ASSERT_EQ(expected.count(values.key(i)), 1u) << "a value without an expected text";
        const QString published = expected.at(values.key(i));
        for (int repeat = 0; repeat < 2; ++repeat) {
            seen.clear();
            set(value);
            ASSERT_EQ(seen.size(), 2u);
            EXPECT_EQ(seen[0].typeId(), QMetaType::QString);
            EXPECT_EQ(seen[0].toString(), published);
            EXPECT_EQ(seen[1].value<Enum>(), value);
        }
        EXPECT_EQ(flash.property(property).toString(), published);
        texts.insert(published);
    }
    EXPECT_EQ(texts.size(), expected.size()) << "two values publish the same text";
    QObject::disconnect(text);
    QObject::disconnect(typed);
}

TEST(FirmwareFlashStates, EveryStatusAndOperationPublishesItsTextThenItsValue) {
    using Flash = VXFirmwareFlash;
    Flash flash(QUrl(), QStringLiteral("x128a4u"));
    EXPECT_EQ(flash.flashStatus(), Flash::Status::Idle);
    EXPECT_EQ(flash.status(), "");
    EXPECT_EQ(flash.operation(), Flash::Operation::Unknown);
    EXPECT_EQ(flash.lastOperation(), "");

    expectEveryValuePublishes<Flash::Status>(
        flash, {{"Idle", ""}, {"Running", "Running"}, {"FlashOK", "FlashOK"}, {"FlashNOK", "FlashNOK"}},
        &Flash::statusChanged, &Flash::flashStatusChanged,
        [&](Flash::Status v) { flash.setStatus(v); }, "status");
    expectEveryValuePublishes<Flash::Operation>(
        flash, {{"Unknown", ""}, {"Writing", "Writing"}, {"Reading", "Reading"}, {"None", "N/A"}},
        &Flash::lastOperationChanged, &Flash::operationChanged,
        [&](Flash::Operation v) { flash.setLastOperation(v); }, "lastOperation");
}

// The launch step is published by the run alone (runs above): its texts are
// fixed here, one per value.
TEST(FirmwareFlashStates, EveryLaunchPhaseHasItsOwnText) {
    using Phase = VXFirmwareFlash::LaunchPhase;
    const std::map<QString, QString> expected = {{"NotStarted", ""},
                                                 {"Launching", "Launching"},
                                                 {"Launched", "Launched"},
                                                 {"LaunchFailed", "LaunchFailed"},
                                                 {"LaunchSkipped", "LaunchSkipped"}};
    const QMetaEnum values = QMetaEnum::fromType<Phase>();
    std::set<QString> texts;
    for (int i = 0; i < values.keyCount(); ++i) {
        ASSERT_EQ(expected.count(values.key(i)), 1u) << values.key(i);
        const QString text = VXFirmwareFlash::launchStateName(static_cast<Phase>(values.value(i)));
        EXPECT_EQ(text, expected.at(values.key(i))) << values.key(i);
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), expected.size());
    VXFirmwareFlash flash(QUrl(), QStringLiteral("x128a4u"));
    EXPECT_EQ(flash.launchPhase(), Phase::NotStarted);
    EXPECT_EQ(flash.launchState(), "");
}

TEST(ProgrammerPartNames, EveryPartOfTheShippedConfigurationIsPlain) {
    QFile config(QStringLiteral(VORNIX_SOURCE_DIR "/resources/") +
                 QLatin1String(VXFirmwareFlash::kProgrammerConfig));
    if (!config.open(QIODevice::ReadOnly))
        VORNIX_SKIP_FOR_MISSING_TOOL("avrdude.conf (" + config.fileName().toStdString() + ")");
    int parts = 0, templates = 0;
    bool inPart = false;
    const QRegularExpression id(QStringLiteral("^\\s*id\\s*=\\s*\"([^\"]*)\""));
    while (!config.atEnd()) {
        const QString line = QString::fromUtf8(config.readLine());
        if (line.startsWith(QLatin1String("part")))
            inPart = true;
        else if (line.startsWith(QLatin1String("programmer")))
            inPart = false;
        const QRegularExpressionMatch match = id.match(line);
        if (!inPart || !match.hasMatch())
            continue;
        const QString name = match.captured(1);
        SCOPED_TRACE(name.toStdString());
        if (name.startsWith(QLatin1Char('.'))) {
            ++templates;
            EXPECT_FALSE(ProgrammerPartName::isPlain(name));
        } else {
            ++parts;
            EXPECT_TRUE(ProgrammerPartName::isPlain(name));
        }
    }
    EXPECT_GT(parts, 100) << "the configuration file was not read as one";
    EXPECT_GT(templates, 0);
    EXPECT_TRUE(ProgrammerPartName::isPlain(QStringLiteral("x128a4u")));
}

// What objcopy, srec_cat and avr-gcc write reaches the programmer tool as it is.
TEST_F(FirmwareFlashTest, ToolMadePayloadsReachTheProgrammer) {
    writeText(resource("plan.sh"), "exit 0\n");
    vornix::testing::TempDir scratch;
    std::string missing;
    const auto good = vornix::testing::goodPayloads(scratch, missing);
    if (good.empty())
        VORNIX_SKIP_FOR_MISSING_TOOL(missing);
    for (const auto& payload : good) {
        SCOPED_TRACE(payload.name);
        QFile::remove(resource("image.copy"));
        const QString path = QString::fromStdString(payload.path);
        auto flash = makeFlash(1, 7, "atxmega128a4u", path);
        runFlash(*flash);
        EXPECT_EQ(flash->status(), QStringLiteral("FlashOK"));
        EXPECT_TRUE(flash->startRefusal().isEmpty());
        EXPECT_EQ(readText(resource("image.copy")), readText(path));
    }
}

// Whatever sits at the failure log's name (a link to another file, an
// earlier log) stays as it is; the log goes to the next free name. The names
// of a whole minute are taken, so the flash ends inside that window.
TEST_F(FirmwareFlashTest, FailureLogNeverFollowsALinkNorReplacesAFile) {
    writeText(resource("plan.sh"), "chunk 'avrdude error: no matching USB device found\\n'\nexit 1\n");
    const QString victim = resources_.filePath(QStringLiteral("victim.txt"));
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "a planted link" : "an earlier log");
        for (const QString& f : QDir(home_.path()).entryList(QDir::Files | QDir::System))
            QFile::remove(home_.filePath(f));
        writeText(victim, "not the updater's\n");
        const QDateTime now = QDateTime::currentDateTime();
        for (int second = -1; second < 60; ++second) {
            const QString name = home_.filePath(VXFirmwareFlash::logFileName(now.addSecs(second)));
            if (link)
                ASSERT_TRUE(QFile::link(victim, name));
            else
                writeText(name, "an earlier failure\n");
        }
        auto flash = makeFlash(1, 7);
        runFlash(*flash);
        ASSERT_EQ(flash->status(), QStringLiteral("FlashNOK"));

        EXPECT_EQ(readText(victim), QStringLiteral("not the updater's\n"));
        const QString path = flash->logFilePath();
        EXPECT_TRUE(path.endsWith(QStringLiteral("-2.log"))) << path.toStdString();
        EXPECT_FALSE(QFileInfo(path).isSymLink());
        EXPECT_TRUE(readText(path).contains(QStringLiteral("no matching USB device found")));
        for (const QString& f : QDir(home_.path()).entryList({"VornixUpdater-*.log"}, QDir::Files)) {
            if (home_.filePath(f) == path)
                continue;
            if (link)
                EXPECT_TRUE(QFileInfo(home_.filePath(f)).isSymLink()) << f.toStdString();
            else
                EXPECT_EQ(readText(home_.filePath(f)), QStringLiteral("an earlier failure\n"));
        }
    }
}

TEST_F(FirmwareFlashTest, FailuresInTheSameSecondGetLogsOfTheirOwn) {
    const QDateTime when(QDate(2026, 3, 12), QTime(9, 30, 5));
    const QString dir = home_.path();
    const QString first = VXFirmwareFlash::writeNewLog(dir, when, "first\n");
    const QString second = VXFirmwareFlash::writeNewLog(dir, when, "second\n");
    // A name held by a directory or by a link to nowhere is passed over too.
    ASSERT_TRUE(QDir(dir).mkdir(VXFirmwareFlash::logFileName(when, 3)));
    ASSERT_TRUE(QFile::link(home_.filePath("nowhere"), home_.filePath(VXFirmwareFlash::logFileName(when, 4))));
    const QString fifth = VXFirmwareFlash::writeNewLog(dir, when, "third\n");

    EXPECT_EQ(first, home_.filePath("VornixUpdater-2026-03-12_09-30-05.log"));
    EXPECT_EQ(second, home_.filePath("VornixUpdater-2026-03-12_09-30-05-2.log"));
    EXPECT_EQ(fifth, home_.filePath("VornixUpdater-2026-03-12_09-30-05-5.log"));
    EXPECT_EQ(readText(first), QStringLiteral("first\n"));
    EXPECT_EQ(readText(second), QStringLiteral("second\n"));
    EXPECT_EQ(readText(fifth), QStringLiteral("third\n"));
    EXPECT_FALSE(QFile::exists(home_.filePath("nowhere"))) << "the dangling link was followed";
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(first).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // No directory to write into: no log, and no path to point at.
    EXPECT_TRUE(VXFirmwareFlash::writeNewLog(home_.filePath("absent"), when, "x").isEmpty());
}

} // namespace
