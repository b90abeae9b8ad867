// The real vornix-fwtool process flashing the simulated device, which
// LD_PRELOAD puts in front of the system's hidapi. The device's hidraw node
// is in umockdev's simulated sysfs, which the tool inherits, so that the
// tool finds the device's lock.

#include "usb/DeviceLock.h"

#include "CannotRun.h"
#include "DeviceLockHolder.h"
#include "GatedDfuFlash.h"
#include "LockHolderProcess.h"
#include "MissingTool.h"
#include "MockUsbBus.h"
#include "PayloadFixtures.h"
#include "ScopedEnvironmentVariable.h"
#include "TempDir.h"
#include "Unprivileged.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Result {
    int exitCode;
    QString out;
    QString err;
};

class FlashHidCommand : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        if (!MockUsbBus::inMockEnvironment())
            VORNIX_CANNOT_RUN("not under umockdev-wrapper: the device to lock would be missing");
        // The simulated bootloader's device /dev/hidraw0 on USB port 1-1, and
        // a DFU device on port 2-1 for flash-dfu.
        bus_ = std::make_unique<MockUsbBus>();
        const QString hid = bus_->plug({"f055", "23f8", "Vornix HID Bootloader", 1, 3, 1,
                                        std::nullopt, std::nullopt, std::nullopt});
        bus_->addHidraw(hid, 0, 0666);
        bus_->plug(
            {"03eb", "2fde", "ATxmega128A4U DFU", 2, 9, 1, 0666, std::nullopt, std::nullopt});
        fir_ = dir_.filePath("fw.fir");
        QProcess pack;
        pack.start(VORNIX_FWTOOL, {"pack", VORNIX_TEST_DATA_DIR "/info-16k-512.hex", "--product",
                                   "Sim", "--version", "1.07", "--date", "1/2/2026", "-o", fir_});
        ASSERT_TRUE(pack.waitForFinished());
        ASSERT_EQ(pack.exitCode(), 0);
    }

    std::unique_ptr<QProcess> startFlash(const QStringList& args, const QStringList& simEnv) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        QString preload = VORNIX_SIMHID_LIBRARY;
        if (env.contains("LD_PRELOAD")) // a sanitizer runtime may have to stay first
            preload = env.value("LD_PRELOAD") + ":" + preload;
        env.insert("LD_PRELOAD", preload);
        env.insert("TMPDIR", dir_.path());
        // Without a session runtime directory the decoded payload's run
        // directory is made in TMPDIR, where payloadFiles() looks.
        env.remove("XDG_RUNTIME_DIR");
        env.insert("VORNIX_SIMHID_FLASH_SIZE", "0x4000");
        env.insert("VORNIX_SIMHID_FLASH_OUT", dir_.filePath("flash.bin"));
        for (const QString& kv : simEnv)
            env.insert(kv.section('=', 0, 0), kv.section('=', 1));
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->start(VORNIX_FWTOOL, QStringList{"flash-hid"} + args);
        return p;
    }

    static Result finish(QProcess& p) {
        EXPECT_TRUE(p.waitForFinished(60000));
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }

    Result flash(const QStringList& args, const QStringList& simEnv) {
        return finish(*startFlash(args, simEnv));
    }

    // The decoded payload files in the tool's temporary directory (TMPDIR is
    // dir_ for the tool): any "vornix-fwtool-*" file, and anything but the
    // lock in a run directory ("vornix-updater-<uid>-<random>"), where the
    // window's payloads go without a session runtime directory.
    QStringList payloadFiles() const {
        const QDir temp(dir_.path());
        QStringList found = temp.entryList({"vornix-fwtool-*"}, QDir::Files | QDir::Hidden);
        const QString runs = QStringLiteral("vornix-updater-%1-*").arg(::getuid());
        for (const QString& run : temp.entryList({runs}, QDir::Dirs | QDir::Hidden))
            for (const QString& file : QDir(temp.filePath(run)).entryList(
                     QDir::Files | QDir::Hidden | QDir::System))
                if (file != QLatin1String("lock"))
                    found << run + "/" + file;
        return found;
    }

    QTemporaryDir dir_;
    std::unique_ptr<MockUsbBus> bus_;
    QString fir_;
};

