// vornix-simdfu-ffs: the simulated XMEGA DFU bootloader (FlipDevice) as a
// USB function on the kernel's gadget stack, through FunctionFS.
//
// The function is one DFU interface (class 0xFE, subclass 1, protocol 2) with
// no endpoint besides ep0; the gadget around it (vendor and product ids,
// product string, configuration) is made in configfs by whoever mounts the
// FunctionFS instance, and the kernel's composite layer answers the standard
// requests from it. The class requests addressed to the interface (DNLOAD,
// UPLOAD, GETSTATUS, CLRSTATUS, GETSTATE, ABORT) reach this program as SETUP
// events on ep0 and are carried to FlipDevice as they are by the umockdev
// front end: request type, request, value, index and the data stage.
//
// usage: vornix-simdfu-ffs FUNCTIONFS_DIR [--flash-in FILE] [--flash-out FILE]
//                          [--events-out FILE] [--ready-file FILE]
//                          [--fault corrupt-upload]
// --ready-file is created once the descriptors and strings are accepted, when
// the gadget can be bound to a controller. On SIGTERM or SIGINT the program
// writes the flash (--flash-out) and what the bootloader was asked to do
// (--events-out, one line each) and exits 0; SIGUSR1 writes them and goes on
// (each file is written beside its place and renamed into it, so that a file
// that is there is whole).
// --fault corrupt-upload flips one bit in every UPLOAD answer longer than the
// signature and version reads (the memory read back after a write), so that
// what the host reads back differs from what it wrote: a broken device, for
// showing that the tests on the kernel's stack notice one.

#include "FlipDevice.h"

#include <endian.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

constexpr std::uint8_t kDfuUpload = 2;
// Signature and bootloader version reads are at most this long.
constexpr int kShortestRead = 16;

// Little-endian writers for the FunctionFS blobs.
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, std::uint16_t(v));
    put16(out, std::uint16_t(v >> 16));
}
void patch32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

// Descriptors, format v2: the same single interface descriptor for full and
// high speed. The DFU functional descriptor is left out: FunctionFS refuses
// an unknown class descriptor in an interface, and neither programmer tool
// reads it (the transfer size comes from the FLIP protocol).
std::vector<std::uint8_t> descriptors() {
    const std::uint8_t interface[] = {
        9, USB_DT_INTERFACE, 0 /* number */, 0 /* alternate */, 0 /* endpoints */,
        0xFE /* application specific */, 0x01 /* DFU */, 0x02 /* DFU mode */, 1 /* iInterface */};
    std::vector<std::uint8_t> out;
    put32(out, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    put32(out, 0); // length, patched below
    put32(out, FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
    put32(out, 1); // full-speed descriptor count
    put32(out, 1); // high-speed descriptor count
    for (int speed = 0; speed < 2; ++speed)
        out.insert(out.end(), std::begin(interface), std::end(interface));
    patch32(out, 4, std::uint32_t(out.size()));
    return out;
}

std::vector<std::uint8_t> strings() {
    static const char kInterfaceName[] = "FLIP DFU";
    std::vector<std::uint8_t> out;
    put32(out, FUNCTIONFS_STRINGS_MAGIC);
    put32(out, 0); // length, patched below
    put32(out, 1); // strings per language
    put32(out, 1); // languages
    put16(out, 0x0409);
    out.insert(out.end(), kInterfaceName, kInterfaceName + sizeof kInterfaceName);
    patch32(out, 4, std::uint32_t(out.size()));
    return out;
}

bool writeAll(int fd, const std::vector<std::uint8_t>& bytes, const char* what) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n == ssize_t(bytes.size()))
        return true;
    std::fprintf(stderr, "vornix-simdfu-ffs: writing the %s to ep0: %s\n", what,
                 n < 0 ? std::strerror(errno) : "short write");
    return false;
}

struct Options {
    std::string mount, flashIn, flashOut, eventsOut, readyFile;
    bool corruptUpload = false;
};

// A stalled request is one whose data stage goes the other way: reading an
// IN request's stage, or writing an OUT one's, makes FunctionFS stall it.
void stall(int ep0, bool deviceToHost) {
    std::uint8_t none = 0;
    const ssize_t n = deviceToHost ? ::read(ep0, &none, 0) : ::write(ep0, &none, 0);
    (void)n; // the stall is reported as an error, which is the point
}

// Answers one SETUP event through the model.
void answer(int ep0, FlipDevice& device, const usb_ctrlrequest& setup, const Options& options) {
    const std::uint16_t length = le16toh(setup.wLength);
    const bool deviceToHost = setup.bRequestType & USB_DIR_IN;
    std::vector<std::uint8_t> data(length);
    if (!deviceToHost && length > 0) {
        // The data stage has to be read before the model can act on it; the
        // model never stalls a request because of its data.
        const ssize_t n = ::read(ep0, data.data(), data.size());
        if (n < 0) {
            std::fprintf(stderr, "vornix-simdfu-ffs: reading request %#04x/%#04x: %s\n",
                         setup.bRequestType, setup.bRequest, std::strerror(errno));
            return;
        }
        data.resize(std::size_t(n));
    }
    const int result = device.control(setup.bRequestType, setup.bRequest, le16toh(setup.wValue),
                                      le16toh(setup.wIndex), data);
    if (result == FlipDevice::kStall) {
        std::fprintf(stderr, "vornix-simdfu-ffs: stalling request %#04x/%#04x\n",
                     setup.bRequestType, setup.bRequest);
        if (deviceToHost || length == 0)
            stall(ep0, deviceToHost);
        return;
    }
    ssize_t n = 0;
    if (deviceToHost) {
        if (options.corruptUpload && setup.bRequest == kDfuUpload && result > kShortestRead)
            data[std::size_t(result) / 2] ^= 0x10;
        n = ::write(ep0, data.data(), std::size_t(result));
    } else if (length == 0) {
        n = ::read(ep0, data.data(), 0); // acknowledges a request without data
    }
    if (n < 0)
        std::fprintf(stderr, "vornix-simdfu-ffs: answering request %#04x/%#04x: %s\n",
                     setup.bRequestType, setup.bRequest, std::strerror(errno));
}

