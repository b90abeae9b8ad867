// vornix-simdfu: runs a command against a simulated XMEGA DFU bootloader.
//
// A umockdev testbed gets one USB device (03EB:2FDE) with its sysfs entry and
// a /dev/bus/usb node whose usbfs requests are answered here: reads of the
// node give the descriptors, USBDEVFS_CONTROL and USBDEVFS_SUBMITURB /
// REAPURB carry the control transfers to FlipDevice. The command runs with
// umockdev's preload library, so unmodified programs (avrdude through
// libusb-0.1, dfu-programmer through libusb-1.0) talk to the simulation.
//
// usage: vornix-simdfu [--bus N] [--address N] [--no-device] [--node-mode OCTAL]
//                      [--flash-in FILE] [--flash-out FILE] [--events-out FILE]
//                      [--appear-after MS] [--usb-id VVVV:PPPP] [--product NAME]
//                      [--hidraw N] [--fail-write-from N] -- COMMAND [ARGS...]
// --node-mode gives the /dev/bus/usb node that file mode; run as a user other
// than root, a mode without read/write for the owner makes a device that is
// plugged in but closed to that user. --appear-after plugs the device in that
// long after the command started (the demonstration's plug-in; the simulator
// must then run under umockdev-wrapper itself, so that the arrival's uevent
// can be sent through the testbed); --usb-id gives
// the device other USB ids (a HID product, whose bootloader the HID simulator
// answers instead); --product sets the USB product string in sysfs, which
// the updater's device table matches ("ATxmega128A4U DFU" by default);
// --hidraw gives the device a HID interface with the hidraw node /dev/hidrawN
// in sysfs, the node the updater opens a HID product by (the HID simulator's
// device N answers it); it needs the simulator to run under umockdev-wrapper.
// --fail-write-from N makes the bootloader refuse its Nth flash write and
// every later one (errWRITE), so a programmer tool's run fails midway.
// SIGUSR1 unplugs the device, the next one plugs it in again, as a person
// pulls the cable (under umockdev-wrapper, for the uevents).
// The exit status is the command's.

#include "FlipDevice.h"

#include <umockdev.h>

#include <glib-unix.h>

#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace {

struct Simulation {
    FlipDevice device;
    std::mutex mutex;
    std::map<void*, std::size_t> readOffsets; // per open node: position in the descriptors
    std::deque<UMockdevIoctlData*> completed; // URBs waiting to be reaped
};

void complete(UMockdevIoctlClient* client, long result, int error) {
    umockdev_ioctl_client_complete(client, result, error);
}

// One control transfer from a setup packet and the data stage buffer.
int runControl(Simulation& sim, const std::uint8_t* setup, std::uint8_t* data, std::size_t length) {
    const std::uint16_t value = std::uint16_t(setup[2] | setup[3] << 8);
    const std::uint16_t index = std::uint16_t(setup[4] | setup[5] << 8);
    return sim.device.control(setup[0], setup[1], value, index, std::span(data, length));
}

