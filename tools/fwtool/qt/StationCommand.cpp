/*
 * Implements station. It parses --count, --firmware, --report and the keys, then runs a
 * FlashStation fed by a CompatibleDeviceWatcher in the event loop until the station finishes.
 * StationConsole shows a live table on a terminal or one line per event otherwise; while the table
 * is shown, Qt messages go through messageConsole so they print above it. A termination signal
 * stops the station from taking up devices, and the report gets one line per ended run. The exit
 * status comes from the station's tally, unless a report line was lost.
 */
#include "StationCommand.h"

#include "CommandLine.h"
#include "HeadlessSession.h"
#include "SigningKeyOptions.h"
#include "StationConsole.h"
#include "core/TerminationSignals.h"
#include "flash/hid/ConsoleOutput.h"
#include "station/FlashStation.h"
#include "station/StationFirmware.h"
#include "station/StationReport.h"
#include "station/StationTally.h"
#include "usb/CompatibleDeviceWatcher.h"

#include <QFile>

#include <atomic>
#include <cstdio>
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
    "Ctrl+C (or SIGTERM, or SIGHUP when its terminal closes), which takes no more\n"
    "devices, lets every write under way finish, and then ends. A write is never\n"
    "cut short: the programmer tools do not get the terminal's Ctrl+C. A closed\n"
    "standard output (a pipe whose reader has gone) does not stop the station.\n"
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

// Maps the tally's verdict to the exit codes the usage text lists; the return after the switch
// covers a value outside the enum.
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

// The console that prints the program's messages while the table is shown.
std::atomic<StationConsole*> messageConsole{nullptr};

