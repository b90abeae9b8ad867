#include "usb/CompatibleDeviceWatcher.h"

#include "core/Logging.h"
#include "usb/UdevDevices.h"
#include "usb/UsbDeviceMatch.h"

#include <QSocketNotifier>

#include <libudev.h>

#include <algorithm>
#include <cstring>

using vornix::usb::UdevRef;

namespace {

constexpr char kUsb[] = "usb";
constexpr char kUsbDevice[] = "usb_device";
constexpr char kHidraw[] = "hidraw";

QString text(const char* value) {
    return value ? QString::fromUtf8(value) : QString();
}

bool isSubsystem(udev_device* device, const char* subsystem) {
    const char* own = udev_device_get_subsystem(device);
    return own && std::strcmp(own, subsystem) == 0;
}

QString describe(const PluggedDevice& device) {
    return QStringLiteral("%1 at %2 (bus %3 address %4%5)")
        .arg(device.record.deviceName, device.portPath)
        .arg(device.record.busNumber)
        .arg(device.record.devAddress)
        .arg(device.hidrawNode.isEmpty() ? QString() : QStringLiteral(", ") + device.hidrawNode);
}

} // namespace

CompatibleDeviceWatcher::CompatibleDeviceWatcher(const QList<DeviceRecord>& table, QObject* parent)
    : QObject(parent), table_(table) {}

CompatibleDeviceWatcher::~CompatibleDeviceWatcher() = default;

bool CompatibleDeviceWatcher::start() {
    if (started_)
        return watching_;
    started_ = true;
    udev_.reset(udev_new());
    if (!udev_) {
        qCWarning(vornixUsb) << "Cannot watch the USB bus: no udev context";
        return false;
    }
    // The monitor listens before the enumeration, so a device plugged in
    // between the two is not lost; one seen by both is taken once.
    UdevRef<udev_monitor> monitor(udev_monitor_new_from_netlink(udev_.get(), "udev"));
    if (!monitor ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), kUsb, kUsbDevice) < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), kHidraw, nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor.get()) < 0) {
        qCWarning(vornixUsb) << "Cannot watch the USB bus: the udev monitor does not start";
        return false;
    }
    monitor_ = std::move(monitor);
    notifier_ = std::make_unique<QSocketNotifier>(udev_monitor_get_fd(monitor_.get()),
                                                  QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this,
            &CompatibleDeviceWatcher::onMonitorReadable);
    watching_ = true;
    // The usb_devices first, so each hidraw node finds its device known.
    enumerate(kUsb);
    enumerate(kHidraw);
    return true;
}

QList<PluggedDevice> CompatibleDeviceWatcher::devices() const {
    std::vector<const Tracked*> published;
    for (const Tracked& tracked : tracked_)
        if (tracked.published)
            published.push_back(&tracked);
    std::sort(published.begin(), published.end(),
              [](const Tracked* a, const Tracked* b) { return a->publishedAs < b->publishedAs; });
    QList<PluggedDevice> result;
    for (const Tracked* tracked : published)
        result.append(tracked->device);
    return result;
}

void CompatibleDeviceWatcher::enumerate(const char* subsystem) {
    vornix::usb::forEachDevice(udev_.get(), subsystem, [this](udev_device* device) {
        if (vornix::usb::isUsbDevice(device))
            usbDeviceAdded(device);
        else if (isSubsystem(device, kHidraw))
            hidrawAdded(device);
        return false;
    });
}

void CompatibleDeviceWatcher::onMonitorReadable() {
    while (const UdevRef<udev_device> received{udev_monitor_receive_device(monitor_.get())}) {
        udev_device* device = received.get();
        const char* action = udev_device_get_action(device);
        if (!action)
            continue;
        const bool added = std::strcmp(action, "add") == 0;
        const bool removed = std::strcmp(action, "remove") == 0;
        // By the time a removal is read the device's attributes are gone:
        // it is known by its sysfs path alone.
        const QString sysPath = text(udev_device_get_syspath(device));
        if (vornix::usb::isUsbDevice(device)) {
            if (added)
                usbDeviceAdded(device);
            else if (removed)
                usbDeviceRemoved(sysPath);
        } else if (isSubsystem(device, kHidraw)) {
            if (added)
                hidrawAdded(device);
            else if (removed)
                hidrawRemoved(sysPath);
        }
    }
}

