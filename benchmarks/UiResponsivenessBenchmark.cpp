// How late the UI thread's event loop gets while the workflow runs: the real
// window controller (offscreen) downloads a release from a local HTTP server,
// and flashes through the HID route into the simulated device, while a probe
// timer on the UI thread asks to run every 4 ms. A tick's lateness is how
// much later than asked it ran. Target: never more than 16 ms (one frame at
// 60 Hz), outside the modal waits that the workflow has by design (alerts;
// none happens here).
//
// Counters: max_late_ms, p99_late_ms, ticks.

#include "RandomHexImage.h"
#include "SimHid.h"
#include "TestHttpServer.h"

#include "app/MainWindowController.h"
#include "core/AlertPresenter.h"
#include "formats/FirmwareContainer.h"
#include "firmware/VXFirmwareDownload.h"
#include "flash/route/VXHIDUpdater.h"
#include "ui/VXProgressIndicator.h"
#include "usb/VXDeviceDetect.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace {

constexpr int kProbeMs = 4;

// A 128 KiB image as Intel HEX text, packed as the Vornix Pad's container.
QByteArray padContainer() {
    const std::string text = randomHexImage(0x20000, 7);
    const auto encoded = vornix::firmware::encodeContainer(
        {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
        "Vornix Pad", "2.0.0", {1, 12, 2026});
    return QByteArray(reinterpret_cast<const char*>(encoded->data()), qsizetype(encoded->size()));
}

class QuietAlerts : public AlertPresenter {
public:
    void showAlert(const AlertMessage& message) override {
        std::fprintf(stderr, "alert: %s\n", qPrintable(message.text));
    }
};

// The resource directory, the server and a controller with a connected
// Vornix Pad, made once.
struct Stage {
    Stage() {
        server.listen();
        const QByteArray container = padContainer();
        ScriptedResponse paced = ScriptedResponse::ok(container);
        paced.chunkSize = 8192;
        paced.chunkIntervalMs = 20; // about a second for the whole release
        server.setResponse("/Firmware/VornixPad_2.0.0.fir", paced);
        QFile shipped(resources.filePath("VornixPad.fir"));
        shipped.open(QIODevice::WriteOnly);
        shipped.write(container);
        shipped.close();
        const QJsonObject pad{{"Vendor ID", "04D8"},
                              {"Product ID", "23F9"},
                              {"USB Name", "Vornix Pad"},
                              {"Web Name", "VornixPad"},
                              {"Device Name", "Vornix Pad"},
                              {"Bundled firmware filename", "VornixPad.fir"},
                              {"Protocol", "HID"}};
        const QJsonObject info{
            {"CFBundleShortVersionString", "0.1.0"},
            {"FirmwareListURL", server.url("/Firmware/FirmwareLists.txt").toString()},
            {"FirmwareDirectoryURL", server.url("/Firmware/").toString()},
            {"CompatibleDevices", QJsonArray{pad}}};
        QFile file(resources.filePath("Info.json"));
        file.open(QIODevice::WriteOnly);
        file.write(QJsonDocument(info).toJson());
        file.close();
        qputenv("VORNIX_UPDATER_RESOURCES", resources.path().toLocal8Bit());
        qputenv("HOME", home.path().toLocal8Bit());
        AlertPresenter::install(&alerts);
        controller = std::make_unique<MainWindowController>();
        controller->showWindow();
        record = DeviceRecord{.deviceName = "Vornix Pad",
                              .webName = "VornixPad",
                              .usbName = "Vornix Pad",
                              .hasUsbName = true,
                              .vendorId = 0x04D8,
                              .productId = 0x23F9,
                              .protocol = DeviceRecord::Protocol::Hid,
                              .bundledFirmwareFile = "VornixPad.fir",
                              .busNumber = 1,
                              .devAddress = 5};
        controller->detector()->setPluggedDevice(record);
    }

    QTemporaryDir resources;
    QTemporaryDir home;
    TestHttpServer server;
    QuietAlerts alerts;
    std::unique_ptr<MainWindowController> controller;
    DeviceRecord record;
};

Stage& stage() {
    static Stage s;
    return s;
}

// Runs the event loop until `done`, probing the loop's lateness meanwhile.
std::vector<double> probeUntil(const std::function<bool()>& done) {
    std::vector<double> lateness;
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(kProbeMs);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        lateness.push_back(std::max(0.0, double(now - last) / 1e6 - kProbeMs));
        last = now;
    });
    probe.start();
    // A real event loop that sleeps between events, as the application's does.
    QEventLoop loop;
    QTimer check;
    check.setInterval(10);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || clock.elapsed() > 120000)
            loop.quit();
    });
    check.start();
    loop.exec();
    return lateness;
}

void report(benchmark::State& state, std::vector<double> lateness) {
    std::sort(lateness.begin(), lateness.end());
    state.counters["ticks"] = double(lateness.size());
    state.counters["max_late_ms"] = lateness.empty() ? 0 : lateness.back();
    state.counters["p99_late_ms"] =
        lateness.empty() ? 0 : lateness[std::size_t(double(lateness.size() - 1) * 0.99)];
}

void BM_Download(benchmark::State& state) {
    Stage& s = stage();
    auto* downloader = s.controller->downloader();
    for (auto _ : state) {
        downloader->setFirmwareURL(s.server.url("/Firmware/VornixPad_2.0.0.fir"));
        downloader->start();
        report(state, probeUntil([&] {
                   const VXFirmwareDownload::Phase phase = downloader->phase();
                   return phase != VXFirmwareDownload::Phase::Started &&
                          phase != VXFirmwareDownload::Phase::Downloading;
               }));
        if (downloader->phase() != VXFirmwareDownload::Phase::Downloaded)
            state.SkipWithError("download failed");
    }
}
BENCHMARK(BM_Download)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HidFlash(benchmark::State& state) {
    Stage& s = stage();
    for (auto _ : state) {
        vornix::simhid::DeviceConfig pad;
        pad.vendorId = 0x04D8;
        pad.productId = 0x23F9;
        pad.pageSize = 256;
        pad.latency = std::chrono::microseconds(1000); // a full-speed device's frame
        vornix::simhid::reset(pad);
        vornix::simhid::setRecording(false);
        s.controller->updateFirmware();
        auto done = [&] {
            const QString text = s.controller->progressText()->text();
            return text == "Firmware update completed" || text == "Error during update";
        };
        report(state, probeUntil(done));
        if (s.controller->progressText()->text() != "Firmware update completed")
            state.SkipWithError("flash failed");
        // UPDATE is offered again by the next connect.
        auto* detector = s.controller->detector();
        detector->setPluggedDevice(std::nullopt);
        detector->setPluggedDevice(s.record);
    }
}
BENCHMARK(BM_HidFlash)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
