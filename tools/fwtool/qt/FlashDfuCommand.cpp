/*
 * Flashes a firmware container into a device in its DFU bootloader with the programmer tools,
 * driven through the updater's VXFirmwareFlash object. Arguments are checked first, and the
 * container is decoded and checked against the signing keys before any session exists. Next the
 * payload goes to a private file, the device is resolved to one bus and address, and it is locked;
 * only then does the flash start. The flash's signals, delivered directly on this thread, redraw a
 * progress bar. They end the event loop with the exit code once the write fails or the launch step
 * is over.
 */
#include "FlashDfuCommand.h"

#include "CommandLine.h"
#include "FlashInput.h"
#include "HeadlessSession.h"
#include "SigningKeyOptions.h"
#include "core/AlertPresenter.h"
#include "core/TerminationSignals.h"
#include "formats/FirmwareContainer.h"
#include "flash/dfu/ProgrammerPartName.h"
#include "flash/dfu/VXFirmwareFlash.h"
#include "usb/DeviceLock.h"
#include "usb/UsbDeviceLookup.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdio>

namespace vornix::fwtool {

namespace {

constexpr const char* kUsage =
    "usage: vornix-fwtool flash-dfu FILE.fir --part PART --target TARGET [--bus N --address N]\n"
    "                                [--vid HEX --pid HEX] [--key KEY]... [--allow-unsigned]\n"
    "Writes the container's image into a device in its DFU bootloader with the\n"
    "programmer tools of the resource directory, then starts the new firmware.\n"
    "PART is the programmer's part id (e.g. x128a4u), TARGET the launch tool's\n"
    "target name (e.g. atxmega128a4u); a PART other than 1 to 32 letters and\n"
    "digits is refused, as the programmer reads options in it.\n"
    "The device is locked for the flash, so it must be named: --bus and --address\n"
    "pick one device; without them --vid and --pid name its USB ids, and exactly\n"
    "one device with them must be plugged in. The ids also tell a device this\n"
    "user may not open from a missing one. While another program writes the\n"
    "device, nothing is written and the exit status is 1.\n"
    "The payload is checked before any tool runs; a refused one is not written.\n"
    "Exit status 0 when the image was written, 1 when not (the reason or the path\n"
    "of the failure log is printed). When the image was written but the launch\n"
    "tool could not start it, a warning with the reason and the failure log is\n"
    "printed and the exit status is still 0: unplugging the device and plugging\n"
    "it in again starts the new firmware.\n"
    "Ctrl+C, SIGTERM or SIGHUP before the write begins ends the command at once\n"
    "with nothing written (exit status 1); during the write they do not cut it\n"
    "short: the command ends once the write and the launch are over. The decoded\n"
    "firmware is kept in a private directory only while the command runs.\n";

// drawBar takes progress as a mark count from 0 to this width, so 25 marks print as 50%.
constexpr int kBarWidth = 50; // the programmer prints 50 marks for a full image

// One line on stderr, redrawn in place: the operation and the writing marks.
void drawBar(const QString& operation, double progress) {
    // Progress is truncated and clamped, so 37.9 draws 37 marks and 74%. Values below 0 draw an
    // empty bar and values above 50 a full one.
    const int marks = qBound(0, int(progress), kBarWidth);
    std::fprintf(stderr, "\r%-7s |%s%s| %3d%%", qPrintable(operation),
                 QByteArray(marks, '#').constData(), QByteArray(kBarWidth - marks, ' ').constData(),
                 marks * 100 / kBarWidth);
    std::fflush(stderr);
}

} // namespace

int flashDfuCommand(int argc, char** argv) {
    const auto args =
        parseArguments(argc, argv, {"--part", "--target", "--bus", "--address", "--vid", "--pid",
                                    "--key"},
                       {"--allow-unsigned"});
    // Help prints both the usage and the signature text, to stdout with exit 0; a parse failure
    // prints them to stderr.
    if (!args || args->help) {
        FILE* out = args && args->help ? stdout : stderr;
        std::fputs(kUsage, out);
        std::fputs(kFlashSignatureHelp, out);
        return args && args->help ? kExitOk : kExitUsage;
    }
    const auto& o = args->options;
    // Exactly one file is needed, along with --part and --target. --bus and --address must come
    // together, as must --vid and --pid, and at least one of the two pairs must be given. When
    // both pairs are given, bus and address pick the device and the ids are still passed to the
    // tools.
    if (args->positional.size() != 1 || !o.count("--part") || !o.count("--target") ||
        o.count("--bus") != o.count("--address") || o.count("--vid") != o.count("--pid") ||
        (!o.count("--bus") && !o.count("--vid"))) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    const QString part = QString::fromStdString(o.at("--part"));
    // A non-empty refusal means the part name is rejected; it is printed and the command exits
    // with the usage code.
    if (const QString refusal = ProgrammerPartName::refusal(part); !refusal.isEmpty()) {
        std::fprintf(stderr, "vornix-fwtool: %s\n", qUtf8Printable(refusal));
        return kExitUsage;
    }
    // Bus numbers and addresses are printed with three digits on the port.
    std::optional<unsigned long> bus = 0, address = 0;
    if (o.count("--bus")) {
        // 999 is passed as the upper bound, matching the three-digit form noted above.
        bus = parseDecimalArgument(o.at("--bus"), 999);
        address = parseDecimalArgument(o.at("--address"), 999);
        if (!bus || !address) {
            std::fputs("vornix-fwtool: --bus and --address take numbers from 0 to 999\n", stderr);
            return kExitUsage;
        }
    }
    // When only --bus and --address are given, the ids stay 0 and are passed to the flash as they
    // are.
    std::optional<unsigned long> vid = 0, pid = 0;
    if (o.count("--vid")) {
        vid = parseHexArgument(o.at("--vid"), 4);
        pid = parseHexArgument(o.at("--pid"), 4);
        if (!vid || !pid) {
            std::fputs("vornix-fwtool: --vid and --pid take hexadecimal USB ids\n", stderr);
            return kExitUsage;
        }
    }

    const auto keys = signingKeysWith(*args);
    if (!keys)
        return kExitUsage;
    // The decode and signature check happen before the session or signal handling exist. A refused
    // container therefore exits 1 with no tool run and no private file written.
    const auto decoded =
        readContainerToFlash(args->positional[0], *keys, args->flags.count("--allow-unsigned") > 0);
    if (!decoded)
        return kExitFailed;

    HeadlessSession session;
    // From here on a signal ends the command only where nothing is half
    // done, and the decoded file goes with the session.
    TerminationSignals stopSignals;
    // An empty URL means the private payload file could not be written.
    const QUrl hex = writePrivatePayload(decoded->payload);
    if (hex.isEmpty())
        return kExitFailed;

    // The device's lock, held until the flash ends: no other process, of any
    // user, writes it meanwhile. Without --bus and --address the one device
    // with the ids is locked, and the tools are given its bus and address so
    // that they write that device and no other.
    if (!o.count("--bus")) {
        const QList<usb::UsbDeviceLookup::BusAddress> found = usb::UsbDeviceLookup::withIds(
            static_cast<std::uint16_t>(*vid), static_cast<std::uint16_t>(*pid));
        // Both zero and several matches are refused, because the lock and the tools need one bus
        // and address. The ids are printed as four hex digits, such as 1234:ABCD.
        if (found.size() != 1) {
            std::fprintf(stderr,
                         found.isEmpty()
                             ? "No USB device %04lX:%04lX is plugged in; nothing was written.\n"
                             : "More than one USB device %04lX:%04lX is plugged in; name one "
                               "with --bus and --address. Nothing was written.\n",
                         *vid, *pid);
            return kExitFailed;
        }
        bus = static_cast<unsigned long>(found.first().busNumber);
        address = static_cast<unsigned long>(found.first().devAddress);
    }
    // The lock is a local that lives until the function returns, after session.exec(). It
    // therefore covers the write and the launch.
    const usb::DeviceLock deviceLock = usb::DeviceLock::tryAcquire(int(*bus), int(*address));
    if (!deviceLock.isHeld()) {
        std::fprintf(stderr, "%s\n", qPrintable(deviceLock.refusal()));
        return kExitFailed;
    }

    // This is the last point where a signal ends the command with nothing written. After the flash
    // starts, a signal only prints a note.
    if (signalledBeforeWriting())
        return kExitFailed;
    VXFirmwareFlash flash(hex, part);
    flash.setBusNumber(int(*bus));
    flash.setDevAddress(int(*address));
    flash.setVendorId(int(*vid));
    flash.setProductId(int(*pid));
    flash.setDfuProgrammerTarget(QString::fromStdString(o.at("--target")));

    // The flash publishes on this thread; each handler runs as it publishes.
    bool barShown = false;
    // The bar is drawn only during the Writing operation; progress in other operations leaves
    // stderr untouched.
    const auto showBar = [&] {
        if (flash.operation() == VXFirmwareFlash::Operation::Writing) {
            drawBar(flash.lastOperation(), flash.progress());
            barShown = true;
        }
    };
    // Called before any other message so that the message starts on a line of its own.
    const auto endBar = [&] {
        if (barShown) {
            std::fputc('\n', stderr);
            barShown = false;
        }
    };
    QObject::connect(&flash, &VXFirmwareFlash::progressChanged, &flash, showBar,
                     Qt::DirectConnection);
    QObject::connect(&flash, &VXFirmwareFlash::operationChanged, &flash, showBar,
                     Qt::DirectConnection);
    QObject::connect(
        &flash, &VXFirmwareFlash::launchPhaseChanged, &flash,
        [&](VXFirmwareFlash::LaunchPhase launch) {
            endBar();
            // The run is over when the launch step is; its failure does not
            // undo the write, so it is a warning and the exit status stays 0.
            switch (launch) {
            case VXFirmwareFlash::LaunchPhase::LaunchFailed:
                std::fprintf(stderr,
                             "warning: firmware written, but the device could not be started: "
                             "%s\nUnplug the device and plug it in again. Log: %s\n",
                             qPrintable(flash.launchProblem()),
                             flash.logFilePath().isEmpty() ? "(the log could not be written)"
                                                           : qPrintable(flash.logFilePath()));
                // exit sets the value that session.exec() returns, so a failed launch still yields
                // exit status 0.
                QCoreApplication::exit(kExitOk);
                break;
            case VXFirmwareFlash::LaunchPhase::Launched:
            case VXFirmwareFlash::LaunchPhase::LaunchSkipped:
                QCoreApplication::exit(kExitOk);
                break;
            case VXFirmwareFlash::LaunchPhase::NotStarted:
            case VXFirmwareFlash::LaunchPhase::Launching:
                break;
            }
        },
        Qt::DirectConnection);
    QObject::connect(
        &flash, &VXFirmwareFlash::flashStatusChanged, &flash,
        [&](VXFirmwareFlash::Status status) {
            endBar();
            switch (status) {
            // FlashOK does not end the loop; the launch phase that follows it does.
            case VXFirmwareFlash::Status::FlashOK:
                std::fputs("Firmware written; starting the device\n", stderr);
                break;
            // The start refusal and the access problem are each printed when present, then the log
            // path. FlashNOK ends the loop with exit 1 without waiting for a launch phase.
            case VXFirmwareFlash::Status::FlashNOK: {
                if (!flash.startRefusal().isEmpty())
                    std::fprintf(stderr, "%s\n", qPrintable(flash.startRefusal()));
                if (!flash.accessProblem().isEmpty())
                    std::fprintf(stderr, "%s\n", qPrintable(flash.accessProblem()));
                const QString log = flash.logFilePath().isEmpty()
                                        ? QStringLiteral("(the log could not be written)")
                                        : flash.logFilePath();
                std::fprintf(stderr, "Flashing failed; log: %s\n", qPrintable(log));
                QCoreApplication::exit(kExitFailed);
                break;
            }
            case VXFirmwareFlash::Status::Idle:
            case VXFirmwareFlash::Status::Running:
                break;
            }
        },
        Qt::DirectConnection);

    // The flash goes on after a signal. The printed note ends the bar's line, so the flag is
    // cleared to keep endBar from adding an empty line.
    QObject::connect(&stopSignals, &TerminationSignals::received, &flash, [&](int signal) {
        barShown = false; // the note ends the bar's line
        sayWriteGoesOn(signal);
    });

    flash.start();
    // Returns the code passed to QCoreApplication::exit by the handlers above.
    return session.exec();
}

} // namespace vornix::fwtool
