#include "StationCommand.h"

#include "CommandLine.h"
#include "HeadlessSession.h"
#include "SigningKeyOptions.h"
#include "StationConsole.h"
#include "flash/hid/ConsoleOutput.h"
#include "station/FlashStation.h"
#include "station/StationFirmware.h"
#include "station/StationReport.h"
#include "station/StationTally.h"
#include "usb/CompatibleDeviceWatcher.h"

#include <QFile>
#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vornix::fwtool {

namespace {

constexpr const char* kUsage =
    "usage: vornix-fwtool station [--count N] [--firmware FILE.fir] [--report FILE]\n"
    "                             [--key KEY]...\n"
    "Flashes every device of the compatible-device table that is plugged in in its\n"
    "bootloader, and each one plugged in later, all at the same time: each on its\n"
    "own route and under the lock of its USB port, so that no other program (the\n"
    "updater's window, flash-hid, flash-dfu, another station) writes it meanwhile;\n"
    "a device another program is writing is skipped.\n"
    "Each device gets the firmware of its product the window would offer: its saved\n"
    "copy when newer, otherwise the shipped file. --firmware FILE.fir writes that\n"
    "file into the devices of its product and skips the others. With signing keys\n"
    "(Info.json's and every --key) only firmware with a valid signature is written;\n"
    "the shipped files are trusted as installed.\n"
    "A device unplugged during its write is reported failed; plugged in again\n"
    "(in its bootloader) it is flashed again, and its new run counts.\n"
    "--count N ends once N devices are done; otherwise the station runs until\n"
    "Ctrl+C (or SIGTERM), which takes no more devices, lets every write under way\n"
    "finish, and then ends. A write is never cut short.\n"
    "On a terminal a table shows every run; otherwise a line is printed per event.\n"
    "--report FILE appends one JSON line per run as it ends: product, port, bus,\n"
    "address, serial, version, start, end (UTC), result (succeeded,\n"
    "written-not-started, failed, skipped) and reason; FILE must be a regular file\n"
    "(a link is not followed), and the version is empty for a run that wrote nothing.\n"
    "Exit status, the first that applies: 2 a wrong command line; 1 a device's last\n"
    "run failed (or the report could not be written); 3 a device was skipped;\n"
    "4 no device was written; 0 every device taken up was written\n"
    "(written-not-started included).\n";

// Beside kExitOk, kExitFailed and kExitUsage: a bench script must not read
// success from a session that left a device as it was, or wrote none.
constexpr int kExitSkipped = 3;
constexpr int kExitNothingWritten = 4;

int exitStatusOf(StationTally::Verdict verdict) {
    switch (verdict) {
    case StationTally::Verdict::SomeFailed:
        return kExitFailed;
    case StationTally::Verdict::SomeSkipped:
        return kExitSkipped;
    case StationTally::Verdict::NothingWritten:
        return kExitNothingWritten;
    case StationTally::Verdict::AllWritten:
        return kExitOk;
    }
    return kExitFailed;
}

// The write end of the pipe the signal handler tells the event loop through.
std::atomic<int> signalPipe{-1};

extern "C" void onStopSignal(int) {
    const int fd = signalPipe.load();
    if (fd >= 0) {
        const char byte = 's';
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
}

// The console that prints the program's messages while the table is shown.
std::atomic<StationConsole*> messageConsole{nullptr};

void printMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    const QString line = qFormatLogMessage(type, context, text);
    if (StationConsole* console = messageConsole.load())
        console->message(line);
    else
        std::fprintf(stderr, "%s\n", qUtf8Printable(line));
}

} // namespace