// Writes `bytes` to a file beside `path` and renames it into place.
bool replaceFile(const std::string& path, const std::string& bytes) {
    const std::string staged = path + ".part";
    {
        std::ofstream out(staged, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        if (!out.flush())
            return false;
    }
    return std::rename(staged.c_str(), path.c_str()) == 0;
}

bool saveResults(const FlipDevice& device, const Options& options) {
    bool ok = true;
    if (!options.eventsOut.empty()) {
        std::string text;
        for (const std::string& e : device.events())
            text += e + '\n';
        ok = replaceFile(options.eventsOut, text) && ok;
    }
    if (!options.flashOut.empty())
        ok = replaceFile(options.flashOut,
                         std::string(device.flash().begin(), device.flash().end())) && ok;
    if (!ok)
        std::fputs("vornix-simdfu-ffs: could not write the results\n", stderr);
    return ok;
}

int usage() {
    std::fputs("usage: vornix-simdfu-ffs FUNCTIONFS_DIR [--flash-in FILE] [--flash-out FILE]\n"
               "                         [--events-out FILE] [--ready-file FILE]\n"
               "                         [--fault corrupt-upload]\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--", 0) != 0) {
            if (!options.mount.empty())
                return usage();
            options.mount = a;
            continue;
        }
        if (i + 1 >= argc)
            return usage();
        const std::string v = argv[++i];
        if (a == "--flash-in")
            options.flashIn = v;
        else if (a == "--flash-out")
            options.flashOut = v;
        else if (a == "--events-out")
            options.eventsOut = v;
        else if (a == "--ready-file")
            options.readyFile = v;
        else if (a == "--fault" && v == "corrupt-upload")
            options.corruptUpload = true;
        else
            return usage();
    }
    if (options.mount.empty())
        return usage();

    FlipDevice device;
    if (!options.flashIn.empty()) {
        std::ifstream in(options.flashIn, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "vornix-simdfu-ffs: cannot read %s\n", options.flashIn.c_str());
            return 1;
        }
        const std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(in)),
                                              std::istreambuf_iterator<char>());
        device.setFlash(image);
    }

    // The end (and a snapshot of the results) is asked for by a signal, taken
    // through a descriptor so that it cannot slip in between the check and a
    // blocking read.
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGTERM);
    sigaddset(&handled, SIGINT);
    sigaddset(&handled, SIGUSR1);
    if (sigprocmask(SIG_BLOCK, &handled, nullptr) != 0) {
        std::perror("vornix-simdfu-ffs: sigprocmask");
        return 1;
    }
    const int signals = signalfd(-1, &handled, SFD_CLOEXEC);
    const std::string ep0Path = options.mount + "/ep0";
    const int ep0 = ::open(ep0Path.c_str(), O_RDWR | O_CLOEXEC);
    if (signals < 0 || ep0 < 0) {
        std::fprintf(stderr, "vornix-simdfu-ffs: %s: %s\n", signals < 0 ? "signalfd" : ep0Path.c_str(),
                     std::strerror(errno));
        return 1;
    }
    if (!writeAll(ep0, descriptors(), "descriptors") || !writeAll(ep0, strings(), "strings"))
        return 1;
    if (!options.readyFile.empty()) {
        const int ready = ::open(options.readyFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (ready < 0) {
            std::fprintf(stderr, "vornix-simdfu-ffs: %s: %s\n", options.readyFile.c_str(),
                         std::strerror(errno));
            return 1;
        }
        ::close(ready);
    }

    for (;;) {
        pollfd fds[2] = {{ep0, POLLIN, 0}, {signals, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            std::perror("vornix-simdfu-ffs: poll");
            return 1;
        }
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo signal;
            if (::read(signals, &signal, sizeof signal) != ssize_t(sizeof signal))
                continue;
            if (signal.ssi_signo != SIGUSR1)
                break;
            saveResults(device, options);
            continue;
        }
        if (!(fds[0].revents & POLLIN))
            continue;
        usb_functionfs_event events[4];
        const ssize_t n = ::read(ep0, events, sizeof events);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            std::fprintf(stderr, "vornix-simdfu-ffs: reading events: %s\n", std::strerror(errno));
            return 1;
        }
        // A SETUP event is always the last of those read at once.
        for (std::size_t i = 0; i < std::size_t(n) / sizeof events[0]; ++i)
            if (events[i].type == FUNCTIONFS_SETUP)
                answer(ep0, device, events[i].u.setup, options);
    }
    ::close(ep0);
    return saveResults(device, options) ? 0 : 1;
}