// Formats the message with Qt's message pattern and sends it to the live console when one is
// registered, or else to stderr; Qt may call the handler from any thread, hence the atomic
// pointer.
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
    // --help prints the usage on stdout and exits 0; a bad command line prints it on stderr and
    // exits with kExitUsage.
    if (!args || args->help || !args->positional.empty()) {
        const bool help = args && args->help;
        std::fputs(kUsage, help ? stdout : stderr);
        return help ? kExitOk : kExitUsage;
    }
    const auto& o = args->options;
    int count = 0;
    if (o.count("--count")) {
        // parseDecimalArgument caps the value at 100000, and zero is refused here, so a count of 0
        // below means no limit; --count 3 ends after three devices.
        const auto n = parseDecimalArgument(o.at("--count"), 100000);
        if (!n || *n == 0) {
            std::fputs("vornix-fwtool: --count takes a number of devices from 1 to 100000\n",
                       stderr);
            return kExitUsage;
        }
        count = static_cast<int>(*n);
    }
    // A bad --key exits with kExitUsage before the session or any device watching is set up.
    const auto keys = signingKeysWith(*args);
    if (!keys)
        return kExitUsage;

    // The table's messages go above it: the handler must be in place before
    // the session puts the updater's own in front of it.
    qInstallMessageHandler(printMessage);
    HeadlessSession session;

    std::unique_ptr<StationFirmware> firmware;
    // With --firmware the file is read and checked against the keys now, so a bad file ends the
    // command with kExitFailed before any device is watched.
    if (o.count("--firmware")) {
        firmware = std::make_unique<StationFirmware>(
            QFile::decodeName(QByteArray::fromStdString(o.at("--firmware"))), *keys);
        if (!firmware->error().isEmpty()) {
            std::fprintf(stderr, "vornix-fwtool: nothing flashed: %s\n",
                         qUtf8Printable(firmware->error()));
            return kExitFailed;
        }
    } else {
        // Without --firmware the firmware for each device is chosen by its product, as the usage
        // text describes.
        firmware = std::make_unique<StationFirmware>(*keys);
    }

    // The report is opened before the station starts, so a FILE that cannot be used refuses the
    // whole session up front.
    StationReport report;
    if (o.count("--report") &&
        !report.open(QFile::decodeName(QByteArray::fromStdString(o.at("--report"))))) {
        std::fprintf(stderr, "vornix-fwtool: %s\n", qUtf8Printable(report.error()));
        return kExitFailed;
    }

    // Ctrl+C, SIGTERM and SIGHUP reach the event loop; the station ends
    // when the writes under way have.
    TerminationSignals stopSignals;
    // When the signal handlers cannot be installed the command ends, so the station never runs
    // without the orderly stop the usage text promises.
    if (!stopSignals.isActive()) {
        std::fprintf(stderr, "vornix-fwtool: %s\n", qUtf8Printable(stopSignals.error()));
        return kExitFailed;
    }

    // The HID runs' own lines would run through the table; each run's
    // outcome says what they would have.
    hid::setConsoleStream(nullptr);

    CompatibleDeviceWatcher watcher;
    FlashStation station(watcher, *firmware, count);
    // The live table is used only when stdout is a terminal, and only then are Qt messages sent to
    // it; otherwise they stay on stderr.
    StationConsole console(station, ::isatty(STDOUT_FILENO) == 1, stdout);
    if (console.isLiveTable())
        messageConsole.store(&console);

    bool reportComplete = true;
    // runEnded gives an index into station.runs(), and each ended run is appended at once. One
    // failed append marks the report incomplete for the exit status, while later runs are still
    // appended.
    QObject::connect(&station, &FlashStation::runEnded, &station, [&](int index) {
        if (report.isOpen() && !report.append(station.runs()[static_cast<size_t>(index)])) {
            reportComplete = false;
            console.message(QStringLiteral("vornix-fwtool: %1").arg(report.error()));
        }
    });
    // With SIGPIPE ignored, a standard output whose reader has gone only
    // fails the console's writes; the devices are written on, and the
    // report file gets every run. Said once, on stderr, if that is open.
    bool outputLost = false;
    // Each run change is a point to check stdout's error flag, and outputLost makes the notice
    // appear at most once.
    QObject::connect(&station, &FlashStation::runChanged, &station, [&] {
        if (outputLost || !std::ferror(stdout))
            return;
        outputLost = true;
        std::fputs("vornix-fwtool: standard output is closed; the station goes on writing "
                   "devices\n",
                   stderr);
    });
    // A signal after the station has finished is ignored. Otherwise the console notes how many
    // writes remain, and stop lets them end; finished later ends the loop.
    QObject::connect(&stopSignals, &TerminationSignals::received, &station, [&] {
        if (station.isFinished())
            return;
        console.note(QStringLiteral(
                         "Stopping: no more devices are taken up; %1 write(s) under way end first.")
                         .arg(station.runningCount()));
        station.stop();
    });
    // Queued, so the loop exits after the station's finished emission has returned. The code 0
    // passed to exit is not the command's status, which comes from the tally.
    QObject::connect(
        &station, &FlashStation::finished, &station, [] { QCoreApplication::exit(0); },
        Qt::QueuedConnection);

    QStringList products;
    // Lists the distinct device names of table rows with a known protocol and a USB name, limited
    // to the --firmware file's product when one was given; two rows with the same name print it
    // once.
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
    // When start fails the loop never runs and the status stays kExitFailed.
    if (!station.start()) {
        std::fputs("vornix-fwtool: the USB bus cannot be watched (udev is not reachable)\n",
                   stderr);
    } else {
        session.exec();
        // A report with a run missing fails the session like a failed device:
        // the bench's record is what a script reads afterwards.
        status = reportComplete ? exitStatusOf(station.tally().verdict()) : kExitFailed;
    }
    // The console is finished on both paths, and messageConsole is cleared before the console goes
    // out of scope, so the handler never reaches a destroyed console; the tally summary goes to
    // stderr.
    console.finish();
    messageConsole.store(nullptr);
    std::fprintf(stderr, "%s\n", qUtf8Printable(console.tally()));
    return status;
}

} // namespace vornix::fwtool
