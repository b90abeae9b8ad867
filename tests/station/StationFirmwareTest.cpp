// The station's firmware: a file given is written into the devices of its
// product only and must carry a valid signature when keys are set, refused
// before anything starts otherwise; without one each product gets its saved
// copy when newer and good, else its shipped file, decoded once a session.

#include "StationBench.h"

#include "MissingTool.h"
#include "RunProcess.h"
#include "SimHid.h"
#include "firmware/SigningKeys.h"
#include "station/FlashStation.h"
#include "station/StationFirmware.h"
#include "usb/CompatibleDeviceWatcher.h"
#include "usb/DeviceTable.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>

namespace sim = vornix::simhid;
using namespace stationtest;
using Result = StationRun::Result;
using ChoiceKind = StationFirmware::Choice::Kind;

namespace {

const std::string kSigning = VORNIX_SOURCE_DIR "/tests/firmware/data/signing/";

class StationFirmwareTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!MockUsbBus::inMockEnvironment())
            GTEST_FAIL() << "runs only under umockdev-wrapper (the real bus would be watched)";
        bench_ = std::make_unique<StationBench>();
    }

    static DeviceRecord recordOf(const Product& product) {
        for (const DeviceRecord& record : DeviceTable::read())
            if (record.deviceName == product.name)
                return record;
        ADD_FAILURE() << "no table entry for " << product.name.toStdString();
        return {};
    }

    static QByteArray payloadOf(const StationFirmware::Choice& choice) {
        QFile file(choice.payload.toLocalFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static QByteArray fixtureText() {
        QFile file(QString::fromStdString(imageHexFile()));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QString savedCopy() const {
        return QDir(bench_->homeDirectory())
            .filePath(QStringLiteral(".vornix-updater-files/%1-last.fir").arg(pad().name));
    }

    std::unique_ptr<StationBench> bench_;
    SigningKeys noKeys_;
};

// The file given is for the knob: the pad beside it is skipped untouched and
// counts as no device, the knob gets the file's version (not its shipped one).
TEST_F(StationFirmwareTest, DevicesOfAnotherProductThanTheFileGivenAreSkipped) {
    if (!vornix::testing::haveProgram("objcopy"))
        VORNIX_SKIP_FOR_MISSING_TOOL("objcopy");
    const QString given = bench_->scratchFile("knob-3.1.fir");
    ASSERT_TRUE(bench_->pack(knob(), "3.1", given));
    StationFirmware firmware(given, noKeys_);
    ASSERT_TRUE(firmware.error().isEmpty()) << firmware.error().toStdString();
    EXPECT_EQ(firmware.givenProduct(), knob().name);

    const BenchDevice padDevice = bench_->plug(pad(), 2, 11, QStringLiteral("PAD-A"));
    const BenchDevice knobDevice = bench_->plug(knob(), 3, 12, QStringLiteral("KNOB-A"));
    CompatibleDeviceWatcher watcher;
    FlashStation station(watcher, firmware, 0);
    ASSERT_TRUE(station.start());
    ASSERT_TRUE(waitFor([&] { return station.runs().size() == 2 && station.runningCount() == 0; }));

    const StationRun& skipped = station.runs()[static_cast<size_t>(runOf(station, padDevice))];
    EXPECT_EQ(skipped.result, Result::Skipped);
    EXPECT_TRUE(skipped.reason.contains(knob().name) && skipped.reason.contains(pad().name))
        << skipped.reason.toStdString();
    EXPECT_EQ(sim::counters(padDevice.simPath).opens, 0u);

    const StationRun& written = station.runs()[static_cast<size_t>(runOf(station, knobDevice))];
    EXPECT_EQ(written.result, Result::Succeeded) << written.reason.toStdString();
    EXPECT_EQ(written.firmwareVersion, "3.1");
    EXPECT_TRUE(sim::flash(knobDevice.simPath) == expectedFlash());
    EXPECT_EQ(station.devicesDone(), 1);
    EXPECT_TRUE(station.allSucceeded());
    station.stop();
    EXPECT_TRUE(waitFor([&] { return station.isFinished(); }));
}

// With signing keys a file given must carry a signature of its own bytes by
// one of them (the minisign tool signs here); anything else is refused by error() at once, and no
// device gets an image from it.
TEST_F(StationFirmwareTest, GivenFileNeedsAValidSignatureWhenKeysAreSet) {
    if (!vornix::testing::haveProgram("minisign"))
        VORNIX_SKIP_FOR_MISSING_TOOL("minisign");
    QFile pub(QString::fromStdString(kSigning + "vendor.pub"));
    ASSERT_TRUE(pub.open(QIODevice::ReadOnly));
    QStringList problems;
    const SigningKeys keys = SigningKeys::fromTexts({QString::fromUtf8(pub.readAll())}, &problems);
    ASSERT_TRUE(problems.isEmpty()) << problems.join("; ").toStdString();
    ASSERT_TRUE(keys.required());

    const auto signWith = [&](const char* key, const QString& file) {
        const auto r = vornix::testing::runProcess(
            {"/usr/bin/env", "minisign", "-S", "-s", kSigning + key, "-m", file.toStdString()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
    };
    const struct {
        const char* name;
        std::function<void(const QString&)> sign; // of the file given
        const char* refusal;                      // empty: accepted
    } cases[] = {
        {"signed by the vendor's key", [&](const QString& f) { signWith("vendor.key", f); }, ""},
        {"no signature", [](const QString&) {}, "no signature"},
        {"signed by another key", [&](const QString& f) { signWith("other.key", f); },
         "does not hold"},
        {"the vendor's signature of another release",
         [&](const QString& f) {
             const QString other = f + ".other.fir";
             ASSERT_TRUE(bench_->pack(pad(), "3.1", other));
             signWith("vendor.key", other);
             ASSERT_TRUE(QFile::rename(other + ".minisig", f + ".minisig"));
         },
         "does not hold"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString given = bench_->scratchFile(QStringLiteral("pad-%1.fir").arg(++n));
        ASSERT_TRUE(bench_->pack(pad(), "3.0", given));
        c.sign(given);
        StationFirmware firmware(given, keys);
        const StationFirmware::Choice choice = firmware.forDevice(recordOf(pad()));
        if (*c.refusal == 0) {
            EXPECT_TRUE(firmware.error().isEmpty()) << firmware.error().toStdString();
            EXPECT_EQ(choice.kind, ChoiceKind::Image);
            EXPECT_EQ(choice.version, "3.0");
            EXPECT_EQ(payloadOf(choice), fixtureText());
            continue;
        }
        EXPECT_TRUE(firmware.error().contains(c.refusal)) << firmware.error().toStdString();
        EXPECT_TRUE(firmware.error().contains(given)) << firmware.error().toStdString();
        EXPECT_EQ(choice.kind, ChoiceKind::Fail);
        EXPECT_EQ(choice.reason, firmware.error());
        EXPECT_TRUE(choice.payload.isEmpty());
    }
}

// A file given that is no container, or no file at all, is refused the same
// way, keys or not.
TEST_F(StationFirmwareTest, GivenFileThatDoesNotDecodeIsRefused) {
    const QString garbage = bench_->scratchFile("garbage.fir");
    {
        QFile file(garbage);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(600, 'x'));
    }
    for (const QString& given : {garbage, bench_->scratchFile("missing.fir")}) {
        SCOPED_TRACE(given.toStdString());
        StationFirmware firmware(given, noKeys_);
        EXPECT_FALSE(firmware.error().isEmpty());
        EXPECT_TRUE(firmware.givenProduct().isEmpty());
        EXPECT_EQ(firmware.forDevice(recordOf(pad())).kind, ChoiceKind::Fail);
    }
}

// Without a file given: the saved copy when it is newer than the shipped file
// and decodes, the shipped file otherwise.
TEST_F(StationFirmwareTest, EachProductGetsItsNewerGoodSavedCopyElseItsShippedFile) {
    enum class Saved { None, NewerGood, OlderGood, NewerDamaged };
    const struct {
        const char* name;
        Saved saved;
        const char* version;
    } cases[] = {
        {"no saved copy", Saved::None, "2.0"},
        {"a newer saved copy", Saved::NewerGood, "2.5"},
        {"an older saved copy", Saved::OlderGood, "2.0"},
        {"a newer saved copy that does not decode", Saved::NewerDamaged, "2.0"},
    };
    const QString shipped = QDir(bench_->resourceDirectory()).filePath(pad().shippedFile);
    const auto shippedTime = std::filesystem::last_write_time(shipped.toStdString());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(savedCopy());
        QDir().mkpath(QFileInfo(savedCopy()).path());
        if (c.saved != Saved::None) {
            ASSERT_TRUE(bench_->pack(pad(), "2.5", savedCopy()));
            if (c.saved == Saved::NewerDamaged) {
                QFile file(savedCopy());
                ASSERT_TRUE(file.open(QIODevice::ReadWrite));
                ASSERT_TRUE(file.seek(40));
                file.write("damage");
            }
            std::filesystem::last_write_time(savedCopy().toStdString(),
                                             shippedTime + (c.saved == Saved::OlderGood
                                                                ? -std::chrono::hours(1)
                                                                : std::chrono::hours(1)));
        }
        StationFirmware firmware(noKeys_);
        const StationFirmware::Choice choice = firmware.forDevice(recordOf(pad()));
        ASSERT_EQ(choice.kind, ChoiceKind::Image) << choice.reason.toStdString();
        EXPECT_EQ(choice.version, c.version);
        EXPECT_EQ(payloadOf(choice), fixtureText());
    }
}

// A product's firmware is chosen at its first device and kept: a saved copy
// that arrives later does not change what the next device of the session
// gets. A product with no usable firmware fails its device with the reason.
TEST_F(StationFirmwareTest, FirmwareIsChosenOnceASessionAndMissingFirmwareFails) {
    StationFirmware firmware(noKeys_);
    EXPECT_EQ(firmware.forDevice(recordOf(pad())).version, "2.0");
    QDir().mkpath(QFileInfo(savedCopy()).path());
    ASSERT_TRUE(bench_->pack(pad(), "2.5", savedCopy()));
    std::filesystem::last_write_time(savedCopy().toStdString(),
                                     std::filesystem::file_time_type::clock::now() +
                                         std::chrono::hours(1));
    EXPECT_EQ(firmware.forDevice(recordOf(pad())).version, "2.0");
    EXPECT_EQ(StationFirmware(noKeys_).forDevice(recordOf(pad())).version, "2.5")
        << "a new session takes the newer saved copy";

    ASSERT_TRUE(QFile::remove(QDir(bench_->resourceDirectory()).filePath(knob().shippedFile)));
    const StationFirmware::Choice none = firmware.forDevice(recordOf(knob()));
    EXPECT_EQ(none.kind, ChoiceKind::Fail);
    EXPECT_TRUE(none.reason.contains(knob().shippedFile)) << none.reason.toStdString();
}

} // namespace