int stationCommand(int argc, char** argv) {
    const auto args =
        parseArguments(argc, argv, {"--count", "--firmware", "--report", "--key"}, {});
    if (!args || args->help || !args->positional.empty()) {
        const bool help = args && args->help;
        std::fputs(kUsage, help ? stdout : stderr);
        return help ? kExitOk : kExitUsage;
    }
    const auto& o = args->options;
    int count = 0;
    if (o.count("--count")) {
        const auto n = parseDecimalArgument(o.at("--count"), 100000);
        if (!n || *n == 0) {
            std::fputs("vornix-fwtool: --count takes a number of devices from 1 to 100000\n",
                       stderr);
            return kExitUsage;
        }
        count = static_cast<int>(*n);
    }
    const auto keys = signingKeysWith(*args);
    if (!keys)
        return kExitUsage;

    // The table's messages go above it: the handler must be in place before
    // the session puts the updater's own in front of it.
    qInstallMessageHandler(printMessage);
    HeadlessSession session;

    std::unique_ptr<StationFirmware> firmware;
    if (o.count("--firmware")) {
        firmware = std::make_unique<StationFirmware>(
            QFile::decodeName(QByteArray::fromStdString(o.at("--firmware"))), *keys);
        if (!firmware->error().isEmpty()) {
            std::fprintf(stderr, "vornix-fwtool: nothing flashed: %s\n",
                         qUtf8Printable(firmware->error()));
            return kExitFailed;
        }
    } else {
        firmware = std::make_unique<StationFirmware>(*keys);
    }

    StationReport report;
    if (o.count("--report") &&
        !report.open(QFile::decodeName(QByteArray::fromStdString(o.at("--report"))))) {
        std::fprintf(stderr, "vornix-fwtool: %s\n", qUtf8Printable(report.error()));
        return kExitFailed;
    }

    // Ctrl+C and SIGTERM reach the event loop through a socket pair.
    int pipe[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipe) != 0) {
        std::perror("vornix-fwtool: socketpair");
        return kExitFailed;
    }
    signalPipe.store(pipe[1]);
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    // The HID runs' own lines would run through the table; each run's
    // outcome says what they would have.
    hid::setConsoleStream(nullptr);

    CompatibleDeviceWatcher watcher;
    FlashStation station(watcher, *firmware, count);
    StationConsole console(station, ::isatty(STDOUT_FILENO) == 1, stdout);
    if (console.isLiveTable())
        messageConsole.store(&console);

    bool reportComplete = true;
    QObject::connect(&station, &FlashStation::runEnded, &station, [&](int index) {
        if (report.isOpen() && !report.append(station.runs()[static_cast<size_t>(index)])) {
            reportComplete = false;
            console.message(QStringLiteral("vornix-fwtool: %1").arg(report.error()));
        }
    });
    QSocketNotifier stopSignals(pipe[0], QSocketNotifier::Read);
    QObject::connect(&stopSignals, &QSocketNotifier::activated, &station, [&] {
        char bytes[16];
        while (::read(pipe[0], bytes, sizeof bytes) > 0) {
        }
        if (station.isFinished())
            return;
        console.note(QStringLiteral(
                         "Stopping: no more devices are taken up; %1 write(s) under way end first.")
                         .arg(station.runningCount()));
        station.stop();
    });
    QObject::connect(
        &station, &FlashStation::finished, &station, [] { QCoreApplication::exit(0); },
        Qt::QueuedConnection);

    QStringList products;
    for (const DeviceRecord& record : watcher.table())
        if (record.protocol != DeviceRecord::Protocol::Unknown && record.hasUsbName &&
            (firmware->givenProduct().isEmpty() || record.deviceName == firmware->givenProduct()) &&
            !products.contains(record.deviceName))
            products << record.deviceName;
    console.note(QStringLiteral("Waiting for devices of %1%2.")
                     .arg(products.join(QStringLiteral(", ")),
                          count > 0 ? QStringLiteral("; ending after %1 device(s)").arg(count)
                                    : QStringLiteral("; Ctrl+C ends")));

    int status = kExitFailed;
    if (!station.start()) {
        std::fputs("vornix-fwtool: the USB bus cannot be watched (udev is not reachable)\n",
                   stderr);
    } else {
        session.exec();
        // A report with a run missing fails the session like a failed device:
        // the bench's record is what a script reads afterwards.
        status = reportComplete ? exitStatusOf(station.tally().verdict()) : kExitFailed;
    }
    console.finish();
    messageConsole.store(nullptr);
    std::fprintf(stderr, "%s\n", qUtf8Printable(console.tally()));
    signalPipe.store(-1);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::close(pipe[0]);
    ::close(pipe[1]);
    return status;
}

} // namespace vornix::fwtool