gboolean handleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
    Simulation& sim = *static_cast<Simulation*>(user);
    std::lock_guard lock(sim.mutex);
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    GError* error = nullptr;

    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(guint32), &error);
        if (!caps) {
            g_clear_error(&error);
            complete(client, -1, EFAULT);
            return TRUE;
        }
        guint32 value = USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT |
                        USBDEVFS_CAP_ZERO_PACKET;
        umockdev_ioctl_data_update(caps, 0, reinterpret_cast<guint8*>(&value), sizeof value);
        umockdev_ioctl_data_unref(caps);
        complete(client, 0, 0);
        return TRUE;
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESET:
    case USBDEVFS_RESETEP:
        complete(client, 0, 0);
        return TRUE;
    case USBDEVFS_GETDRIVER:
        complete(client, -1, ENODATA); // no kernel driver is bound
        return TRUE;
    case USBDEVFS_IOCTL:
        complete(client, -1, ENOSYS); // not a hub
        return TRUE;
    case USBDEVFS_CONTROL: {
        UMockdevIoctlData* transfer =
            umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ctrltransfer), &error);
        if (!transfer) {
            g_clear_error(&error);
            complete(client, -1, EFAULT);
            return TRUE;
        }
        const auto* t = reinterpret_cast<const usbdevfs_ctrltransfer*>(transfer->data);
        const std::uint8_t setup[8] = {t->bRequestType,          t->bRequest,
                                       std::uint8_t(t->wValue),  std::uint8_t(t->wValue >> 8),
                                       std::uint8_t(t->wIndex),  std::uint8_t(t->wIndex >> 8),
                                       std::uint8_t(t->wLength), std::uint8_t(t->wLength >> 8)};
        const std::size_t length = t->wLength;
        std::vector<std::uint8_t> buffer(length);
        UMockdevIoctlData* payload = nullptr;
        if (length) {
            payload = umockdev_ioctl_data_resolve(transfer, offsetof(usbdevfs_ctrltransfer, data),
                                                  length, &error);
            if (!payload) {
                g_clear_error(&error);
                umockdev_ioctl_data_unref(transfer);
                complete(client, -1, EFAULT);
                return TRUE;
            }
            std::memcpy(buffer.data(), payload->data, length);
        }
        const int n = runControl(sim, setup, buffer.data(), length);
        if (n > 0 && (setup[0] & 0x80))
            umockdev_ioctl_data_update(payload, 0, buffer.data(), n);
        if (payload)
            umockdev_ioctl_data_unref(payload);
        umockdev_ioctl_data_unref(transfer);
        if (n < 0)
            complete(client, -1, EPIPE);
        else
            complete(client, n, 0);
        return TRUE;
    }
    case USBDEVFS_SUBMITURB: {
        UMockdevIoctlData* urbData =
            umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
        if (!urbData) {
            g_clear_error(&error);
            complete(client, -1, EFAULT);
            return TRUE;
        }
        usbdevfs_urb urb;
        std::memcpy(&urb, urbData->data, sizeof urb);
        if (urb.type != USBDEVFS_URB_TYPE_CONTROL || urb.buffer_length < 8) {
            umockdev_ioctl_data_unref(urbData);
            complete(client, -1, EINVAL); // the bootloader has endpoint 0 only
            return TRUE;
        }
        UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(
            urbData, offsetof(usbdevfs_urb, buffer), urb.buffer_length, &error);
        if (!buffer) {
            g_clear_error(&error);
            umockdev_ioctl_data_unref(urbData);
            complete(client, -1, EFAULT);
            return TRUE;
        }
        std::vector<std::uint8_t> bytes(buffer->data, buffer->data + urb.buffer_length);
        const int n = runControl(sim, bytes.data(), bytes.data() + 8, bytes.size() - 8);
        if (n > 0 && (bytes[0] & 0x80))
            umockdev_ioctl_data_update(buffer, 8, bytes.data() + 8, n);
        urb.actual_length = n < 0 ? 0 : n;
        urb.status = n < 0 ? -EPIPE : 0;
        umockdev_ioctl_data_update(urbData, offsetof(usbdevfs_urb, status),
                                   reinterpret_cast<guint8*>(&urb.status), sizeof urb.status);
        umockdev_ioctl_data_update(urbData, offsetof(usbdevfs_urb, actual_length),
                                   reinterpret_cast<guint8*>(&urb.actual_length),
                                   sizeof urb.actual_length);
        umockdev_ioctl_data_unref(buffer);
        sim.completed.push_back(urbData); // keeps the reference until reaped
        complete(client, 0, 0);
        return TRUE;
    }
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY: {
        if (sim.completed.empty()) {
            complete(client, -1, EAGAIN);
            return TRUE;
        }
        UMockdevIoctlData* urbData = sim.completed.front();
        sim.completed.pop_front();
        UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), &error);
        if (!pointer) {
            g_clear_error(&error);
            umockdev_ioctl_data_unref(urbData);
            complete(client, -1, EFAULT);
            return TRUE;
        }
        umockdev_ioctl_data_set_ptr(pointer, 0, urbData);
        umockdev_ioctl_data_unref(pointer);
        umockdev_ioctl_data_unref(urbData);
        complete(client, 0, 0);
        return TRUE;
    }
    case USBDEVFS_DISCARDURB:
        complete(client, -1, EINVAL); // every URB completes at once
        return TRUE;
    default:
        complete(client, -1, ENOTTY);
        return TRUE;
    }
}

// Reading the usbfs node gives the descriptors from the file position on.
gboolean handleRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
    Simulation& sim = *static_cast<Simulation*>(user);
    std::lock_guard lock(sim.mutex);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    const std::vector<std::uint8_t> all = FlipDevice::descriptors();
    std::size_t& offset = sim.readOffsets[client];
    const std::size_t n = std::min<std::size_t>(all.size() - std::min(offset, all.size()),
                                                std::size_t(arg->data_len));
    if (n)
        umockdev_ioctl_data_update(arg, 0, const_cast<guint8*>(all.data() + offset), int(n));
    offset += n;
    complete(client, long(n), 0);
    return TRUE;
}

void clientConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
    Simulation& sim = *static_cast<Simulation*>(user);
    std::lock_guard lock(sim.mutex);
    sim.readOffsets[client] = 0;
}

void clientVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
    Simulation& sim = *static_cast<Simulation*>(user);
    std::lock_guard lock(sim.mutex);
    sim.readOffsets.erase(client);
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char two[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

// The device's sysfs entry and usbfs node.
struct Plug {
    UMockdevTestbed* testbed;
    UMockdevIoctlBase* handler;
    int bus, address;
    unsigned vendorId, productId;
    std::string product;
    long nodeMode;
    int hidraw; // the index of a hidraw child; below 0: none
    // The sysfs paths of the devices below it, the deepest last.
    std::vector<std::string> children = {};
};

// A HID interface below the device with its hidraw node, as the kernel's
// usbhid and hidraw drivers make it.
bool addHidraw(Plug& p, const char* usbSyspath) {
    const std::string interfaceName = std::to_string(p.bus) + "-1:1.0";
    gchar* interface = umockdev_testbed_add_device(p.testbed, "usb", interfaceName.c_str(),
                                                   usbSyspath, "bInterfaceClass", "03", nullptr,
                                                   "DEVTYPE", "usb_interface", nullptr);
    gchar* hid = interface ? umockdev_testbed_add_device(p.testbed, "hid", "0003:0000:0000.0001",
                                                         interface, nullptr, nullptr)
                           : nullptr;
    const std::string rawName = "hidraw" + std::to_string(p.hidraw);
    const std::string devname = "/dev/" + rawName;
    gchar* raw = hid ? umockdev_testbed_add_device(p.testbed, "hidraw", rawName.c_str(), hid,
                                                   nullptr, "DEVNAME", devname.c_str(), nullptr)
                     : nullptr;
    bool added = raw != nullptr;
    for (const gchar* path : {interface, hid, raw})
        if (path)
            p.children.emplace_back(path);
    g_free(raw);
    g_free(hid);
    g_free(interface);
    // The node itself, as udev makes it: the updater locks a HID device by
    // opening its hidraw node, so the node has to be there to be opened
    // (its reports are the HID simulator's, behind hidapi).
    if (added) {
        gchar* root = umockdev_testbed_get_root_dir(p.testbed);
        const std::string path = std::string(root) + devname;
        g_free(root);
        std::ofstream(path, std::ios::binary).close();
        const mode_t mode = p.nodeMode >= 0 ? mode_t(p.nodeMode) : mode_t(0660);
        added = ::chmod(path.c_str(), mode) == 0;
    }
    if (!added)
        std::fprintf(stderr, "vornix-simdfu: cannot add the hidraw node %s\n", devname.c_str());
    return added;
}

bool plugDevice(Plug& p) {
    char node[64], name[64];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", p.bus, p.address);
    std::snprintf(name, sizeof name, "%d-1", p.bus);
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(p.testbed, node, p.handler, &error)) {
        std::fprintf(stderr, "vornix-simdfu: %s\n", error->message);
        g_clear_error(&error);
        return false;
    }
    char record[1024];
    std::snprintf(record, sizeof record,
                  "P: /devices/pci0000:00/usb%d/%s\n"
                  "N: bus/usb/%03d/%03d\n"
                  "E: SUBSYSTEM=usb\n"
                  "E: DEVTYPE=usb_device\n"
                  "E: DEVNAME=%s\n"
                  "E: BUSNUM=%03d\n"
                  "E: DEVNUM=%03d\n"
                  "E: PRODUCT=%x/%x/0\n"
                  "A: busnum=%d\\n\n"
                  "A: devnum=%d\\n\n"
                  "A: idVendor=%04x\\n\n"
                  "A: idProduct=%04x\\n\n"
                  "A: product=%s\\n\n"
                  "A: bConfigurationValue=1\\n\n"
                  "A: bNumConfigurations=1\\n\n"
                  "A: speed=12\\n\n"
                  "H: descriptors=%s\n",
                  p.bus, name, p.bus, p.address, node, p.bus, p.address, p.vendorId, p.productId,
                  p.bus, p.address, p.vendorId, p.productId, p.product.c_str(),
                  hex(FlipDevice::descriptors()).c_str());
    if (!umockdev_testbed_add_from_string(p.testbed, record, &error)) {
        std::fprintf(stderr, "vornix-simdfu: %s\n", error->message);
        g_clear_error(&error);
        return false;
    }
    char syspath[96];
    std::snprintf(syspath, sizeof syspath, "/sys/devices/pci0000:00/usb%d/%s", p.bus, name);
    if (p.hidraw >= 0 && !addHidraw(p, syspath))
        return false;
    if (p.nodeMode >= 0) {
        gchar* root = umockdev_testbed_get_root_dir(p.testbed);
        const std::string path = std::string(root) + node;
        g_free(root);
        if (::chmod(path.c_str(), mode_t(p.nodeMode)) != 0) {
            std::perror("vornix-simdfu: chmod");
            return false;
        }
    }
    return true;
}

