// vornix-fwtool flash-dfu, run as a process against the stand-in tools.

#include "flash/dfu/VXFirmwareFlash.h"
#include "formats/FileDescriptor.h"
#include "formats/FirmwareContainer.h"
#include "usb/DeviceLock.h"
#include "usb/FlockHolder.h"

#include "CannotRun.h"
#include "DeviceLockHolder.h"
#include "GatedDfuFlash.h"
#include "MissingTool.h"
#include "MockUsbBus.h"
#include "PayloadFixtures.h"
#include "TempDir.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <unistd.h>

namespace {

// Opens with Truncate so a file left by an earlier run, such as a longer plan.sh, is replaced
// whole. A failed open is a fatal gtest failure, but it returns only from this helper, and the
// calling test goes on.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A missing or unreadable file reads as an empty QByteArray, so a comparison with expected content
// fails instead of throwing.
QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The outcome of one command run. exitCode stays -1 when the process did not exit normally, so a
// crash never passes as exit status 0.
struct Result {
    int exitCode = -1;
    QString errorOutput;
};

// Each test gets fresh temporary directories: resources, home, TMPDIR and runtime. The fwtool
// binary runs as a child process with its environment pointed at them, and the test reads the
// files the fixture scripts leave in the resources directory.
class FlashDfuCommandTest : public ::testing::Test {
protected:
    // The order matters. The directories are checked first, then the test is skipped outside the
    // mock environment. Only then are the devices plugged, the fixture scripts installed under the
    // tool names, and the container written.
    void SetUp() override {
        ASSERT_TRUE(resources_.isValid() && home_.isValid() && temp_.isValid() &&
                    runtime_.isValid());
        // The devices the tools are pointed at, in the simulated sysfs that
        // the tool, a child of this process, sees too: the DFU device at bus
        // 2, address 9 and the HID device of the simulated bootloader.
        if (!MockUsbBus::inMockEnvironment())
            VORNIX_CANNOT_RUN("not under umockdev-wrapper: the devices to lock would be missing");
        bus_ = std::make_unique<MockUsbBus>();
        dfuDevice_ = bus_->plug(
            {"03eb", "2fde", "ATxmega128A4U DFU", 2, 9, 1, 0666, std::nullopt, std::nullopt});
        const QString hid = bus_->plug({"f055", "23f8", "Vornix HID Bootloader", 1, 3, 1,
                                        std::nullopt, std::nullopt, std::nullopt});
        // Mode 0666 lets the unprivileged tool processes open the node for reading and writing.
        bus_->addHidraw(hid, 0, 0666);
        // Each fixture script is copied under the tool name the command looks up in the resources
        // directory.
        for (const auto& [fixture, name] :
             {std::pair{"fake-programmer.sh", VXFirmwareFlash::kProgrammerTool},
              std::pair{"fake-launch.sh", VXFirmwareFlash::kLaunchTool}}) {
            const QString to = resources_.filePath(QLatin1String(name));
            ASSERT_TRUE(QFile::copy(QStringLiteral(VORNIX_TEST_DATA_DIR "/") + fixture, to));
            // The execute bit is needed for the command to start the copied script; owner-only
            // bits are enough because the child runs as the same user.
            QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        }
        // The programmer's configuration is given a file in the resources directory whose content
        // is a single comment line.
        writeBytes(resources_.filePath(VXFirmwareFlash::kProgrammerConfig), "# configuration\n");

        // The same hex text becomes the container's payload and the expected content of
        // image.copy. A match there shows the decoded payload, not the container, reached the
        // programmer.
        const std::string hex = ":0400000001020304F2\n:00000001FF\n";
        payload_ = QByteArray::fromStdString(hex);
        const auto container = vornix::firmware::encodeContainer(
            std::span(reinterpret_cast<const std::uint8_t*>(hex.data()), hex.size()), "TestProduct",
            "1.2.3", {12, 3, 2026});
        // An encoding failure stops SetUp here, so no test runs without a firmware file.
        ASSERT_TRUE(container);
        writeBytes(firmware(), QByteArray(reinterpret_cast<const char*>(container->data()),
                                          qsizetype(container->size())));
    }

    // The firmware lives in the test's home directory, away from TMPDIR and the runtime directory,
    // so those two can be checked for leftovers.
    QString firmware() const { return home_.filePath(QStringLiteral("image.fir")); }
    QString resource(const char* name) const { return resources_.filePath(QLatin1String(name)); }

    // The command's environment: the stand-in tools, and a home, a TMPDIR
    // and a session runtime directory of this test's own.
    QProcessEnvironment toolEnvironment() const {
        // Starting from the system environment keeps the mock-environment variables this process
        // runs under, so the child sees the same simulated devices.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The command takes both tools, their configuration and plan.sh from this directory.
        environment.insert(QStringLiteral("VORNIX_UPDATER_RESOURCES"), resources_.path());
        environment.insert(QStringLiteral("HOME"), home_.path());
        // A TMPDIR of the test's own lets tests assert that nothing was decoded into it.
        environment.insert(QStringLiteral("TMPDIR"), temp_.path());
        // The command creates its vornix-updater/run-* directories here, which the tests inspect.
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
        return environment;
    }