TEST_F(FlashHidCommand, FlashesTheSimulatedDevice) {
    // A slow device (2 ms a transfer, some 0.7 s for the 32 pages), so the
    // payload file can be seen while the flash runs: the clean-up check below
    // looks where the tool really puts it.
    auto tool = startFlash({fir_, "--vid", "F055", "--pid", "23F8"},
                           {"VORNIX_SIMHID_LATENCY_US=2000"});
    bool payloadSeen = false;
    while (!payloadSeen && !tool->waitForFinished(5))
        payloadSeen = !payloadFiles().isEmpty();
    EXPECT_TRUE(payloadSeen) << "no payload file was seen while the tool ran";
    const Result r = finish(*tool);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("Serial:\t\tVXSIM-000001\nMCU ID:\t\t5A3107-C\n"));
    EXPECT_TRUE(r.out.contains("Erasing application section...\nWriting firmware image...\n"));
    EXPECT_TRUE(r.out.contains("Writing ... 96.875000 \n"));
    EXPECT_TRUE(r.err.contains("100.0%")) << r.err.toStdString();

    QFile image(dir_.filePath("flash.bin"));
    ASSERT_TRUE(image.open(QIODevice::ReadOnly));
    const QByteArray flash = image.readAll();
    ASSERT_EQ(flash.size(), 0x4000);
    EXPECT_EQ(flash.left(4), QByteArray::fromHex("0C943400"));
    EXPECT_EQ(flash.mid(0x100, 8), QByteArray("ReruZivu"));
    // The decoded payload was private and is gone.
    EXPECT_EQ(payloadFiles().join(" ").toStdString(), "");
}

