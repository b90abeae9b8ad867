// flash-hid: decodes a firmware container and flashes it into a device with
// the HID bootloader, through the same updater object the application uses.
// The route's own lines go to stdout unchanged; the progress bar goes to
// stderr so that stdout stays a clean record of the exchange.

#include "FlashHidCommand.h"

#include "CommandLine.h"
#include "FlashInput.h"
#include "HeadlessSession.h"
#include "SigningKeyOptions.h"
#include "core/AlertPresenter.h"
#include "core/TerminationSignals.h"
#include "formats/FirmwareContainer.h"
#include "flash/hid/HidFlashRun.h"
#include "flash/hid/HidLibraryUse.h"
#include "flash/route/VXHIDUpdater.h"
#include "usb/DeviceLock.h"

#include <QUrl>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace vornix::fwtool {

namespace {

constexpr const char* kFlashHidUsage =
    "usage: vornix-fwtool flash-hid FILE.fir --vid HEX --pid HEX [--key KEY]...\n"
    "                                [--allow-unsigned]\n"
    "Decodes the container and flashes its firmware into the first device with\n"
    "that USB vendor and product id that runs the HID bootloader. Exit 0 when\n"
    "the device confirmed the written image. The device is locked for the\n"
    "flash: while another program writes it, nothing is written and the exit\n"
    "status is 1. Ctrl+C, SIGTERM or SIGHUP before the write begins ends the\n"
    "command at once with nothing written (exit status 1); during the write they\n"
    "do not cut it short: the command ends once the write is over. The decoded\n"
    "firmware is kept in a private directory only while the command runs.\n";

void drawProgressBar(double percent) {
    constexpr int kWidth = 40;
    const int filled = static_cast<int>(percent / 100 * kWidth + 0.5);
    char bar[kWidth + 1];
    for (int i = 0; i < kWidth; ++i)
        bar[i] = i < filled ? '#' : '.';
    bar[kWidth] = '\0';
    std::fprintf(stderr, "\r[%s] %5.1f%%", bar, percent);
    std::fflush(stderr);
}

} // namespace

int flashHidCommand(int argc, char** argv) {
    const auto args =
        parseArguments(argc, argv, {"--vid", "--pid", "--key"}, {"--allow-unsigned"});
    if (!args || args->help) {
        FILE* out = args && args->help ? stdout : stderr;
        std::fputs(kFlashHidUsage, out);
        std::fputs(kFlashSignatureHelp, out);
        return args && args->help ? kExitOk : kExitUsage;
    }
    const auto& o = args->options;
    const auto vid = o.count("--vid") ? parseHexArgument(o.at("--vid"), 4) : std::nullopt;
    const auto pid = o.count("--pid") ? parseHexArgument(o.at("--pid"), 4) : std::nullopt;
    if (args->positional.size() != 1 || !vid || !pid) {
        std::fputs(kFlashHidUsage, stderr);
        return kExitUsage;
    }
    const auto vendorId = static_cast<std::uint16_t>(*vid);
    const auto productId = static_cast<std::uint16_t>(*pid);

    const auto keys = signingKeysWith(*args);
    if (!keys)
        return kExitUsage;
    const auto decoded =
        readContainerToFlash(args->positional[0], *keys, args->flags.count("--allow-unsigned") > 0);
    if (!decoded)
        return kExitFailed;
    // The session's event loop never runs: the updater reports on its own
    // thread and the command polls the signals. It gives the run directory
    // of the decoded file and removes it at the end.
    HeadlessSession session;
    TerminationSignals stopSignals;
    const QUrl payloadFile = writePrivatePayload(decoded->payload);
    if (payloadFile.isEmpty())
        return kExitFailed;

    // The device to write, named by its hidraw node, and its lock: no other
    // process, of any user, writes it while this flash runs, and the updater
    // opens exactly the device that was locked.
    const std::string path = hid::HidLibraryUse::firstPath(vendorId, productId);
    if (path.empty()) {
        std::fprintf(stderr, "%s\n",
                     qPrintable(VXHIDUpdater::errorFor(VXHIDUpdater::TargetNotFound).description));
        return kExitFailed;
    }
    const QString devicePath = QString::fromStdString(path);
    const usb::DeviceLock deviceLock = usb::DeviceLock::tryAcquireForHidraw(devicePath);
    if (!deviceLock.isHeld()) {
        std::fprintf(stderr, "%s\n", qPrintable(deviceLock.refusal()));
        return kExitFailed;
    }

    if (signalledBeforeWriting())
        return kExitFailed;

    // The updater reports on its own thread; no event loop is needed.
    StderrAlertPresenter presenter;
    AlertPresenter::install(&presenter);
    auto updater = VXHIDUpdater::create(vendorId, productId, payloadFile, devicePath);
    bool barShown = false;
    // Both run on the updater's worker thread, synchronously with each change.
    QObject::connect(
        updater.get(), &VXHIDUpdater::write_progressChanged, updater.get(),
        [&](double percent) {
            barShown = true;
            drawProgressBar(percent);
        },
        Qt::DirectConnection);
    QObject::connect(
        updater.get(), &VXHIDUpdater::flashStatusChanged, updater.get(),
        [&](VXHIDUpdater::Status status) {
            if (barShown && status == VXHIDUpdater::Status::FlashOK)
                drawProgressBar(100);
        },
        Qt::DirectConnection);

    updater->startFlashingAsync();
    // The run holds the flashing-state claim from the start until its worker
    // has closed the device and released the library.
    // A signal meanwhile is told, and the write goes on to its end.
    bool signalTold = false;
    while (!hid::HidFlashRun::waitUntilIdle(100)) {
        if (const int signal = TerminationSignals::firstSignal(); signal != 0 && !signalTold) {
            signalTold = true;
            sayWriteGoesOn(signal);
        }
    }
    std::fflush(stdout);
    if (barShown)
        std::fputc('\n', stderr);

    const bool ok = updater->flashStatus() == VXHIDUpdater::Status::FlashOK;
    if (!ok) {
        // The description, and on the next line what failed below it.
        const std::optional<VXError> e = updater->lastError();
        const AlertMessage alert = e ? AlertMessage{e->description, e->context}
                                     : AlertMessage{QStringLiteral("Firmware update failed."), {}};
        AlertPresenter::current().showAlert(alert);
    }
    AlertPresenter::install(nullptr);
    return ok ? kExitOk : kExitFailed;
}

} // namespace vornix::fwtool