    // plan.sh is written before the start, so the programmer fixture reads this call's plan, never
    // the previous one. Stderr is read only once the process has ended, and the call waits up to
    // 30 s.
    Result run(const QStringList& arguments, const QByteArray& plan) {
        writeBytes(resource("plan.sh"), plan);
        QProcess tool;
        tool.setProcessEnvironment(toolEnvironment());
        tool.start(QStringLiteral(VORNIX_FWTOOL), QStringList{"flash-dfu"} + arguments);
        EXPECT_TRUE(tool.waitForFinished(30000));
        // A crash or a kill by a signal gives -1, which no test expects, in place of the exit
        // code.
        return {tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1,
                QString::fromUtf8(tool.readAllStandardError())};
    }

    // The session's runtime directory (made 0700), where the window and the
    // command decode firmware.
    QTemporaryDir resources_, home_, temp_, runtime_;
    std::unique_ptr<MockUsbBus> bus_;
    QString dfuDevice_;
    // The bytes the programmer fixture must have been handed, compared against image.copy.
    QByteArray payload_;
};

// `vornix-fwtool flash-hid` writing the simulated HID device, slowed down so
// that it is still writing while the test tries its own flash.
class SlowHidFlash {
public:
    // Writes a HID container into its own temporary directory, then starts flash-hid with the
    // simulated-HID library preloaded and slowed down. It returns once the kernel's lock table
    // shows the tool holding the device node's lock. Any early return leaves holds_ false, which
    // the caller asserts on.
    SlowHidFlash() {
        const auto hex =
            vornix::testing::readFile(VORNIX_SOURCE_DIR "/tests/flash/hid/data/info-16k-512.hex");
        const auto container = vornix::firmware::encodeContainer(hex, "Sim", "1.07", {1, 2, 2026});
        QFile fir(dir_.filePath(QStringLiteral("hid.fir")));
        // Returning here before the start leaves holds_ false and no process running.
        if (!container || !fir.open(QIODevice::WriteOnly))
            return;
        fir.write(reinterpret_cast<const char*>(container->data()), qint64(container->size()));
        fir.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        QString preload = QStringLiteral(VORNIX_SIMHID_LIBRARY);
        // Appending keeps umockdev's preload ahead of the simulation library.
        if (environment.contains(QStringLiteral("LD_PRELOAD"))) // umockdev's stays first
            preload = environment.value(QStringLiteral("LD_PRELOAD")) + ":" + preload;
        environment.insert(QStringLiteral("LD_PRELOAD"), preload);
        // A TMPDIR of its own keeps this tool's files out of the fixture's temp_, which other
        // checks require to be empty.
        environment.insert(QStringLiteral("TMPDIR"), dir_.path());
        // 0x4000 is 16384 bytes of simulated flash.
        environment.insert(QStringLiteral("VORNIX_SIMHID_FLASH_SIZE"), QStringLiteral("0x4000"));
        // About 3.5 s for the whole image.
        environment.insert(QStringLiteral("VORNIX_SIMHID_LATENCY_US"), QStringLiteral("10000"));
        tool_.setProcessEnvironment(environment);
        // These ids are the HID device plugged in SetUp.
        tool_.start(QStringLiteral(VORNIX_FWTOOL),
                    {QStringLiteral("flash-hid"), fir.fileName(), QStringLiteral("--vid"),
                     QStringLiteral("F055"), QStringLiteral("--pid"), QStringLiteral("23F8")});
        if (!tool_.waitForStarted())
            return;
        // The tool holds the HID device's lock once the kernel's lock table
        // names it as the holder of the lock on the device's node. (Probing
        // the lock by taking it could refuse the tool.)
        const QByteArray lockFile("/dev/hidraw0");
        // Each poll opens the node afresh and asks FlockHolder which process holds its lock.
        // waitForFinished(20) both paces the polls and ends the wait early if the tool exits, and
        // the Running check afterwards tells a held lock from an exited tool.
        holds_ =
            QTest::qWaitFor(
                [&] {
                    const FileDescriptor fd(::open(lockFile.constData(), O_RDONLY | O_CLOEXEC));
                    const auto holder =
                        fd.isValid() ? vornix::usb::FlockHolder::of(fd.get()) : std::nullopt;
                    return (holder && holder->pid == tool_.processId()) ||
                           tool_.waitForFinished(20);
                },
                30000) &&
            tool_.state() == QProcess::Running;
    }
    // Kills the tool if it is still running, so no writer outlives the test case. After finish()
    // has returned, the process has already ended.
    ~SlowHidFlash() {
        tool_.kill();
        tool_.waitForFinished();
    }

