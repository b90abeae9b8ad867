// Whole runs of the HID updater against the simulated bootloader: what goes
// over the wire, what lands in the device's flash, the order and thread of
// the notifications, and how every fault ends.

#include "HidTestSupport.h"
#include "MissingTool.h"
#include "PayloadFixtures.h"
#include "RunProcess.h"
#include "SimHid.h"
#include "TempDir.h"
#include "core/DebugLog.h"
#include "flash/hid/HidFlashingState.h"
#include "flash/hid/IntelHexLoader.h"

#include <QMetaEnum>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <thread>

namespace hid = vornix::hid;
namespace sim = vornix::simhid;
using hidtest::imageByObjcopy;
using hidtest::Recorder;
using hidtest::waitUntil;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

constexpr quint16 kVid = 0xF055;
constexpr quint16 kPid = 0x23F8;
constexpr quint16 kSmallPagePid = 0x23F9;

sim::DeviceConfig device(std::uint32_t flashSize, std::uint32_t pageSize, quint16 pid = kPid) {
    sim::DeviceConfig config;
    config.flashSize = flashSize;
    config.pageSize = pageSize;
    config.productId = pid;
    return config;
}

TEST(VXHIDUpdater, FreshUpdaterIsReadyWithoutAnyDevice) {
    auto updater = VXHIDUpdater::create(kVid, kPid, QUrl::fromLocalFile("/fw/image.hex"));
    EXPECT_EQ(updater->status(), "Ready");
    EXPECT_EQ(updater->manufacturer_string(), "NA");
    EXPECT_EQ(updater->product_string(), "NA");
    EXPECT_EQ(updater->write_progress(), 0);
    EXPECT_EQ(updater->max_write_progress(), 0);
    EXPECT_FALSE(updater->error().isValid());
    EXPECT_EQ(updater->description(), "Firmware Image Path : /fw/image.hex \n"
                                      "VID : 61525 ; PID : 9208 \n"
                                      "Manufacturer : NA \n"
                                      "Product : NA \n"
                                      "Status : Ready \n");
}

// Every status value publishes its own fixed text through `status`, then the
// typed signal with the value, both on the thread that sets it, before the
// setter returns; also when the value does not change.
TEST(VXHIDUpdater, EveryStatusPublishesItsTextThenItsValue) {
    using Status = VXHIDUpdater::Status;
    const std::map<QString, QString> expected = {
        {"Ready", "Ready"}, {"Running", "Running"}, {"FlashOK", "FlashOK"}, {"FlashNOK", "FlashNOK"}};
    auto updater = VXHIDUpdater::create(kVid, kPid, QUrl::fromLocalFile("/fw/image.hex"));
    struct Seen {
        QString signal;
        QVariant value;
        std::thread::id thread;
    };
    std::vector<Seen> seen;
    QObject::connect(
        updater.get(), &VXHIDUpdater::statusChanged, updater.get(),
        [&](const QString& text) { seen.push_back({"statusChanged", text, std::this_thread::get_id()}); },
        Qt::DirectConnection);
    QObject::connect(
        updater.get(), &VXHIDUpdater::flashStatusChanged, updater.get(),
        [&](Status value) {
            seen.push_back({"flashStatusChanged", QVariant::fromValue(value), std::this_thread::get_id()});
        },
        Qt::DirectConnection);

    const QMetaEnum values = QMetaEnum::fromType<Status>();
    std::set<QString> texts;
    for (int i = 0; i < values.keyCount(); ++i) {
        const auto value = static_cast<Status>(values.value(i));
        SCOPED_TRACE(values.key(i));
        ASSERT_EQ(expected.count(values.key(i)), 1u) << "a value without an expected text";
        const QString text = expected.at(values.key(i));
        for (int repeat = 0; repeat < 2; ++repeat) {
            seen.clear();
            std::thread::id setter;
            std::thread([&] {
                setter = std::this_thread::get_id();
                updater->setStatus(value);
            }).join();
            ASSERT_EQ(seen.size(), 2u);
            EXPECT_EQ(seen[0].signal, "statusChanged");
            EXPECT_EQ(seen[0].value.toString(), text);
            EXPECT_EQ(seen[1].signal, "flashStatusChanged");
            EXPECT_EQ(seen[1].value.value<Status>(), value);
            EXPECT_EQ(seen[0].thread, setter);
            EXPECT_EQ(seen[1].thread, setter);
        }
        EXPECT_EQ(updater->status(), text);
        EXPECT_EQ(updater->property("status").toString(), text);
        EXPECT_EQ(updater->flashStatus(), value);
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), expected.size()) << "two values publish the same text";
}