CompatibleDeviceWatcher::Tracked* CompatibleDeviceWatcher::find(const QString& sysPath) {
    const auto found = std::find_if(tracked_.begin(), tracked_.end(),
                                    [&](const Tracked& t) { return t.device.sysPath == sysPath; });
    return found == tracked_.end() ? nullptr : &*found;
}

void CompatibleDeviceWatcher::usbDeviceAdded(udev_device* device) {
    const QString sysPath = text(udev_device_get_syspath(device));
    if (sysPath.isEmpty())
        return;
    const int index = vornix::usb::matchingTableEntry(table_, device);
    if (index < 0)
        return;
    PluggedDevice plugged{.record = vornix::usb::pluggedRecord(table_.at(index), device),
                          .sysPath = sysPath,
                          .portPath = text(udev_device_get_sysname(device)),
                          .hidrawNode = {},
                          .serialNumber = text(udev_device_get_sysattr_value(device, "serial"))};
    if (Tracked* known = find(sysPath)) {
        PluggedDevice seen = known->device;
        seen.hidrawNode.clear();
        // Seen by both the enumeration and the monitor: taken once.
        if (seen == plugged)
            return;
        // Another device in the same place: the removal of the one before
        // was missed, so it leaves now.
        usbDeviceRemoved(sysPath);
    }
    const bool needsHidraw = plugged.record.protocol == DeviceRecord::Protocol::Hid;
    tracked_.push_back(Tracked{.device = plugged, .hidrawSysPath = {}});
    if (!needsHidraw)
        publish(sysPath);
}

void CompatibleDeviceWatcher::usbDeviceRemoved(const QString& sysPath) {
    const auto found = std::find_if(tracked_.begin(), tracked_.end(),
                                    [&](const Tracked& t) { return t.device.sysPath == sysPath; });
    if (found == tracked_.end())
        return;
    const Tracked gone = *found;
    tracked_.erase(found);
    if (gone.published)
        withdraw(gone);
}

void CompatibleDeviceWatcher::hidrawAdded(udev_device* hidraw) {
    // Owned by `hidraw`: no reference of its own to give back.
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(hidraw, kUsb, kUsbDevice);
    const char* node = udev_device_get_devnode(hidraw);
    if (!usb || !node)
        return;
    const QString usbPath = text(udev_device_get_syspath(usb));
    // The usb_device's own event normally comes first; when it has not been
    // seen yet, the device is taken up from here.
    if (!find(usbPath))
        usbDeviceAdded(usb);
    Tracked* tracked = find(usbPath);
    if (!tracked || tracked->published ||
        tracked->device.record.protocol != DeviceRecord::Protocol::Hid)
        return;
    // The first node of the device is the one it is flashed through.
    tracked->device.hidrawNode = QString::fromUtf8(node);
    tracked->hidrawSysPath = text(udev_device_get_syspath(hidraw));
    publish(usbPath);
}

void CompatibleDeviceWatcher::hidrawRemoved(const QString& sysPath) {
    const auto found = std::find_if(tracked_.begin(), tracked_.end(), [&](const Tracked& t) {
        return t.published && !t.hidrawSysPath.isEmpty() && t.hidrawSysPath == sysPath;
    });
    if (found == tracked_.end())
        return;
    // Without its node the device cannot be reached: it leaves, and comes
    // back as a new arrival if a node appears again.
    const Tracked gone = *found;
    found->published = false;
    found->device.hidrawNode.clear();
    found->hidrawSysPath.clear();
    withdraw(gone);
}

void CompatibleDeviceWatcher::publish(const QString& sysPath) {
    Tracked* tracked = find(sysPath);
    if (!tracked)
        return;
    tracked->published = true;
    tracked->publishedAs = ++arrivals_;
    // A copy: an observer may change the watcher's list.
    const PluggedDevice arrived = tracked->device;
    qCDebug(vornixUsb).noquote() << "Compatible device arrived:" << describe(arrived);
    emit deviceArrived(arrived);
}

void CompatibleDeviceWatcher::withdraw(const Tracked& tracked) {
    qCDebug(vornixUsb).noquote() << "Compatible device left:" << describe(tracked.device);
    emit deviceLeft(tracked.device);
}