    bool holds() const { return holds_; }
    qint64 pid() const { return tool_.processId(); }
    // Waits up to 60 s. A timeout or an abnormal exit gives -1, so an EXPECT_EQ against 0 fails.
    int finish() {
        return tool_.waitForFinished(60000) && tool_.exitStatus() == QProcess::NormalExit
                   ? tool_.exitCode()
                   : -1;
    }

private:
    // Holds hid.fir and serves as the tool's TMPDIR. It is declared before tool_, so it is
    // destroyed after the process object.
    QTemporaryDir dir_;
    QProcess tool_;
    // True only if the lock was seen held by the tool and the tool was still running afterwards.
    bool holds_ = false;
};

// The plan prints two progress bars and exits 0. The test then checks the full 50-character bar at
// 100%, the payload and its 600 mode, the tools' arguments, and that no log, TMPDIR file or
// run-directory file is left.
TEST_F(FlashDfuCommandTest, SuccessWritesThePayloadThroughAPrivateFileAndLaunches) {
    const Result r = run({firmware(), "--part", "x128a4u", "--target", "atxmega128a4u", "--bus",
                          "2", "--address", "9"},
                         "bar Writing\nbar Reading\nexit 0\n");
    EXPECT_EQ(r.exitCode, 0) << r.errorOutput.toStdString();
    EXPECT_TRUE(
        r.errorOutput.contains(QStringLiteral("|") + QString(50, '#') + QStringLiteral("| 100%")))
        << r.errorOutput.toStdString();
    EXPECT_EQ(readBytes(resource("image.copy")), payload_);
    EXPECT_EQ(readBytes(resource("image.mode")), "600\n");
    const QString args = QString::fromUtf8(readBytes(resource("programmer.args")));
    // Bus 2, address 9 reaches the programmer as usb:002:009, each number zero-padded to three
    // digits.
    EXPECT_TRUE(args.contains(QStringLiteral("\nusb:002:009\n")));
    // The image path lies under the session runtime directory's vornix-updater/run-* directory,
    // not under TMPDIR.
    EXPECT_TRUE(
        args.contains(QStringLiteral("application:w:") + runtime_.path() + "/vornix-updater/run-"))
        << args.toStdString();
    // The launch tool gets the target with bus and address as atxmega128a4u:2,9, then the word
    // launch.
    EXPECT_EQ(readBytes(resource("launch.args")), "atxmega128a4u:2,9\nlaunch\n");
    EXPECT_FALSE(r.errorOutput.contains(QStringLiteral("warning")));
    // A log is written only for failures and warnings, so a successful run leaves none in home.
    EXPECT_TRUE(QDir(home_.path()).entryList({QStringLiteral("VornixUpdater-*.log")}).isEmpty());
    EXPECT_TRUE(QDir(temp_.path()).isEmpty()) << "nothing is decoded into TMPDIR";
    EXPECT_TRUE(
        QDir(runtime_.filePath(QStringLiteral("vornix-updater"))).entryList({"run-*"}).isEmpty())
        << "the private image file is removed";
}

// The image is in the device when only the launch fails: a warning with the
// reason and the log, and exit status 0. The command waits for the launch
// tool: its record exists when the command has ended.
TEST_F(FlashDfuCommandTest, AFailedLaunchIsAWarningAndTheExitStatusStaysZero) {
    // Makes the launch fixture exit with status 4 while the write itself succeeds.
    writeBytes(resource("launch-plan.sh"), "exit 4\n");
    const Result r = run({firmware(), "--part", "x128a4u", "--target", "atxmega128a4u", "--bus",
                          "2", "--address", "9"},
                         "bar Writing\nexit 0\n");
    EXPECT_EQ(r.exitCode, 0) << r.errorOutput.toStdString();
    EXPECT_EQ(readBytes(resource("launch.args")), "atxmega128a4u:2,9\nlaunch\n");
    const QStringList logs =
        QDir(home_.path()).entryList({QStringLiteral("VornixUpdater-*.log")}, QDir::Files);
    // Exactly one log, so logs[0] is the one the warning must name.
    ASSERT_EQ(logs.size(), 1);
    EXPECT_TRUE(r.errorOutput.contains(
        QStringLiteral("warning: firmware written, but the device could not be started: ")))
        << r.errorOutput.toStdString();
    EXPECT_TRUE(r.errorOutput.contains(QStringLiteral("exited with status 4")));
    EXPECT_TRUE(r.errorOutput.contains(home_.filePath(logs[0])));
    EXPECT_TRUE(readBytes(home_.filePath(logs[0])).contains("exited with status 4"));
}

// The plan's chunk line puts an avrdude error text on the programmer's output, then exits 1. The
// test checks that the text lands in the log, that stderr names the log, and that no launch
// follows a failed write.
TEST_F(FlashDfuCommandTest, FailurePrintsTheLogPathAndExitsOne) {
    const Result r = run({firmware(), "--part", "x128a4u", "--target", "atxmega128a4u", "--bus",
                          "2", "--address", "9"},
                         "chunk 'avrdude error: no matching USB device found\\n'\nexit 1\n");
    EXPECT_EQ(r.exitCode, 1);
    const QStringList logs =
        QDir(home_.path()).entryList({QStringLiteral("VornixUpdater-*.log")}, QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    EXPECT_TRUE(r.errorOutput.contains(home_.filePath(logs[0]))) << r.errorOutput.toStdString();
    EXPECT_TRUE(readBytes(home_.filePath(logs[0])).contains("no matching USB device found"));
    // The eighth line of the recorded programmer arguments is the zero-padded port usb:002:009.
    EXPECT_EQ(readBytes(resource("programmer.args")).split('\n').value(7), "usb:002:009");
    // The launch tool must not run after a failed write.
    EXPECT_FALSE(QFile::exists(resource("launch.args")));
}

// A container whose payload breaks a record rule: the reason on stderr, exit
// status 1, and the programmer tool never runs.
TEST_F(FlashDfuCommandTest, FaultyPayloadsPrintTheReasonAndRunNoTool) {
    // scratch holds the bad payload files that badPayloads creates. Each entry carries a name, a
    // path, a readable flag and the refusal text the DFU route prints, if any.
    vornix::testing::TempDir scratch;
    for (const auto& bad : vornix::testing::badPayloads(scratch)) {
        if (bad.dfuRefusal.empty() || !bad.readable)
            continue; // an image rule of the HID route, or nothing to pack
        SCOPED_TRACE(bad.name);
        const std::vector<std::uint8_t> hex = vornix::testing::readFile(bad.path);
        const auto container =
            vornix::firmware::encodeContainer(hex, "TestProduct", "1.2.3", {12, 3, 2026});
        ASSERT_TRUE(container);
        // Overwrites the shared firmware file for this case.
        writeBytes(firmware(), QByteArray(reinterpret_cast<const char*>(container->data()),
                                          qsizetype(container->size())));
        // The plan exits 0, so any refusal must come from the command's own check of the payload.
        const Result r = run({firmware(), "--part", "x128a4u", "--target", "atxmega128a4u", "--bus",
                          "2", "--address", "9"},
                             "exit 0\n");
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.errorOutput.contains(QString::fromStdString(bad.dfuRefusal)))
            << r.errorOutput.toStdString();
        EXPECT_TRUE(r.errorOutput.contains(QStringLiteral("Flashing failed; log: ")));
        // programmer.args is not removed between cases, so a tool run in any case also fails every
        // later one.
        EXPECT_FALSE(QFile::exists(resource("programmer.args"))) << "the programmer tool ran";
        EXPECT_FALSE(QFile::exists(resource("launch.args")));
        EXPECT_TRUE(QDir(temp_.path()).isEmpty()) << "the private image file is removed";
    }
}

// While another process writes the device (this one, another that is
// killed, another flash-dfu), flash-dfu refuses before either tool runs and
// names the holder; once that flash is over, however it ended, flash-dfu
// goes ahead. A flash of another device (flash-hid writing the HID device)
// does not stop it.
TEST_F(FlashDfuCommandTest, AnotherWriterOfTheDeviceRunsNoTool) {
    using vornix::testing::DeviceLockHolder;
    using vornix::usb::DeviceLock;
    // holds reports whether the lock was taken. pid and command are what the refusal must name,
    // and an empty command means only the pid part is compared. end releases the device, whatever
    // way the holder ended.
    struct Holder {
        bool holds = false;
        qint64 pid = 0;
        QString command;
        std::function<void()> end;
    };
    // The device is named by bus and address, the same as the one each holder locks.
    const QStringList device{"--bus", "2", "--address", "9"};
    const struct {
        const char* name;
        std::function<Holder()> hold;
        bool refused;
    } cases[] = {
        {"this process",
         [] {
             // Held in a shared_ptr so the end function, copied into Holder, can release the lock
             // after hold() has returned. The command, a child of this process, must still see its
             // parent as the holder.
             auto lock = std::make_shared<DeviceLock>(DeviceLock::tryAcquire(2, 9));
             return Holder{lock->isHeld(), ::getpid(), QString(), [lock] { lock->release(); }};
         },
         true},
        {"a process that is killed",
         [] {
             // A separate helper process holds the lock. Killing it must free the device without
             // any release call.
             auto holder = std::make_shared<DeviceLockHolder>(2, 9);
             return Holder{holder->holds(), holder->pid(), QStringLiteral("lock-holder"),
                           [holder] { holder->kill(); }};
         },
         true},
        {"vornix-fwtool flash-dfu killed while writing",
         [&] {
             // A second flash-dfu held in the middle of its write. Killing it must also free the
             // lock.
             auto flash = std::make_shared<GatedDfuFlash>(VORNIX_FWTOOL, firmware(), device);
             return Holder{flash->writing(), flash->pid(), QStringLiteral("vornix-fwtool"),
                           [flash] { flash->kill(); }};
         },
         true},
        {"vornix-fwtool flash-hid writing another device",
         [] {
             // flash-hid locks a different device, so this case is the one the command does not
             // refuse. end waits for it and expects exit status 0.
             auto flash = std::make_shared<SlowHidFlash>();
             return Holder{flash->holds(), flash->pid(), QString(),
                           [flash] { EXPECT_EQ(flash->finish(), 0); }};
         },
         false},
    };
    const QStringList arguments =
        QStringList{firmware(), "--part", "x128a4u", "--target", "atxmega128a4u"} + device;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the records first makes the existence checks below speak only of this case's
        // run.
        QFile::remove(resource("programmer.args"));
        QFile::remove(resource("launch.args"));
        const Holder holder = c.hold();
        // A holder that never got the lock would turn the refusal checks into noise, so the case
        // stops here.
        ASSERT_TRUE(holder.holds);
        const Result during = run(arguments, "exit 0\n");
        if (c.refused) {
            EXPECT_EQ(during.exitCode, 1);
            // For pid 1234 and command lock-holder, the expected text is "(process 1234,
            // lock-holder).\n". With an empty command, only the prefix "(process 1234, " is
            // checked.
            const QString named = holder.command.isEmpty()
                                      ? QStringLiteral("(process %1, ").arg(holder.pid)
                                      : QStringLiteral("(process %1, %2).\n")
                                            .arg(holder.pid)
                                            .arg(holder.command);
            EXPECT_TRUE(during.errorOutput.startsWith(
                "Another program is writing the device on USB port 2-1 " + named))
                << during.errorOutput.toStdString();
            EXPECT_FALSE(QFile::exists(resource("programmer.args"))) << "the programmer tool ran";
            EXPECT_FALSE(QFile::exists(resource("launch.args")));
        } else {
            EXPECT_EQ(during.exitCode, 0) << during.errorOutput.toStdString();
            EXPECT_TRUE(QFile::exists(resource("programmer.args")));
        }

        // Ends the holder by release, kill or completion; the second run then has to succeed.
        holder.end();
        QFile::remove(resource("programmer.args"));
        const Result after = run(arguments, "exit 0\n");
        EXPECT_EQ(after.exitCode, 0) << after.errorOutput.toStdString();
        EXPECT_TRUE(QFile::exists(resource("programmer.args")));
        // The test can take the lock itself after the second run, so the command let go of it when
        // it ended.
        EXPECT_TRUE(DeviceLock::tryAcquire(2, 9).isHeld()) << "the lock outlived the flash";
    }
}