TEST(VXHIDUpdater, StringFromWcharDecodesUtf32) {
    const struct {
        const wchar_t* in;
        QString out;
    } cases[] = {
        {L"", ""},
        {L"Vornix", "Vornix"},
        {L"\u00C9t\U0001F600", QString::fromUtf8("\xC3\x89t\xF0\x9F\x98\x80")},
        {nullptr, ""},
    };
    for (const auto& c : cases) {
        const QString s = VXHIDUpdater::stringFromWchar(c.in);
        EXPECT_EQ(s, c.out);
        EXPECT_FALSE(s.isNull());
    }
}

struct FullFlashCase {
    const char* file;
    quint16 pid;
    std::uint32_t flashSize;
    std::uint32_t pageSize;
    // The flash CRC of the fixture's image over the flash size, worked out
    // apart from the updater (python3 over objcopy's image, padded with 0xFF):
    //   def crc24(b):
    //       c = 0
    //       for i in range(0, len(b), 2):
    //           c = ((c << 1) & 0xFFFFFE) ^ (0x80001B if c & 0x800000 else 0) ^ (b[i] | b[i + 1] << 8)
    //       return c
    //   b = open("fixture.bin", "rb").read(); hex(crc24((b + b"\xff" * size)[:size]))
    std::uint32_t crc;
};

// Every page goes over as its chunks, then its page command, answered; the
// device ends up holding exactly the image over the flash size.
TEST(VXHIDUpdater, FlashesEveryPageAndVerifies) {
    if (!vornix::testing::haveProgram("objcopy"))
        VORNIX_SKIP_FOR_MISSING_TOOL("objcopy");
    const FullFlashCase cases[] = {
        {"no-info.hex", kPid, 0x20000, 512, 0x91E547},
        {"no-info.hex", kSmallPagePid, 0x20000, 256, 0x91E547},
        {"info-16k-512.hex", kPid, 0x4000, 512, 0x2FEB26},
        {"info-16k-256.hex", kSmallPagePid, 0x4000, 256, 0x76213B},
    };
    for (const FullFlashCase& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " pid " + std::to_string(c.pid));
        const auto expected = imageByObjcopy(hidtest::dataFile(c.file), c.flashSize);
        sim::reset(device(c.flashSize, c.pageSize, c.pid));
        auto updater = VXHIDUpdater::create(kVid, c.pid, hidtest::dataUrl(c.file));
        Recorder recorder(updater.get());
        CaptureStdout();
        hidtest::runAsyncAndWait(*updater);
        const std::string out = GetCapturedStdout();

        EXPECT_EQ(recorder.statuses(), (std::vector<QString>{"Running", "FlashOK"}));
        EXPECT_EQ(updater->flashingState()->infoBlock.pageSize, c.pageSize);
        EXPECT_EQ(updater->manufacturer_string(), "Vornix");
        EXPECT_EQ(updater->product_string(), "Vornix HID Bootloader");

        const std::uint32_t pages = c.flashSize / c.pageSize;
        const std::uint32_t chunks = c.pageSize / 64;
        const auto log = sim::transfers();
        // 3 info exchanges, the erase, per page chunks + command + reply,
        // the CRC exchange, 0x20 with its reply, 0x0E.
        ASSERT_EQ(log.size(), 6 + 1 + pages * (chunks + 2) + 2 + 2 + 1);
        // The buffer that carried a reply is sent again: its first byte must
        // be the report ID 0 again, the device numbers no reports.
        for (std::size_t k = 0; k < log.size(); ++k)
            ASSERT_EQ(log[k].reportId, 0) << "transfer " << k;
        std::size_t i = 6;
        EXPECT_EQ(log[i].kind, sim::TransferKind::Feature);
        EXPECT_EQ(log[i++].bytes[0], 0x03);
        for (std::uint32_t p = 0; p < pages; ++p) {
            for (std::uint32_t k = 0; k < chunks; ++k, ++i) {
                ASSERT_EQ(log[i].kind, sim::TransferKind::Output);
                ASSERT_EQ(std::memcmp(log[i].bytes.data(),
                                      expected.data() + p * c.pageSize + k * 64, 64),
                          0)
                    << "page " << p << " chunk " << k;
            }
            ASSERT_EQ(log[i].kind, sim::TransferKind::Feature);
            ASSERT_EQ(log[i].bytes[0], 0x07);
            ASSERT_EQ(log[i].bytes[1] | log[i].bytes[2] << 8, static_cast<int>(p));
            ++i;
            ASSERT_EQ(log[i].kind, sim::TransferKind::Input);
            ASSERT_EQ(log[i++].bytes[0], 0x87);
        }
        EXPECT_EQ(log[i++].bytes[0], 0x04);
        EXPECT_EQ(log[i++].bytes[0], 0x84);
        EXPECT_EQ(log[i++].bytes[0], 0x20);
        EXPECT_EQ(log[i++].bytes[0], 0xA0);
        EXPECT_EQ(log[i].kind, sim::TransferKind::Feature);
        EXPECT_EQ(log[i++].bytes[0], 0x0E);

        EXPECT_TRUE(sim::flash() == expected) << "device flash differs from objcopy's image";
        const auto counters = sim::counters();
        EXPECT_EQ(counters.erases, 1u);
        EXPECT_EQ(counters.pagesProgrammed, pages);
        EXPECT_EQ(counters.protocolViolations, 0u);
        EXPECT_TRUE(counters.applicationStarted);
        EXPECT_EQ(counters.opens, 1u);
        EXPECT_EQ(counters.closes, 1u);
        EXPECT_EQ(counters.exits, 1u);

        EXPECT_EQ(updater->max_write_progress(), pages);
        const auto progress = recorder.values("write_progress");
        ASSERT_EQ(progress.size(), pages);
        for (std::uint32_t p = 0; p < pages; ++p)
            EXPECT_EQ(progress[p].toDouble(), static_cast<double>(p) / pages * 100);
        EXPECT_NE(out.find("Erasing application section...\nWriting firmware image...\n"
                           "Writing ... 0.000000 \n"),
                  std::string::npos);
        char crcLine[64];
        std::snprintf(crcLine, sizeof crcLine, "\nFirmware CRC:\t0x%X\n", c.crc);
        EXPECT_NE(out.find(crcLine), std::string::npos) << out;
        std::snprintf(crcLine, sizeof crcLine, "\nTarget CRC:\t0x%X\n", c.crc);
        EXPECT_NE(out.find(crcLine), std::string::npos) << out;
    }
}

