// vornix-simhid-ffs: the simulated HID bootloader on the kernel's USB gadget
// side. Serves the model of tools/simhid on a mounted FunctionFS instance, so
// a gadget made of it enumerates on the USB host as the bootloader, and the
// real hidapi (hidraw) talks to the model. Writes the device's flash to a
// file whenever the host lets go of the device and when it is stopped
// (SIGTERM, SIGINT, or the function unmounted).

#include "HidGadgetFunction.h"
#include "SimHidDevice.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

constexpr const char* kUsage =
    "usage: vornix-simhid-ffs FUNCTIONFS_DIR --flash-out FILE [--vid HEX] [--pid HEX]\n"
    "           [--serial TEXT] [--mcu HEX6] [--mcu-suffix N] [--fuses HEX12]\n"
    "           [--flash-size N] [--page-size N] [--manufacturer TEXT] [--product TEXT]\n"
    "           [--latency-us N] [--fault FAULT]\n"
    "The options set the device model as the VORNIX_SIMHID_* variables of the\n"
    "preloaded simulator do (--vid sets VORNIX_SIMHID_VID, ...), with the same\n"
    "defaults and fault syntax (tools/simhid/README.md).\n";

// --flash-size becomes VORNIX_SIMHID_FLASH_SIZE, --flash-out _FLASH_OUT.
std::string settingName(std::string option) {
    std::transform(option.begin(), option.end(), option.begin(), [](char c) {
        return c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    });
    return "VORNIX_SIMHID_" + option;
}

bool writeFlash(const std::string& path) {
    const std::vector<std::uint8_t> flash = vornix::simhid::SimHidDevice::instance().flash();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool written = std::fwrite(flash.data(), 1, flash.size(), f) == flash.size();
    return std::fclose(f) == 0 && written;
}

} // namespace

int main(int argc, char** argv) {
    using namespace vornix::simhid;
    std::string mountPoint;
    std::map<std::string, std::string> settings, options; // setting name: value, option
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--", 0) == 0 && arg.size() > 2 && i + 1 < argc) {
            const std::string name = settingName(arg.substr(2));
            settings[name] = argv[++i];
            options[name] = arg;
        } else if (arg.rfind("-", 0) != 0 && mountPoint.empty()) {
            mountPoint = arg;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    const auto flashOut = settings.find("VORNIX_SIMHID_FLASH_OUT");
    if (mountPoint.empty() || flashOut == settings.end()) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    DeviceConfig config;
    Fault fault;
    std::string dumpPath, error;
    bool any = false;
    std::size_t used = 0;
    const auto lookup = [&](const char* name) -> const char* {
        const auto it = settings.find(name);
        if (it == settings.end())
            return nullptr;
        ++used;
        return it->second.c_str();
    };
    if (!readSettings(lookup, config, fault, dumpPath, any, error)) {
        // The error names the setting; say which option it came from.
        for (const auto& [name, option] : options)
            if (error == "cannot parse " + name)
                error = "cannot parse " + option + " " + settings[name];
        std::fprintf(stderr, "vornix-simhid-ffs: %s\n", error.c_str());
        return 2;
    }
    if (used != settings.size()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    SimHidDevice& model = SimHidDevice::instance();
    model.reset(config);
    model.setFault(fault);
    model.setRecording(false); // nobody reads the log, and a long flash would grow it
    model.setFlashDumpPath(dumpPath);

    // Signals arrive through a descriptor that ends the wait on ep0; they
    // are blocked before any thread starts, so every thread inherits that.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    const int stopFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (stopFd < 0) {
        std::perror("vornix-simhid-ffs: signalfd");
        return 1;
    }

    ffs::HidGadgetFunction function(mountPoint, config.vendorId, config.productId);
    std::string interfaceName(config.product.begin(), config.product.end());
    if (!function.start(interfaceName, error)) {
        std::fprintf(stderr, "vornix-simhid-ffs: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(stderr, "vornix-simhid-ffs: ready on %s\n", mountPoint.c_str());
    while (function.serveOnce(stopFd)) {
    }
    const bool written = writeFlash(dumpPath);
    if (!written)
        std::perror(("vornix-simhid-ffs: " + dumpPath).c_str());
    // The endpoint threads may be blocked in the kernel: leave without them.
    std::fflush(stderr);
    _exit(written ? 0 : 1);
}