// SIGINT to the command in the middle of a write, as Ctrl+C at its terminal
// sends it (the tools, in process groups of their own, get none): the write
// goes on to its end and the command ends by itself, exit status 0. The
// decoded firmware lay in the private run directory the window uses, never
// in TMPDIR, and nothing of it is left anywhere.
TEST_F(FlashDfuCommandTest, SigintMidWriteFinishesTheWriteAndLeavesNoDecodedFirmware) {
    // The command's run directories live under the session runtime directory set in
    // toolEnvironment.
    const QString runs = runtime_.filePath(QStringLiteral("vornix-updater"));
    // Files of this process's run directories, its lock aside.
    const auto decodedFiles = [&] {
        QStringList files;
        for (const QString& run : QDir(runs).entryList({"run-*"}, QDir::Dirs))
            for (const QString& file : QDir(QDir(runs).filePath(run)).entryList(QDir::Files))
                if (file != QLatin1String("lock"))
                    files << QDir(runs).filePath(run + "/" + file);
        return files;
    };

    // The flash-hid case needs its own container, built from the HID test image and written into
    // home.
    const auto hex =
        vornix::testing::readFile(VORNIX_SOURCE_DIR "/tests/flash/hid/data/info-16k-512.hex");
    const auto hidContainer = vornix::firmware::encodeContainer(hex, "Sim", "1.07", {1, 2, 2026});
    ASSERT_TRUE(hidContainer);
    const QString hidFirmware = home_.filePath(QStringLiteral("hid.fir"));
    writeBytes(hidFirmware, QByteArray(reinterpret_cast<const char*>(hidContainer->data()),
                                       qsizetype(hidContainer->size())));
    // Only the extra variables. They are merged over toolEnvironment below, so unlike in
    // SlowHidFlash, TMPDIR stays temp_ and the TMPDIR checks cover this case too.
    QProcessEnvironment slowHid;
    QString preload = QStringLiteral(VORNIX_SIMHID_LIBRARY);
    // An LD_PRELOAD that is set but empty is treated as absent, so the value never starts with
    // ':'.
    if (!qEnvironmentVariableIsEmpty("LD_PRELOAD")) // umockdev's stays first
        preload = qEnvironmentVariable("LD_PRELOAD") + ":" + preload;
    slowHid.insert(QStringLiteral("LD_PRELOAD"), preload);
    slowHid.insert(QStringLiteral("VORNIX_SIMHID_FLASH_SIZE"), QStringLiteral("0x4000"));
    // About 3.5 s for the whole image.
    slowHid.insert(QStringLiteral("VORNIX_SIMHID_LATENCY_US"), QStringLiteral("10000"));

    const struct {
        const char* name;
        QStringList arguments;
        QProcessEnvironment extra;
        // Whether the write is under way, from the stand-in programmer's
        // marks or the command's progress bar on stderr.
        std::function<bool(const QByteArray& errors)> writing;
    } cases[] = {
        {"flash-dfu",
         {"flash-dfu", firmware(), "--part", "x128a4u", "--target", "atxmega128a4u", "--bus", "2",
          "--address", "9"},
         {},
         [&](const QByteArray&) { return QFile::exists(resource("writing")); }},
        {"flash-hid",
         {"flash-hid", hidFirmware, "--vid", "F055", "--pid", "23F8"},
         slowHid,
         [](const QByteArray& errors) {
             // Matches a bar's closing bracket, spaces, then a percentage with a nonzero first
             // digit. For example, "]  12.5%" matches and "]   0%" does not, so some of the image
             // must already be written.
             return QRegularExpression(QStringLiteral("\\] +[1-9][0-9.]*%"))
                 .match(QString::fromUtf8(errors))
                 .hasMatch();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The stand-in programmer waits at a gate until the signal is sent.
        writeBytes(resource("plan.sh"), ": >\"$dir/writing\"\n"
                                        "while [ ! -e \"$dir/gate-open\" ]; do sleep 0.02; done\n"
                                        "exit 0\n");
        // Removes the markers a previous case left, so the wait below does not see a stale
        // "writing" and the gate starts closed.
        QFile::remove(resource("writing"));
        QFile::remove(resource("gate-open"));
        QProcess tool;
        QProcessEnvironment environment = toolEnvironment();
        // insert merges the case's variables over the base environment. The flash-dfu case adds
        // none.
        environment.insert(c.extra);
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral(VORNIX_FWTOOL), c.arguments);
        QByteArray errors;
        // stderr is accumulated across polls because a progress line can arrive split over several
        // reads. Each waitForReadyRead(20) also paces the loop.
        const bool underWay = QTest::qWaitFor(
            [&] {
                tool.waitForReadyRead(20);
                errors += tool.readAllStandardError();
                return c.writing(errors) || tool.state() == QProcess::NotRunning;
            },
            30000);
        // A tool that ended before its write was under way fails here, not at the signal.
        ASSERT_TRUE(underWay && tool.state() == QProcess::Running) << errors.toStdString();
        // Exactly one decoded file exists while the write is held, and it is inside a run
        // directory.
        const QStringList decoded = decodedFiles();
        EXPECT_EQ(decoded.size(), 1) << "the decoded firmware is not in the run directory: "
                                     << decoded.join(' ').toStdString();
        EXPECT_TRUE(QDir(temp_.path()).isEmpty()) << "something was decoded into TMPDIR";

        // The signal goes to the command's pid alone, the way a terminal's Ctrl+C reaches it.
        ASSERT_EQ(::kill(static_cast<pid_t>(tool.processId()), SIGINT), 0);
        // The command takes the signal in and says so before the gate opens.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                tool.waitForReadyRead(20);
                errors += tool.readAllStandardError();
                return errors.contains("SIGINT: the write under way is finished first") ||
                       tool.state() == QProcess::NotRunning;
            },
            30000));
        // The gate opens only after the command has acknowledged SIGINT, so the signal arrives
        // while the write is still held.
        writeBytes(resource("gate-open"), "");
        const bool ended = tool.waitForFinished(60000);
        errors += tool.readAllStandardError();
        ASSERT_TRUE(ended) << errors.toStdString();
        // NormalExit shows the command was not ended by the signal itself.
        EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit) << "ended by the signal";
        EXPECT_EQ(tool.exitCode(), 0) << errors.toStdString();
        EXPECT_TRUE(errors.contains("SIGINT: the write under way is finished first"))
            << errors.toStdString();
        // Each decoded file seen during the write is gone once the command has ended.
        for (const QString& file : decoded)
            EXPECT_FALSE(QFile::exists(file)) << file.toStdString();
        EXPECT_TRUE(decodedFiles().isEmpty());
        EXPECT_TRUE(QDir(runs).entryList({"run-*"}, QDir::Dirs).isEmpty())
            << "a run directory was left behind";
        EXPECT_TRUE(QDir(temp_.path()).isEmpty());
    }
}