TEST(VXHIDUpdater, LastProgressOfTwoHundredFiftySixPagesIsJustBelowOneHundred) {
    sim::reset(device(0x20000, 512));
    auto updater = VXHIDUpdater::create(kVid, kPid, hidtest::dataUrl("no-info.hex"));
    Recorder recorder(updater.get());
    CaptureStdout();
    hidtest::runAsyncAndWait(*updater);
    EXPECT_NE(GetCapturedStdout().find("Writing ... 99.609375 \n"), std::string::npos);
    EXPECT_EQ(recorder.values("write_progress").back().toDouble(), 99.609375);
    EXPECT_EQ(recorder.values("max_write_progress"), (std::vector<QVariant>{256.0}));
}

// Notifications come on one thread that is not the caller's, in the order
// Running, page count, progress..., final status; `error` is readable by the
// time "FlashNOK" arrives.
TEST(VXHIDUpdater, NotifiesOnTheWorkerThreadInOrder) {
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failing run" : "good run");
        sim::reset(device(0x4000, 512));
        if (fails)
            sim::setFault({sim::FaultKind::WrongCrc, 0, 0});
        auto updater = VXHIDUpdater::create(kVid, kPid, hidtest::dataUrl("info-16k-512.hex"));
        Recorder recorder(updater.get());
        CaptureStdout();
        hidtest::runAsyncAndWait(*updater);
        GetCapturedStdout();

        const auto events = recorder.events();
        ASSERT_EQ(events.size(), 1 + 1 + 32 + 1u);
        EXPECT_EQ(events.front().key, "status");
        EXPECT_EQ(events.front().value.toString(), "Running");
        EXPECT_EQ(events[1].key, "max_write_progress");
        for (std::size_t i = 2; i < 34; ++i)
            EXPECT_EQ(events[i].key, "write_progress");
        EXPECT_EQ(events.back().key, "status");
        EXPECT_EQ(events.back().value.toString(), fails ? "FlashNOK" : "FlashOK");
        for (const auto& e : events) {
            EXPECT_NE(e.thread, std::this_thread::get_id());
            EXPECT_EQ(e.thread, events.front().thread);
        }
        EXPECT_EQ(hidtest::errorCode(events.back().errorAtThatTime), fails ? 14 : -1);
        EXPECT_FALSE(events.front().errorAtThatTime.isValid());
    }
}