// The bootloader's serial number and manufacturer string are the device's
// to choose: one that clears the screen, sets the title, rings the bell or
// hides and reverses text shows all of it made visible in what the tool
// prints, and its flash goes on as any other.
TEST_F(FlashHidCommand, TheDevicesStringsReachTheTerminalMadeVisible) {
    const Result r =
        flash({fir_, "--vid", "F055", "--pid", "23F8"},
              {QString::fromUtf8("VORNIX_SIMHID_SERIAL=S\x1b[2J\x1b]0;X\x07\xE2\x80\xAE"
                                 "1"),
               QString::fromUtf8("VORNIX_SIMHID_MANUFACTURER=Evil\x1b[1A\x1b[2K"
                                 "\xE2\x80\x8B"
                                 "Vornix\xE2\x81\xA6")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("Serial:\t\tS\\x1b[2J\\x1b]0;X\\x07\\u202e1\n"))
        << r.out.toStdString();
    EXPECT_TRUE(r.err.contains("Manufacturer : Evil\\x1b[1A\\x1b[2K\\u200bVornix\\u2066"))
        << r.err.toStdString();
    const QString shown = r.out + r.err;
    for (const char16_t c : {u'\x1b', u'\x07', u'\u202e', u'\u200b', u'\u2066'})
        EXPECT_FALSE(shown.contains(QChar(c))) << unsigned(c) << shown.toStdString();
}

TEST_F(FlashHidCommand, FailuresExitOneWithTheErrorText) {
    const struct {
        QStringList simEnv;
        const char* text;
        const char* context; // the line after it: what failed below
    } cases[] = {
        // Not even listed: refused before any open, as there is no device to lock.
        {{"VORNIX_SIMHID_FAULT=no-device"}, "Unable to find target device.", ""},
        {{"VORNIX_SIMHID_FAULT=silent:0C"}, "Couldn't get bootloader info.",
         "serial number: no reply to command 0x0C within 100 ms"},
        {{"VORNIX_SIMHID_MCU=112233"}, "Target MCU is wrong type.",
         "device MCU ID 112233, image for "},
        {{"VORNIX_SIMHID_FAULT=bad-crc"}, "Problem updating the firmware", "CRC: device 0x"},
        // Three identity requests with replies, the erase, then ten transfers
        // a page (eight chunks, the page command, its reply): the 31st
        // transfer is the fourth chunk of page 2.
        {{"VORNIX_SIMHID_FAULT=unplug:30"}, "Problem updating the firmware",
         "page 2: hid_write: Device disconnected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Result r = flash({fir_, "--vid", "F055", "--pid", "23F8"}, c.simEnv);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains(QLatin1String(c.text) + "\n" + c.context))
            << r.err.toStdString();
        // A failed flash is still a normal exit: its payload goes too.
        EXPECT_EQ(payloadFiles().join(" ").toStdString(), "");
    }
}

// A container whose payload breaks a rule fails once the device has told who
// it is: the bootloader's lines and then the loader's on stdout, the error on
// stderr, and the device's flash neither erased nor written.
TEST_F(FlashHidCommand, FaultyPayloadsLeaveTheFlashUntouched) {
    vornix::testing::TempDir scratch;
    for (const auto& bad : vornix::testing::badPayloads(scratch)) {
        if (!bad.readable)
            continue; // nothing to pack
        SCOPED_TRACE(bad.name);
        const QString fir = dir_.filePath("bad.fir");
        QProcess pack;
        pack.start(VORNIX_FWTOOL, {"pack", QString::fromStdString(bad.path), "--product", "Sim",
                                   "--version", "1", "--date", "1/2/2026", "-o", fir});
        ASSERT_TRUE(pack.waitForFinished());
        ASSERT_EQ(pack.exitCode(), 0);
        QFile::remove(dir_.filePath("flash.bin"));
        const Result r = flash({fir, "--vid", "F055", "--pid", "23F8"}, {});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains("Couldn't read hex file.")) << r.err.toStdString();
        const qsizetype identity =
            r.out.indexOf("Serial:\t\tVXSIM-000001\nMCU ID:\t\t5A3107-C\nMCU fuses:\t");
        EXPECT_GE(identity, 0) << r.out.toStdString();
        EXPECT_GT(r.out.indexOf(QString::fromStdString(bad.loaderRefusal)), identity)
            << r.out.toStdString();
        // The simulated flash starts as zeros; an erase would leave 0xFF.
        QFile image(dir_.filePath("flash.bin"));
        ASSERT_TRUE(image.open(QIODevice::ReadOnly));
        EXPECT_EQ(image.readAll(), QByteArray(0x4000, '\0')) << "the flash was touched";
    }
}

// While another process writes the device (this one, another that is
// killed), flash-hid refuses before it opens the device and names the
// holder; once that flash is over, however it ended, flash-hid goes ahead. A
// flash of another device (flash-dfu stopped halfway on port 2-1) does not
// stop it.
TEST_F(FlashHidCommand, AnotherWriterOfTheDeviceKeepsItUntouched) {
    using vornix::testing::DeviceLockHolder;
    using vornix::usb::DeviceLock;
    struct Holder {
        bool holds = false;
        qint64 pid = 0;
        QString command;
        std::function<void()> end;
    };
    const struct {
        const char* name;
        std::function<Holder()> hold;
        bool refused;
    } cases[] = {
        {"this process",
         [] {
             auto lock = std::make_shared<DeviceLock>(DeviceLock::tryAcquireForHidraw("/dev/hidraw0"));
             return Holder{lock->isHeld(), ::getpid(), QString(), [lock] { lock->release(); }};
         },
         true},
        {"a process that is killed",
         [] {
             auto holder = std::make_shared<DeviceLockHolder>(1, 3);
             return Holder{holder->holds(), holder->pid(), QStringLiteral("lock-holder"),
                           [holder] { holder->kill(); }};
         },
         true},
        {"vornix-fwtool flash-dfu writing another device",
         [this] {
             auto flash = std::make_shared<GatedDfuFlash>(
                 VORNIX_FWTOOL, fir_, QStringList{"--bus", "2", "--address", "9"});
             return Holder{flash->writing(), flash->pid(), QString(),
                           [flash] { EXPECT_EQ(flash->finish(), 0); }};
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(dir_.filePath("flash.bin"));
        const Holder holder = c.hold();
        ASSERT_TRUE(holder.holds);
        const Result during = flash({fir_, "--vid", "F055", "--pid", "23F8"}, {});
        if (c.refused) {
            EXPECT_EQ(during.exitCode, 1);
            const QString named = holder.command.isEmpty()
                                      ? QStringLiteral("(process %1, ").arg(holder.pid)
                                      : QStringLiteral("(process %1, %2).\n")
                                            .arg(holder.pid)
                                            .arg(holder.command);
            EXPECT_TRUE(during.err.startsWith(
                "Another program is writing the device on USB port 1-1 " + named))
                << during.err.toStdString();
            EXPECT_FALSE(during.out.contains("Serial:")) << "the bootloader was asked";
            EXPECT_FALSE(QFile::exists(dir_.filePath("flash.bin"))) << "the device was opened";
        } else {
            EXPECT_EQ(during.exitCode, 0) << during.err.toStdString();
            EXPECT_TRUE(QFile::exists(dir_.filePath("flash.bin")));
        }

        holder.end();
        QFile::remove(dir_.filePath("flash.bin"));
        const Result after = flash({fir_, "--vid", "F055", "--pid", "23F8"}, {});
        EXPECT_EQ(after.exitCode, 0) << after.err.toStdString();
        EXPECT_TRUE(QFile::exists(dir_.filePath("flash.bin")));
        EXPECT_TRUE(DeviceLock::tryAcquire(1, 3).isHeld()) << "the lock outlived the flash";
    }
}

// A user who may not open the device keeps nobody from writing it, whatever
// it holds: here a mode 0000 file, locked and kept, at the name a per-port
// lock file would have in a directory all users share (named where such a
// lock would look for it: VORNIX_DEVICE_LOCK_DIR), and a lock of the node,
// which it cannot open. flash-hid writes the device all the same.
TEST_F(FlashHidCommand, AUserWithoutAccessToTheDeviceDoesNotKeepItFromBeingWritten) {
    if (::geteuid() != 0)
        VORNIX_CANNOT_RUN("needs root to run a second user");
    const QByteArray node =
        QFile::encodeName(qEnvironmentVariable("UMOCKDEV_DIR")) + "/dev/hidraw0";
    ASSERT_EQ(::chmod(node.constData(), 0600), 0); // root's alone, as udev leaves it
    QTemporaryDir shared;
    ASSERT_TRUE(shared.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
    const vornix::testing::ScopedEnvironmentVariable lockDirectory(
        "VORNIX_DEVICE_LOCK_DIR", QFile::encodeName(shared.path()));
    using vornix::testing::LockHolderProcess;
    LockHolderProcess blocker([&shared] {
        if (!vornix::testing::dropPrivileges())
            return LockHolderProcess::Taken{};
        const QByteArray planted =
            QFile::encodeName(shared.filePath(QStringLiteral("vornix-updater-usb-1-1.lock")));
        const int fd = ::open(planted.constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0000);
        const bool locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        const bool nodeClosed = ::open("/dev/hidraw0", O_RDONLY | O_CLOEXEC | O_NONBLOCK) < 0;
        return LockHolderProcess::Taken{locked && nodeClosed, {}};
    });
    ASSERT_TRUE(blocker.holds()) << "the other user planted and locked its file";

    const Result result = flash({fir_, "--vid", "F055", "--pid", "23F8"}, {});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_TRUE(QFile::exists(dir_.filePath("flash.bin"))) << "the device was not written";
}

// The device found with the ids is the device locked: without its hidraw
// node in sysfs there is no lock to take, and flash-hid writes nothing. No
// device with the ids at all is told as the updater tells it.
TEST_F(FlashHidCommand, NoLockNoFlash) {
    bus_.reset();
    bus_ = std::make_unique<MockUsbBus>(); // an empty bus: /dev/hidraw0 is nowhere
    const Result unlocked = flash({fir_, "--vid", "F055", "--pid", "23F8"}, {});
    EXPECT_EQ(unlocked.exitCode, 1);
    EXPECT_TRUE(unlocked.err.startsWith("Cannot find the device to lock (no hidraw device "
                                        "/dev/hidraw0 is plugged in); nothing was written."))
        << unlocked.err.toStdString();
    EXPECT_FALSE(unlocked.out.contains("Serial:")) << "the bootloader was asked";
    EXPECT_FALSE(QFile::exists(dir_.filePath("flash.bin"))) << "the device was opened";

    const Result absent = flash({fir_, "--vid", "F055", "--pid", "23F9"}, {});
    EXPECT_EQ(absent.exitCode, 1);
    EXPECT_EQ(absent.err.toStdString(), "Unable to find target device.\n");
    EXPECT_FALSE(QFile::exists(dir_.filePath("flash.bin")));
}

TEST_F(FlashHidCommand, RejectsAContainerThatDoesNotDecode) {
    QFile bad(dir_.filePath("bad.fir"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("short");
    bad.close();
    const Result r = flash({bad.fileName(), "--vid", "F055", "--pid", "23F8"}, {});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("Corrupted file"));
    EXPECT_EQ(flash({fir_, "--vid", "F055"}, {}).exitCode, 2);
}

// With signing keys, from Info.json or --key, flash-hid writes a file only
// with a valid signature beside it, as the window opens one; the signature
// need not name the file. A signature that does not hold refuses the file
// even with --allow-unsigned, which only stands in for the window's question
// about a file that has none. Without keys no signature is looked at. On a
// refusal the device is not even opened.
class FlashHidSignatures : public FlashHidCommand {
protected:
    void SetUp() override {
        FlashHidCommand::SetUp();
        if (HasFatalFailure())
            return;
        if (!vornix::testing::haveProgram("minisign"))
            VORNIX_SKIP_FOR_MISSING_TOOL("minisign");
        ASSERT_TRUE(resources_.isValid());
    }

    static QString fixture(const QString& name) {
        return QStringLiteral(VORNIX_SOURCE_DIR "/tests/firmware/data/signing/") + name;
    }

    // The Base64 line of a fixture key's .pub file.
    static QString keyLine(const QString& key) {
        QFile pub(fixture(key + ".pub"));
        if (!pub.open(QIODevice::ReadOnly))
            return {};
        return QString::fromLatin1(pub.readAll().split('\n').value(1).trimmed());
    }

    // `file` signed by the minisign tool with a fixture key; the signature
    // goes to `signature`.
    static void sign(const QString& file, const QString& key, const QString& signature) {
        QProcess minisign;
        minisign.start("minisign",
                       {"-S", "-s", fixture(key + ".key"), "-m", file, "-x", signature});
        minisign.closeWriteChannel();
        ASSERT_TRUE(minisign.waitForFinished(30000));
        ASSERT_EQ(minisign.exitCode(), 0) << minisign.readAllStandardError().toStdString();
    }

    static QByteArray read(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static void write(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    void setInfoJsonKeys(const QStringList& keys) {
        const QString list = keys.isEmpty() ? QString() : "\"" + keys.join("\", \"") + "\"";
        write(resources_.filePath("Info.json"),
              QStringLiteral(R"({"FirmwareSigningKeys": [%1]})").arg(list).toUtf8());
    }

    QTemporaryDir resources_;
};

TEST_F(FlashHidSignatures, OnlyAValidSignatureOrAnExplicitlyAllowedUnsignedFileIsFlashed) {
    const QString signature = fir_ + ".minisig";
    // Signatures of the minisign tool, made once and put beside fw.fir as a
    // case needs: the file's own (also as signed under the name it had before
    // it was renamed), another container's, the file's with one byte of the
    // signature changed, and the file's by a key that is not trusted.
    const QString renamedFrom = dir_.filePath("Sim_1.07.fir");
    ASSERT_TRUE(QFile::copy(fir_, renamedFrom));
    sign(fir_, "vendor", dir_.filePath("good.sig"));
    sign(renamedFrom, "vendor", dir_.filePath("renamed.sig"));
    sign(fir_, "other", dir_.filePath("unknown-key.sig"));
    const QString otherFir = dir_.filePath("other.fir");
    QProcess pack;
    pack.start(VORNIX_FWTOOL, {"pack", VORNIX_TEST_DATA_DIR "/info-16k-512.hex", "--product",
                               "Sim", "--version", "1.08", "--date", "1/2/2026", "-o", otherFir});
    ASSERT_TRUE(pack.waitForFinished());
    ASSERT_EQ(pack.exitCode(), 0);
    sign(otherFir, "vendor", dir_.filePath("other-file.sig"));
    QList<QByteArray> lines = read(dir_.filePath("good.sig")).split('\n');
    ASSERT_GE(lines.size(), 4);
    // Within the Ed25519 signature, past the algorithm and the key id.
    char& b = lines[1][40];
    b = b == 'A' ? 'B' : 'A';
    write(dir_.filePath("altered.sig"), lines.join('\n'));
    write(dir_.filePath("malformed.sig"), "untrusted comment: nothing signed here\n");

    enum class Expect { Flashed, Refused, FlashedOnlyIfAllowed };
    const struct {
        const char* name;
        const char* file; // in dir_, copied to fw.fir.minisig; nullptr: none
        Expect withKeys;
        const char* reason; // on stderr when refused
    } signatures[] = {
        {"good", "good.sig", Expect::Flashed, ""},
        {"good, signed before the file was renamed", "renamed.sig", Expect::Flashed, ""},
        {"another file's", "other-file.sig", Expect::Refused, "does not match the file"},
        {"one byte changed", "altered.sig", Expect::Refused, "does not match the file"},
        {"unknown key", "unknown-key.sig", Expect::Refused, "was made with key"},
        {"malformed", "malformed.sig", Expect::Refused, "signature file is unusable"},
        {"missing", nullptr, Expect::FlashedOnlyIfAllowed, "--allow-unsigned"},
    };
    enum class Keys { None, InfoJson, CommandLine };
    const struct {
        const char* name;
        Keys keys;
    } keySources[] = {{"no keys", Keys::None},
                      {"Info.json", Keys::InfoJson},
                      {"--key", Keys::CommandLine}};

    for (const auto& k : keySources) {
        // Info.json's key is the vendor's; on the command line the vendor's
        // key is given as its .pub file, beside an empty Info.json list.
        setInfoJsonKeys(k.keys == Keys::InfoJson ? QStringList{keyLine("vendor")} : QStringList{});
        for (const auto& s : signatures) {
            QFile::remove(signature);
            if (s.file) {
                ASSERT_TRUE(QFile::copy(dir_.filePath(s.file), signature));
            }
            for (const bool allow : {false, true}) {
                SCOPED_TRACE(std::string(k.name) + ", signature " + s.name +
                             (allow ? ", --allow-unsigned" : ""));
                QStringList args{fir_, "--vid", "F055", "--pid", "23F8"};
                if (k.keys == Keys::CommandLine)
                    args << "--key" << fixture("vendor.pub");
                if (allow)
                    args << "--allow-unsigned";
                QFile::remove(dir_.filePath("flash.bin"));
                const Result r =
                    flash(args, {"VORNIX_UPDATER_RESOURCES=" + resources_.path()});
                const bool flashed = k.keys == Keys::None || s.withKeys == Expect::Flashed ||
                                     (s.withKeys == Expect::FlashedOnlyIfAllowed && allow);
                if (flashed) {
                    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
                    EXPECT_EQ(read(dir_.filePath("flash.bin")).mid(0x100, 8), "ReruZivu");
                    // Flashing a file without a signature is said.
                    EXPECT_EQ(r.err.contains("warning: " + fir_ + " has no signature"),
                              k.keys != Keys::None && !s.file)
                        << r.err.toStdString();
                } else {
                    EXPECT_EQ(r.exitCode, 1);
                    EXPECT_TRUE(r.err.startsWith("vornix-fwtool: " + fir_ + " was not flashed: "))
                        << r.err.toStdString();
                    EXPECT_TRUE(r.err.contains(s.reason)) << r.err.toStdString();
                    EXPECT_FALSE(r.out.contains("Serial:")) << "the bootloader was asked";
                    EXPECT_FALSE(QFile::exists(dir_.filePath("flash.bin")))
                        << "the device was opened";
                    EXPECT_EQ(payloadFiles().join(" ").toStdString(), "");
                }
            }
        }
    }
}

// The help says what the keys require and what --allow-unsigned does.
TEST_F(FlashHidCommand, HelpTellsTheSignatureRule) {
    const Result r = flash({"--help"}, {});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.contains("[--key KEY]...")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("FILE.minisig"));
    EXPECT_TRUE(r.out.contains("--allow-unsigned is\ngiven"));
}

} // namespace