// Without --bus and --address the device is named by its ids: the one device
// with them is locked and written (the tools get its bus and address); none,
// or more than one, is refused before any tool runs. Naming no device at all
// is a usage error.
TEST_F(FlashDfuCommandTest, TheIdsNameTheOneDeviceToLockAndWrite) {
    // No device is named here; each run below adds ids or nothing.
    const QStringList head{firmware(), "--part", "x128a4u", "--target", "atxmega128a4u"};
    // The ids are given in upper case and still match the device plugged in lower case. The
    // programmer gets that device's bus and address, 002:009.
    const Result one = run(head + QStringList{"--vid", "03EB", "--pid", "2FDE"}, "exit 0\n");
    EXPECT_EQ(one.exitCode, 0) << one.errorOutput.toStdString();
    EXPECT_TRUE(readBytes(resource("programmer.args")).contains("\nusb:002:009\n"));
    QFile::remove(resource("programmer.args"));

    const Result none = run(head + QStringList{"--vid", "1234", "--pid", "5678"}, "exit 0\n");
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.errorOutput.toStdString(),
              "No USB device 1234:5678 is plugged in; nothing was written.\n");
    EXPECT_FALSE(QFile::exists(resource("programmer.args")));

    // A second device with the same ids, at bus 2 address 10, makes them ambiguous.
    bus_->plug({"03eb", "2fde", "ATxmega128A4U DFU", 2, 10, 2, 0666, std::nullopt, std::nullopt});
    const Result two = run(head + QStringList{"--vid", "03eb", "--pid", "2fde"}, "exit 0\n");
    EXPECT_EQ(two.exitCode, 1);
    // The ids were given in lower case but are printed upper case, as 03EB:2FDE.
    EXPECT_TRUE(two.errorOutput.startsWith("More than one USB device 03EB:2FDE is plugged in"))
        << two.errorOutput.toStdString();
    EXPECT_FALSE(QFile::exists(resource("programmer.args")));

    const Result unnamed = run(head, "exit 0\n");
    // Naming no device is a usage error with exit status 2, unlike the refusals above, which exit
    // 1.
    EXPECT_EQ(unnamed.exitCode, 2);
    EXPECT_TRUE(unnamed.errorOutput.contains("must be named")) << unnamed.errorOutput.toStdString();
    EXPECT_FALSE(QFile::exists(resource("programmer.args")));
}