struct FaultCase {
    const char* name;
    sim::Fault fault;
    const char* file;
    quint16 vid;
    int code;
    const char* printed; // a line the route must have printed
    bool erased;
    // The error's context: what failed, in the words of the step and of
    // hidapi (the simulator's error texts). For a CRC fault, the text before
    // the two values, which the test takes from the simulator's flash.
    std::string context;
};

// Each device fault, at each phase of the run, ends as "FlashNOK" with the
// code of that phase, the device closed and the library released.
TEST(VXHIDUpdater, EveryFaultEndsWithThePhasesCode) {
    using K = sim::FaultKind;
    // Transfers before the erase: three requests with their replies.
    const FaultCase cases[] = {
        {"no device", {K::NoDevice}, "info-16k-512.hex", kVid, 10, "", false,
         "hid_open: No HID devices with requested VID/PID found in the system."},
        {"permission denied", {K::PermissionDenied}, "info-16k-512.hex", kVid, 10, "", false,
         "hid_open: Failed to open a device with path '/dev/hidraw0': Permission denied"},
        {"other vendor id", {}, "info-16k-512.hex", 0x1234, 10, "", false,
         "hid_open: No HID devices with requested VID/PID found in the system."},
        {"serial never answered",
         {K::SilentReply, 0x0C, 1},
         "info-16k-512.hex",
         kVid,
         11,
         "",
         false,
         "serial number: no reply to command 0x0C within 100 ms"},
        {"MCU ID wrong code",
         {K::WrongCode, 0x05, 1},
         "info-16k-512.hex",
         kVid,
         11,
         "Serial:\t\tVXSIM-000001\n",
         false,
         "MCU ID: command 0x05 (parameter 0x0000) answered by 0x84 (parameter 0x0000)"},
        {"fuses wrong echo",
         {K::WrongEcho, 0x05, 2},
         "info-16k-512.hex",
         kVid,
         11,
         "MCU ID:\t\t5A3107-C\n",
         false,
         "MCU fuses: command 0x05 (parameter 0x0000) answered by 0x85 (parameter 0x0001)"},
        {"unplugged during info",
         {K::UnplugAfter, 0, 4},
         "info-16k-512.hex",
         kVid,
         11,
         "hid_send_feature_report failed.\nDevice disconnected\n",
         false,
         "MCU fuses: hid_send_feature_report: Device disconnected"},
        {"missing hex file", {}, "missing.hex", kVid, 12, "Unable to open ", false,
         hidtest::dataFile("missing.hex") + ": not loaded (the reason is on standard output)"},
        {"page size beyond flash size", {}, "subpage-flash.hex", kVid, 12, "Loading ", false,
         hidtest::dataFile("subpage-flash.hex") +
             ": not loaded (the reason is on standard output)"},
        {"image for another MCU", {}, "other-mcu.hex", kVid, 13, "MCU ID:\t\t112233\n", false,
         "device MCU ID 5A3107, image for 112233"},
        {"unplugged at the erase",
         {K::UnplugAfter, 0, 6},
         "info-16k-512.hex",
         kVid,
         14,
         "hid_send_feature_report failed.\nDevice disconnected\n"
         "Failed to erase application section.\n",
         false,
         "erase: hid_send_feature_report: Device disconnected"},
        {"unplugged at the first chunk",
         {K::UnplugAfter, 0, 7},
         "info-16k-512.hex",
         kVid,
         14,
         "Failed to write to RAM buffer (page 0, byte 0).\nDevice disconnected\n",
         true,
         "page 0: hid_write: Device disconnected"},
        {"unplugged inside page 1",
         {K::UnplugAfter, 0, 7 + 10 + 3},
         "info-16k-512.hex",
         kVid,
         14,
         "Failed to write to RAM buffer (page 1, byte 192).\nDevice disconnected\n",
         true,
         "page 1: hid_write: Device disconnected"},
        {"page 2 never confirmed",
         {K::SilentReply, 0x07, 3},
         "info-16k-512.hex",
         kVid,
         14,
         "Failed to write to page 2.\n\n",
         true,
         "page 2: no reply to command 0x07 within 100 ms"},
        {"page 0 wrong echo",
         {K::WrongEcho, 0x07, 1},
         "info-16k-512.hex",
         kVid,
         14,
         "Failed to write to page 0.\n",
         true,
         "page 0: command 0x07 (parameter 0x0000) answered by 0x87 (parameter 0x0001)"},
        {"CRC reply wrong code",
         {K::WrongCode, 0x04, 1},
         "info-16k-512.hex",
         kVid,
         14,
         "Failed to read flash CRCs.\n",
         true,
         "CRC read: command 0x04 (parameter 0x0000) answered by 0x85 (parameter 0x0000)"},
        {"CRC differs",
         {K::WrongCrc, 0, 1},
         "info-16k-512.hex",
         kVid,
         14,
         "Firmware image CRC does not match device.\n",
         true,
         "CRC: "},
        {"CRC with a high byte",
         {K::WrongCrc, 0, 0x01000000},
         "info-16k-512.hex",
         kVid,
         14,
         "Firmware image CRC does not match device.\n",
         true,
         "CRC: "},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        DebugLog::clear();
        sim::reset(device(0x4000, 512));
        sim::setFault(c.fault);
        auto updater = VXHIDUpdater::create(c.vid, kPid, hidtest::dataUrl(c.file));
        Recorder recorder(updater.get());
        CaptureStdout();
        hidtest::runAsyncAndWait(*updater);
        const std::string out = GetCapturedStdout();

        EXPECT_EQ(recorder.statuses(), (std::vector<QString>{"Running", "FlashNOK"}));
        const std::optional<VXError> error = updater->lastError();
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(QVariant::fromValue(*error), updater->error());
        const VXError expected = VXHIDUpdater::errorFor(VXHIDUpdater::ErrorCode(c.code));
        EXPECT_EQ(error->code, expected.code);
        EXPECT_EQ(error->description, expected.description);
        EXPECT_EQ(error->domain, "com.vornix.error");
        EXPECT_NE(out.find(c.printed), std::string::npos) << out;

        std::string context = c.context;
        if (c.fault.kind == K::WrongCrc) {
            // The device holds the image, whose CRC the simulator computes;
            // its reply was XORed with the fault's count.
            const std::vector<std::uint8_t> flash = sim::flash();
            const std::uint32_t image = sim::deviceCrc24(flash.data(), 0x4000);
            char values[64];
            std::snprintf(values, sizeof values, "device 0x%X, image 0x%X", image ^ c.fault.count,
                          image);
            context += values;
        }
        EXPECT_EQ(error->context.toStdString(), context);
        // Once in the debug log, beside the description.
        EXPECT_EQ(DebugLog::globalLogString().count(QString::fromStdString(context)), 1)
            << DebugLog::globalLogString().toStdString();

        const auto counters = sim::counters();
        EXPECT_EQ(counters.closes, counters.opens);
        EXPECT_EQ(counters.exits, 1u);
        EXPECT_EQ(counters.erases, c.erased ? 1u : 0u);
        EXPECT_FALSE(counters.closingCommandSeen);
        EXPECT_FALSE(counters.applicationStarted);
        if (c.code == 10) {
            EXPECT_EQ(updater->manufacturer_string(), "NA");
            EXPECT_EQ(updater->product_string(), "NA");
        }
        if (c.code == 10 || c.code == 11) {
            EXPECT_EQ(out.find("Loading "), std::string::npos)
                << "the payload is loaded only once the device has told who it is";
            EXPECT_EQ(out.find("Unable to open "), std::string::npos) << out;
        }
        if (c.code == 12 || c.code == 13) {
            EXPECT_EQ(hidtest::commandsSent(), (std::vector<std::uint8_t>{0x0C, 0x05, 0x05}))
                << "only the bootloader information was asked for";
            EXPECT_EQ(hidtest::countOf(sim::TransferKind::Output), 0u);
        }
    }
}