std::string usbSyspath(const Plug& p) {
    return "/sys/devices/pci0000:00/usb" + std::to_string(p.bus) + "/" + std::to_string(p.bus) +
           "-1";
}

// The device leaves: listeners hear "remove" while its entry is still there
// to be read, then the entries go, the devices below it first (each takes
// its links in /sys/bus with it), and its node.
void unplugDevice(Plug& p) {
    const std::string syspath = usbSyspath(p);
    umockdev_testbed_uevent(p.testbed, syspath.c_str(), "remove");
    for (auto child = p.children.rbegin(); child != p.children.rend(); ++child)
        umockdev_testbed_remove_device(p.testbed, child->c_str());
    p.children.clear();
    umockdev_testbed_remove_device(p.testbed, syspath.c_str());
    char node[64];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", p.bus, p.address);
    GError* error = nullptr;
    if (!umockdev_testbed_detach_ioctl(p.testbed, node, &error)) {
        std::fprintf(stderr, "vornix-simdfu: %s\n", error->message);
        g_clear_error(&error);
    }
}

// Plugs the device in while the command runs and tells its listeners.
bool plugDeviceIn(Plug& p) {
    if (!plugDevice(p))
        return false;
    // Entries added from a record announce nothing by themselves; listeners
    // learn of the arrival here.
    umockdev_testbed_uevent(p.testbed, usbSyspath(p).c_str(), "add");
    return true;
}

int usage() {
    std::fputs("usage: vornix-simdfu [--bus N] [--address N] [--no-device] [--node-mode OCTAL]\n"
               "                     [--flash-in FILE] [--flash-out FILE] [--events-out FILE]\n"
               "                     [--appear-after MS] [--usb-id VVVV:PPPP] [--product NAME]\n"
               "                     [--hidraw N] [--fail-write-from N] -- COMMAND [ARGS...]\n",
               stderr);
    return 2;
}

struct ChildWait {
    GMainLoop* loop;
    int status;
};

} // namespace