// Command-line errors exit 2: a missing --target, --bus without --address, an address of 1000,
// --vid without --pid, and a pid that is not plain hex. Container problems exit 1: a file that is
// no container, and a missing file. In no case does the programmer tool run.
TEST_F(FlashDfuCommandTest, BadCommandLinesAndContainersRunNoTool) {
    writeBytes(home_.filePath(QStringLiteral("bad.fir")), "not a container");
    struct Case {
        QStringList arguments;
        int exitCode;
    };
    const Case cases[] = {
        {{firmware(), "--part", "x128a4u"}, 2},
        {{firmware(), "--part", "x", "--target", "y", "--bus", "1"}, 2},
        {{firmware(), "--part", "x", "--target", "y", "--bus", "1", "--address", "1000"}, 2},
        {{firmware(), "--part", "x", "--target", "y", "--vid", "03EB"}, 2},
        {{firmware(), "--part", "x", "--target", "y", "--vid", "03EB", "--pid", "2FDEX"}, 2},
        {{home_.filePath(QStringLiteral("bad.fir")), "--part", "x", "--target", "y", "--bus", "2",
          "--address", "9"},
         1},
        {{home_.filePath(QStringLiteral("none.fir")), "--part", "x", "--target", "y", "--bus",
          "2", "--address", "9"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        EXPECT_EQ(run(c.arguments, "exit 0\n").exitCode, c.exitCode);
        // programmer.args is never removed in the loop, so a tool run in any case also fails the
        // checks of every later case.
        EXPECT_FALSE(QFile::exists(resource("programmer.args")));
    }
}

// With signing keys flash-dfu runs no tool for a file whose signature does
// not hold, nor for one without a signature unless --allow-unsigned is given;
// a valid signature, also one made before the file was renamed, lets it go
// ahead. The signatures are the minisign tool's.
TEST_F(FlashDfuCommandTest, WithKeysOnlyAValidSignatureOrAnAllowedUnsignedFileRunsTheTools) {
    // Without the minisign program the signatures cannot be made, so the test is skipped.
    if (!vornix::testing::haveProgram("minisign"))
        VORNIX_SKIP_FOR_MISSING_TOOL("minisign");
    const QString signing = QStringLiteral(VORNIX_SOURCE_DIR "/tests/firmware/data/signing/");
    // Signs file with the key of that name from the test data and writes the signature to "to".
    // stdin is closed so minisign reads end of input instead of waiting on it.
    const auto sign = [&](const QString& file, const QString& key, const QString& to) {
        QProcess minisign;
        minisign.start("minisign", {"-S", "-s", signing + key + ".key", "-m", file, "-x", to});
        minisign.closeWriteChannel();
        return minisign.waitForFinished(30000) && minisign.exitCode() == 0;
    };
    // minisign's default trusted comment records the signed file's name. A signature made on this
    // copy therefore names a file other than image.fir, yet its bytes are the same.
    const QString renamedFrom = temp_.filePath("TestProduct_1.2.3.fir");
    ASSERT_TRUE(QFile::copy(firmware(), renamedFrom));
    ASSERT_TRUE(sign(renamedFrom, "vendor", temp_.filePath("good.sig")));
    ASSERT_TRUE(sign(firmware(), "other", temp_.filePath("unknown-key.sig")));
    QFile::remove(renamedFrom);
    // A minisig file's second line holds the base64 signature. Flipping character 50 between 'A'
    // and 'B', with any other character becoming 'A', always changes it.
    QList<QByteArray> lines = readBytes(temp_.filePath("good.sig")).split('\n');
    ASSERT_GE(lines.size(), 4);
    lines[1][50] = lines[1][50] == 'A' ? 'B' : 'A';
    writeBytes(temp_.filePath("altered.sig"), lines.join('\n'));
    // The second line of a minisign public key file is the key itself.
    const QList<QByteArray> pub = readBytes(signing + "vendor.pub").split('\n');
    ASSERT_GE(pub.size(), 2);
    // Only the vendor key is listed, so the signature made with the "other" key is one from an
    // unknown key.
    writeBytes(resource("Info.json"),
               "{\"FirmwareSigningKeys\": [\"" + pub[1].trimmed() + "\"]}");

    const struct {
        const char* name;
        const char* signature; // in temp_, put beside the file; nullptr: none
        bool allowUnsigned;
        bool written;
        const char* says;
    } cases[] = {
        {"good, signed under the file's earlier name", "good.sig", false, true, ""},
        {"one byte of the signature changed", "altered.sig", false, false,
         "signature does not hold"},
        {"one byte changed, --allow-unsigned", "altered.sig", true, false,
         "signature does not hold"},
        {"unknown key, --allow-unsigned", "unknown-key.sig", true, false,
         "signature does not hold"},
        {"missing", nullptr, false, false, "--allow-unsigned"},
        {"missing, --allow-unsigned", nullptr, true, true, "has no signature"},
    };
    // The command looks for the signature beside the firmware, as FILE.minisig.
    const QString beside = firmware() + ".minisig";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's signature, so the unsigned cases really have none.
        QFile::remove(beside);
        if (c.signature) {
            ASSERT_TRUE(QFile::copy(temp_.filePath(c.signature), beside));
        }
        QFile::remove(resource("programmer.args"));
        QFile::remove(resource("launch.args"));
        QStringList arguments{firmware(), "--part",    "x128a4u", "--target",
                              "atxmega128a4u", "--bus", "2",       "--address", "9"};
        if (c.allowUnsigned)
            arguments << "--allow-unsigned";
        // A snapshot of temp_, which already holds the .sig files, so a refused run can be checked
        // for new files.
        const QStringList before = QDir(temp_.path()).entryList(QDir::Files);
        const Result r = run(arguments, "bar Writing\nexit 0\n");
        // The good case's says is empty, and contains("") is always true, so only the other cases
        // check their message.
        EXPECT_TRUE(r.errorOutput.contains(c.says)) << r.errorOutput.toStdString();
        if (c.written) {
            EXPECT_EQ(r.exitCode, 0) << r.errorOutput.toStdString();
            EXPECT_EQ(readBytes(resource("image.copy")), payload_);
        } else {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_TRUE(r.errorOutput.contains(" was not flashed: ")) << r.errorOutput.toStdString();
            EXPECT_FALSE(QFile::exists(resource("programmer.args"))) << "the programmer tool ran";
            EXPECT_FALSE(QFile::exists(resource("launch.args"))) << "the launch tool ran";
            EXPECT_EQ(QDir(temp_.path()).entryList(QDir::Files), before)
                << "a payload file was left";
        }
    }
}

// avrdude takes options inside a part id ("x128a4u/S" prints the part and
// exits 0 with nothing written) and reads a leading "-" as an option, so only
// plain part names reach it: letters and digits.
TEST_F(FlashDfuCommandTest, APartIdThatIsNoPlainNameRunsNoTool) {
    // Only letters and digits are accepted, up to 32 characters. QString(32,'a') passes and
    // QString(33,'a') is refused, as is the empty id, along with any slash, leading '-', space,
    // dot, underscore, plus, newline, escape or non-ASCII letter.
    const struct {
        QString part;
        bool accepted;
    } cases[] = {
        {"x128a4u", true},
        {"X128A4U", true},
        {"m328p", true},
        {QString(32, 'a'), true},
        {"x128a4u/S", false},
        {"x128a4u/s", false},
        {"-x128a4u", false},
        {"-v", false},
        {"x128a4u -F", false},
        {".xmega", false},
        {"x128_a4u", false},
        {"x128a4u+", false},
        {"x128a4u\n", false},
        {"x128a4u\x1b[2J", false},
        {QString::fromUtf8("x128a4\xc3\xbc"), false},
        {QString(33, 'a'), false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.part.toStdString());
        QFile::remove(resource("programmer.args"));
        const Result r = run({firmware(), "--part", c.part, "--target", "atxmega128a4u", "--bus",
                              "2", "--address", "9"},
                             "bar Writing\nexit 0\n");
        if (c.accepted) {
            EXPECT_EQ(r.exitCode, 0) << r.errorOutput.toStdString();
            // The fourth line of the recorded programmer arguments is the part id, passed on
            // unchanged in case.
            EXPECT_EQ(readBytes(resource("programmer.args")).split('\n').value(3),
                      c.part.toUtf8());
        } else {
            // A refused part id is a usage error, exit status 2.
            EXPECT_EQ(r.exitCode, 2);
            EXPECT_TRUE(r.errorOutput.contains("Part id \"")) << r.errorOutput.toStdString();
            // The id is shown, not obeyed by the terminal.
            EXPECT_FALSE(r.errorOutput.contains(QChar(0x1b)));
            EXPECT_FALSE(QFile::exists(resource("programmer.args"))) << "the programmer tool ran";
        }
    }
}

// The help text goes to stdout with exit status 0. The part rule's text is wrapped, so the check
// spans the line break.
TEST_F(FlashDfuCommandTest, HelpTellsTheSignatureAndPartRules) {
    QProcess help;
    help.start(QStringLiteral(VORNIX_FWTOOL), {"flash-dfu", "--help"});
    ASSERT_TRUE(help.waitForFinished(30000));
    EXPECT_EQ(help.exitCode(), 0);
    const QString out = QString::fromUtf8(help.readAllStandardOutput());
    EXPECT_TRUE(out.contains("[--key KEY]... [--allow-unsigned]")) << out.toStdString();
    EXPECT_TRUE(out.contains("FILE.minisig"));
    EXPECT_TRUE(out.contains("letters and\ndigits is refused"));
}

} // namespace