TEST(VXHIDUpdater, ClosingCommandOutcomeDoesNotMatter) {
    sim::reset(device(0x4000, 512));
    sim::setFault({sim::FaultKind::SilentReply, 0x20, 0});
    auto updater = VXHIDUpdater::create(kVid, kPid, hidtest::dataUrl("info-16k-512.hex"));
    CaptureStdout();
    EXPECT_TRUE(updater->startUpdate());
    GetCapturedStdout();
    EXPECT_EQ(updater->status(), "FlashOK");
    const auto sent = hidtest::commandsSent();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[sent.size() - 2], 0x20);
    EXPECT_EQ(sent.back(), 0x0E);
}

// Every reply is read with a time-out: 100 ms for the identity requests. A
// device that answers in 60 ms is flashed; one that needs 150 ms is given up
// at its first reply, without a read error.
TEST(VXHIDUpdater, RepliesAreAwaitedOnlyAsLongAsTheCommandsWait) {
    const struct {
        const char* name;
        std::chrono::milliseconds latency;
        QString status;
        int code;
        unsigned timeouts;
        std::size_t commands;
    } cases[] = {
        {"60 ms", std::chrono::milliseconds(60), "FlashOK", -1, 0, 8},
        {"150 ms", std::chrono::milliseconds(150), "FlashNOK", 11, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::DeviceConfig config = device(0x200, 512);
        config.latency = c.latency;
        sim::reset(config);
        auto updater = VXHIDUpdater::create(kVid, kPid, hidtest::dataUrl("one-page.hex"));
        CaptureStdout();
        hidtest::runAsyncAndWait(*updater);
        const std::string out = GetCapturedStdout();
        EXPECT_EQ(updater->status(), c.status) << out;
        EXPECT_EQ(hidtest::errorCode(updater->error()), c.code);
        EXPECT_EQ(sim::counters().readTimeouts, c.timeouts);
        EXPECT_EQ(hidtest::commandsSent().size(), c.commands);
        EXPECT_EQ(out.find("hid_read failed."), std::string::npos) << out;
        EXPECT_EQ(sim::counters().closes, 1u);
    }
}

// The device is opened and tells its serial number, MCU ID and fuses before
// the payload is loaded; a payload that breaks a rule then ends the run with
// code 12, after those lines and the one that names the fault. Nothing is
// erased or written.
TEST(VXHIDUpdater, FaultyPayloadsAreRefusedAfterTheBootloaderInfo) {
    const std::string identity =
        "Serial:\t\tVXSIM-000001\nMCU ID:\t\t5A3107-C\nMCU fuses:\t11 22 33 44 55 66\n";
    vornix::testing::TempDir scratch;
    auto cases = vornix::testing::badPayloads(scratch);
    // A flash size of 0 leaves no room even for the info block itself: there
    // would be nothing to write.
    cases.push_back({"flash size 0", hidtest::dataFile("zero-flash.hex"),
                     "No data within the flash size (0x0).", ""});
    for (const auto& bad : cases) {
        SCOPED_TRACE(bad.name);
        sim::reset(device(0x20000, 512));
        auto updater =
            VXHIDUpdater::create(kVid, kPid, QUrl::fromLocalFile(QString::fromStdString(bad.path)));
        Recorder recorder(updater.get());
        CaptureStdout();
        hidtest::runAsyncAndWait(*updater);
        const std::string out = GetCapturedStdout();

        EXPECT_EQ(recorder.statuses(), (std::vector<QString>{"Running", "FlashNOK"}));
        EXPECT_EQ(hidtest::errorCode(updater->error()), 12);
        EXPECT_TRUE(out.starts_with(identity)) << out;
        EXPECT_NE(out.find("\n" + bad.loaderRefusal + "\n", identity.size()), std::string::npos)
            << out;
        const auto counters = sim::counters();
        EXPECT_EQ(counters.opens, 1u);
        EXPECT_EQ(counters.closes, 1u);
        EXPECT_EQ(hidtest::commandsSent(), (std::vector<std::uint8_t>{0x0C, 0x05, 0x05}));
        EXPECT_EQ(hidtest::countOf(sim::TransferKind::Output), 0u);
        EXPECT_EQ(counters.erases, 0u);
        EXPECT_EQ(counters.pagesProgrammed, 0u);
        EXPECT_EQ(counters.exits, 1u);
        EXPECT_TRUE(recorder.values("write_progress").empty());
        EXPECT_EQ(sim::flash(), std::vector<std::uint8_t>(0x20000, 0x00)) << "flash untouched";
    }
}

// Files as objcopy, srec_cat and avr-gcc make them flash the image they
// describe; the rest of the 128 KiB of an image without info block is erased
// flash.
TEST(VXHIDUpdater, ToolMadePayloadsFlash) {
    vornix::testing::TempDir scratch;
    std::string missing;
    const auto good = vornix::testing::goodPayloads(scratch, missing);
    if (good.empty())
        VORNIX_SKIP_FOR_MISSING_TOOL(missing);
    for (const auto& payload : good) {
        SCOPED_TRACE(payload.name);
        sim::reset(device(0x20000, 512));
        auto updater = VXHIDUpdater::create(kVid, kPid,
                                            QUrl::fromLocalFile(QString::fromStdString(payload.path)));
        CaptureStdout();
        hidtest::runAsyncAndWait(*updater);
        const std::string out = GetCapturedStdout();
        EXPECT_EQ(updater->status(), "FlashOK") << out;
        std::vector<std::uint8_t> expected(0x20000, 0xFF);
        std::copy(payload.image.begin(), payload.image.end(), expected.begin());
        EXPECT_TRUE(sim::flash() == expected) << "device flash differs";
        EXPECT_EQ(sim::counters().pagesProgrammed, 256u);
    }
}

// Data above the flash size is loaded but not written: only the flash
// size's pages go to the device, the CRC it confirms covers them, and the run
// says how many bytes it left out.
TEST(VXHIDUpdater, DataAboveTheFlashIsNotWritten) {
    for (const auto& payload : vornix::testing::aboveFlashPayloads()) {
        SCOPED_TRACE(payload.name);
        // The device's flash is what the image declares: its CRC covers it.
        sim::reset(device(payload.flashSize, 512));
        auto updater = VXHIDUpdater::create(kVid, kPid,
                                            QUrl::fromLocalFile(QString::fromStdString(payload.path)));
        CaptureStdout();
        hidtest::runAsyncAndWait(*updater);
        const std::string out = GetCapturedStdout();
        EXPECT_EQ(updater->status(), "FlashOK") << out;
        EXPECT_NE(out.find("\n" + payload.notice + "\n"), std::string::npos) << out;
        EXPECT_TRUE(sim::flash() == payload.flash) << "device flash differs";
        EXPECT_EQ(sim::counters().pagesProgrammed, payload.flashSize / 512);
    }
}

// The whole standard output of a short run, line for line: the device tells
// who it is before the payload is loaded.
TEST(VXHIDUpdater, PrintsTheRunsLinesVerbatim) {
    sim::reset(device(0x200, 512));
    const std::string path = hidtest::dataFile("one-page.hex");
    // The image of one-page.hex, and its CRC as the device computes it.
    std::vector<std::uint8_t> image(0x200, 0xFF);
    const std::uint8_t code[] = {0x0C, 0x94, 0x34, 0x00, 0x0C, 0x94, 0x51, 0x00,
                                 0x11, 0x24, 0x1F, 0xBE, 0xCF, 0xEF, 0xD0, 0xE4};
    const std::uint8_t block[] = {'R', 'e', 'r', 'u', 'Z', 'i', 'v', 'u', 1, 7,
                                  0x5A, 0x31, 0x07, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02};
    std::copy(std::begin(code), std::end(code), image.begin());
    std::copy(std::begin(block), std::end(block), image.begin() + 0x100);
    // hex(crc24(image)) with the python3 reference of FullFlashCase.
    const std::string crc = "0xAF4889";

    auto updater = VXHIDUpdater::create(kVid, kPid, hidtest::dataUrl("one-page.hex"));
    CaptureStdout();
    EXPECT_TRUE(updater->startUpdate());
    EXPECT_EQ(GetCapturedStdout(), "Serial:\t\tVXSIM-000001\n"
                                   "MCU ID:\t\t5A3107-C\n"
                                   "MCU fuses:\t11 22 33 44 55 66\n"
                                   "\n"
                                   "Loading " +
                                       path +
                                       "...\n"
                                       "Firmware size:\t275 bytes (0x113)\n"
                                       "Firmware CRC:\t" +
                                       crc +
                                       "\n"
                                       "MCU ID:\t\t5A3107\n"
                                       "Flash size:\t512 bytes (0x200)\n"
                                       "Page sise:\t512 bytes\n"
                                       "Version:\t1.07\n"
                                       "\n"
                                       "Erasing application section...\n"
                                       "Writing firmware image...\n"
                                       "Writing ... 0.000000 \n"
                                       "\n"
                                       "Target CRC:\t" +
                                       crc + "\n");
    EXPECT_TRUE(sim::flash() == image);
}

// A run that starts while another holds the same device ends at once with
// code 15 and touches neither the device nor the library; the first run
// finishes as if alone.
TEST(VXHIDUpdater, SecondRunIsRefusedWhileOneIsActive) {
    sim::DeviceConfig config = device(0x4000, 512);
    config.latency = std::chrono::microseconds(1000); // the first run lasts a third of a second
    sim::reset(config);
    auto first = VXHIDUpdater::create(kVid, kPid, hidtest::dataUrl("info-16k-512.hex"));
    auto second = VXHIDUpdater::create(kVid, kPid, hidtest::dataUrl("no-info.hex"));
    Recorder firstRecorder(first.get());
    Recorder secondRecorder(second.get());
    CaptureStdout();
    first->startFlashingAsync();
    first->startFlashingAsync(); // the same updater again: ignored
    second->startFlashingAsync();
    // The refusal needs nothing from the device, so it is over long before
    // the first run.
    ASSERT_TRUE(waitUntil([&] { return secondRecorder.statuses().size() >= 2; }));
    EXPECT_TRUE(vornix::hid::HidFlashRun::active());
    ASSERT_TRUE(vornix::hid::HidFlashRun::waitUntilIdle(60000));
    const std::string out = GetCapturedStdout();

    EXPECT_EQ(secondRecorder.statuses(), (std::vector<QString>{"Running", "FlashNOK"}));
    EXPECT_EQ(hidtest::errorCode(second->error()), 15);
    EXPECT_EQ(second->error().value<VXError>().description,
              "Another firmware update is already running.");
    EXPECT_EQ(second->manufacturer_string(), "NA");

    EXPECT_EQ(firstRecorder.statuses(), (std::vector<QString>{"Running", "FlashOK"}));
    EXPECT_EQ(first->flashingState()->infoBlock.pageSize, 512);
    EXPECT_EQ(second->flashingState(), nullptr) << "the refused run loaded nothing";
    const auto counters = sim::counters();
    EXPECT_EQ(counters.opens, 1u);
    EXPECT_EQ(counters.exits, 1u);
    EXPECT_NE(out.find("A firmware update is already running on this updater.\n"),
              std::string::npos);

    // Once the first run is over, a new one may start.
    sim::reset(device(0x4000, 512));
    auto third = VXHIDUpdater::create(kVid, kPid, hidtest::dataUrl("info-16k-512.hex"));
    CaptureStdout();
    hidtest::runAsyncAndWait(*third);
    GetCapturedStdout();
    EXPECT_EQ(third->status(), "FlashOK");
}

// The window may close while a flash runs: the worker keeps its updater
// alive on its own and finishes the run when nobody observes or owns it.
TEST(VXHIDUpdater, RunOutlivesItsOwnerAndObservers) {
    sim::DeviceConfig config = device(0x4000, 512);
    config.latency = std::chrono::microseconds(200);
    sim::reset(config);
    std::weak_ptr<VXHIDUpdater> watch;
    CaptureStdout();
    {
        auto updater = VXHIDUpdater::create(kVid, kPid, hidtest::dataUrl("info-16k-512.hex"));
        watch = updater;
        auto recorder = std::make_unique<Recorder>(updater.get());
        updater->startFlashingAsync();
        // Owner and observer go while pages are being written.
        ASSERT_TRUE(waitUntil([] { return sim::counters().pagesProgrammed > 0; }));
        recorder.reset();
    }
    ASSERT_TRUE(vornix::hid::HidFlashRun::waitUntilIdle(60000));
    GetCapturedStdout();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(sim::counters().pagesProgrammed, 32u);
    EXPECT_TRUE(sim::counters().applicationStarted);
}

// Quitting the process in the middle of a flash ends it cleanly.
TEST(VXHIDUpdaterDeathTest, ProcessMayExitDuringAFlash) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            CaptureStdout(); // keeps the child's page lines out of the log
            sim::DeviceConfig config = device(0x4000, 512);
            config.latency = std::chrono::microseconds(500);
            sim::reset(config);
            auto updater = VXHIDUpdater::create(kVid, kPid, hidtest::dataUrl("info-16k-512.hex"));
            Recorder recorder(updater.get());
            updater->startFlashingAsync();
            // Exit once pages are being written (or after the wait's limit:
            // the exit must be clean either way).
            waitUntil([] { return sim::counters().pagesProgrammed > 0; });
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
