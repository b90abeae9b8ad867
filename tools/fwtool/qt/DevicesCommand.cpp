/*
 * Lists the USB devices plugged in now that match the updater's device table, one tab-separated
 * line each, for the "devices" command. Arguments are checked before a headless session is set up.
 * The detector then enumerates and matches the devices, and each record's name is passed through
 * printableText before it is printed.
 */
#include "DevicesCommand.h"

#include "CommandLine.h"
#include "HeadlessSession.h"
#include "PrintableText.h"
#include "core/AlertPresenter.h"
#include "usb/VXDeviceDetect.h"

#include <QCoreApplication>

#include <cstdio>

namespace vornix::fwtool {

namespace {
constexpr const char* kDevicesUsage =
    "usage: vornix-fwtool devices\n"
    "Lists the compatible devices of the updater's device table that are plugged in\n"
    "now, one line each: device name, protocol, USB bus number and device address,\n"
    "separated by tabs. Prints nothing when none is plugged in.\n";
} // namespace

int devicesCommand(int argc, char** argv) {
    const auto args = parseArguments(argc, argv, {});
    // A parse failure or any positional argument prints the usage to stderr with the usage exit
    // code; --help prints it to stdout and exits 0.
    if (!args || args->help || !args->positional.empty()) {
        const bool help = args && args->help;
        std::fputs(kDevicesUsage, help ? stdout : stderr);
        return help ? kExitOk : kExitUsage;
    }

    HeadlessSession session;

    // The detector's own enumeration and matching, so the listing shows what
    // the updater would take up; unlike the updater, it lists every device.
    VXDeviceDetect detector;
    for (const DeviceRecord& record : detector.pluggedCompatibleDevices()) {
        std::printf("%s\t%s\t%d\t%d\n", qUtf8Printable(printableText(record.deviceName)),
                    DeviceRecord::protocolName(record.protocol).data(), record.busNumber,
                    record.devAddress);
    }
    // An empty device list still reaches this point, so the command exits 0 with no output.
    std::fflush(stdout);
    return kExitOk;
}

} // namespace vornix::fwtool