int main(int argc, char** argv) {
    int bus = 1, address = 7;
    bool withDevice = true;
    std::string flashIn, flashOut, eventsOut;
    long nodeMode = -1;
    int appearAfterMs = 0;
    unsigned vendorId = 0x03eb, productId = 0x2fde;
    std::string product = "ATxmega128A4U DFU";
    int hidraw = -1;
    int failWritesFrom = 0;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "--no-device") {
            withDevice = false;
            continue;
        }
        if (i + 1 >= argc)
            return usage();
        const char* v = argv[++i];
        if (a == "--bus")
            bus = std::atoi(v);
        else if (a == "--address")
            address = std::atoi(v);
        else if (a == "--node-mode")
            nodeMode = std::strtol(v, nullptr, 8);
        else if (a == "--flash-in")
            flashIn = v;
        else if (a == "--flash-out")
            flashOut = v;
        else if (a == "--events-out")
            eventsOut = v;
        else if (a == "--product")
            product = v;
        else if (a == "--appear-after")
            appearAfterMs = std::atoi(v);
        else if (a == "--hidraw")
            hidraw = std::atoi(v);
        else if (a == "--fail-write-from")
            failWritesFrom = std::atoi(v);
        else if (a == "--usb-id") {
            if (std::sscanf(v, "%x:%x", &vendorId, &productId) != 2 || vendorId > 0xffff ||
                productId > 0xffff)
                return usage();
        } else
            return usage();
    }
    if (i >= argc || bus < 1 || bus > 255 || address < 1 || address > 127 || failWritesFrom < 0)
        return usage();

    Simulation sim;
    sim.device.failWritesFrom(unsigned(failWritesFrom));
    if (!flashIn.empty()) {
        std::ifstream in(flashIn, std::ios::binary);
        const std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(in)),
                                              std::istreambuf_iterator<char>());
        sim.device.setFlash(image);
    }

    UMockdevTestbed* testbed = umockdev_testbed_new();
    UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(handleIoctl), &sim);
    g_signal_connect(handler, "handle-read", G_CALLBACK(handleRead), &sim);
    g_signal_connect(handler, "client-connected", G_CALLBACK(clientConnected), &sim);
    g_signal_connect(handler, "client-vanished", G_CALLBACK(clientVanished), &sim);

    Plug plug{testbed, handler, bus, address, vendorId, productId, product, nodeMode, hidraw};
    if (withDevice) {
        if (appearAfterMs <= 0) {
            if (!plugDevice(plug))
                return 1;
        } else {
            // The device arrives while the command runs, as a plug-in does.
            g_timeout_add(
                guint(appearAfterMs),
                [](gpointer user) -> gboolean {
                    plugDeviceIn(*static_cast<Plug*>(user));
                    return G_SOURCE_REMOVE;
                },
                &plug);
        }
    }
    // A pulled cable and a plug-in again, when the caller says so.
    g_unix_signal_add(
        SIGUSR1,
        [](gpointer user) -> gboolean {
            Plug& p = *static_cast<Plug*>(user);
            gchar* root = umockdev_testbed_get_root_dir(p.testbed);
            const bool plugged =
                g_file_test((std::string(root) + usbSyspath(p)).c_str(), G_FILE_TEST_IS_DIR);
            g_free(root);
            if (plugged)
                unplugDevice(p);
            else
                plugDeviceIn(p);
            return G_SOURCE_CONTINUE;
        },
        &plug);

    // The command and everything it starts see the testbed through the
    // preload library; sanitizer runtimes are told not to insist on coming
    // first in the library list.
    gchar** environment = g_get_environ();
    const gchar* preload = g_environ_getenv(environment, "LD_PRELOAD");
    gchar* newPreload = preload && *preload
                            ? g_strdup_printf("libumockdev-preload.so.0:%s", preload)
                            : g_strdup("libumockdev-preload.so.0");
    environment = g_environ_setenv(environment, "LD_PRELOAD", newPreload, TRUE);
    const gchar* asan = g_environ_getenv(environment, "ASAN_OPTIONS");
    gchar* newAsan = asan && *asan ? g_strdup_printf("%s:verify_asan_link_order=0", asan)
                                   : g_strdup("verify_asan_link_order=0");
    environment = g_environ_setenv(environment, "ASAN_OPTIONS", newAsan, TRUE);

    GPid pid = 0;
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv + i, environment,
                       GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                   G_SPAWN_CHILD_INHERITS_STDIN),
                       nullptr, nullptr, &pid, &error)) {
        std::fprintf(stderr, "vornix-simdfu: %s\n", error->message);
        return 1;
    }
    ChildWait wait{g_main_loop_new(nullptr, FALSE), 0};
    g_child_watch_add(
        pid,
        [](GPid, gint status, gpointer user) {
            auto* w = static_cast<ChildWait*>(user);
            w->status = status;
            g_main_loop_quit(w->loop);
        },
        &wait);
    g_main_loop_run(wait.loop);
    g_spawn_close_pid(pid);

    {
        std::lock_guard lock(sim.mutex);
        if (!flashOut.empty()) {
            std::ofstream out(flashOut, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(sim.device.flash().data()),
                      std::streamsize(sim.device.flash().size()));
        }
        if (!eventsOut.empty()) {
            std::ofstream out(eventsOut, std::ios::trunc);
            for (const std::string& e : sim.device.events())
                out << e << '\n';
        }
        for (UMockdevIoctlData* urb : sim.completed)
            umockdev_ioctl_data_unref(urb);
        sim.completed.clear();
    }

    g_main_loop_unref(wait.loop);
    g_strfreev(environment);
    g_free(newPreload);
    g_free(newAsan);
    g_object_unref(handler);
    g_object_unref(testbed);

    if (WIFEXITED(wait.status))
        return WEXITSTATUS(wait.status);
    return 128 + (WIFSIGNALED(wait.status) ? WTERMSIG(wait.status) : 0);
}
