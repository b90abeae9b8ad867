// Before any Qt header: GLib names a struct member "signals", which Qt defines
// as a keyword macro.
#include <umockdev.h>

#include "MockUsbBus.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <vector>

namespace {
// Turns a sysfs id into lowercase hex without leading zeros, the form the PRODUCT property uses:
// "04d8" becomes "4d8". Text that does not parse as hex gives "0", because toUInt returns 0 when
// it fails.
QByteArray hexWithoutLeadingZeros(const QString& id) {
    return QByteArray::number(id.toUInt(nullptr, 16), 16);
}
} // namespace

// The constructor creates the testbed, which lives until the destructor drops its reference. Mode
// 0755 lets other users enter the root directory and read it.
MockUsbBus::MockUsbBus() : testbed_(umockdev_testbed_new()) {
    // umockdev makes the testbed private to its creator.
    ::chmod(QFile::encodeName(rootDir()).constData(), 0755);
}

// Asks umockdev for the root directory on every call, copies it, and then frees the GLib string it
// was given.
QString MockUsbBus::rootDir() const {
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    const QString result = QString::fromUtf8(root);
    g_free(root);
    return result;
}

// Creates an empty regular file at the device path inside the testbed root, along with any missing
// parent directories, and then gives it the requested mode.
void MockUsbBus::createNode(const QByteArray& devname, unsigned mode) {
    const QString path = rootDir() + QString::fromUtf8(devname);
    QDir().mkpath(QFileInfo(path).path());
    QFile node(path);
    node.open(QIODevice::WriteOnly);
    node.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
    // umockdev answers every open of an emulated node through this socket,
    // made for its creator alone: without it another user's open of a node
    // its mode allows would fail.
    ::chmod(QFile::encodeName(rootDir() + QStringLiteral("/ioctl/_default")).constData(), 0777);
}

// Adds a chain of three devices below the USB device: a USB interface with interface class 03,
// then a hid device, then a hidraw device. The hid device's number is index + 1, padded to four
// digits. The hidraw DEVNAME uses nodeIndex when one is given and index otherwise. For example,
// index 0 below ".../1-1" gives "1-1:1.0", then a hid name ending in "0001", then "hidraw0" with
// node /dev/hidraw0. Returns the hidraw syspath.
QString MockUsbBus::addHidraw(const QString& usbSyspath, int index, unsigned nodeMode,
                              std::optional<int> nodeIndex) {
    const QByteArray usb = usbSyspath.toUtf8();
    const QByteArray number = QByteArray::number(index);
    // Takes the last component of the USB syspath, so ".../usb1/1-1" gives "1-1" as the start of
    // the interface name.
    const QByteArray interfaceName = usb.mid(usb.lastIndexOf('/') + 1) + ":1." + number;
    gchar* interface = umockdev_testbed_add_device(testbed_, "usb", interfaceName.constData(),
                                                   usb.constData(), "bInterfaceClass", "03",
                                                   nullptr, "DEVTYPE", "usb_interface", nullptr);
    const QByteArray hidName =
        "0003:0000:0000." + QByteArray::number(index + 1).rightJustified(4, '0');
    gchar* hid = umockdev_testbed_add_device(testbed_, "hid", hidName.constData(), interface,
                                             nullptr, nullptr);
    const QByteArray devname = "/dev/hidraw" + QByteArray::number(nodeIndex.value_or(index));
    const QByteArray rawName = "hidraw" + number;
    gchar* raw = umockdev_testbed_add_device(testbed_, "hidraw", rawName.constData(), hid, nullptr,
                                             "DEVNAME", devname.constData(), nullptr);
    createNode(devname, nodeMode);
    // The hidraw path is copied before the three GLib strings are freed. Each string was still
    // needed by the call that followed it.
    const QString result = QString::fromUtf8(raw);
    g_free(raw);
    g_free(hid);
    g_free(interface);
    return result;
}

bool MockUsbBus::inMockEnvironment() {
    // What umockdev-wrapper puts in front of libc; the testbed's own
    // UMOCKDEV_DIR appears only once a bus exists.
    return qgetenv("LD_PRELOAD").contains("libumockdev-preload");
}

MockUsbBus::~MockUsbBus() {
    // Dropping the only reference this object took releases the testbed.
    g_object_unref(testbed_);
}

// Adds the root hub "usb<bus>" only on the first call for a bus and records that in hubs_. The
// first call returns the path umockdev reports, and later calls return "/sys/devices/usb<bus>"
// built from the name.
QString MockUsbBus::rootHub(int bus) {
    const QByteArray name = "usb" + QByteArray::number(bus);
    const QByteArray path = "/sys/devices/" + name;
    if (hubs_.contains(bus))
        return QString::fromUtf8(path);
    hubs_.insert(bus);
    // A root hub of its own vendor, so a lookup that strays to the parent
    // finds values that cannot pass for the device's.
    const QByteArray busText = QByteArray::number(bus);
    // The BUSNUM property is padded to three digits ("003" for bus 3), while the busnum attribute
    // keeps the plain number.
    const QByteArray busPadded = busText.rightJustified(3, '0');
    gchar* added = umockdev_testbed_add_device(
        testbed_, "usb", name.constData(), nullptr, "idVendor", "1d6b", "idProduct", "0002",
        "product", "xHCI Host Controller", "busnum", busText.constData(), "devnum", "1", nullptr,
        "DEVTYPE", "usb_device", "PRODUCT", "1d6b/2/606", "BUSNUM", busPadded.constData(), "DEVNUM",
        "001", nullptr);
    const QString result = QString::fromUtf8(added);
    g_free(added);
    return result;
}

// Adds the hub at <bus>-<port> below the root hub only once per path; rootHub is called first, so
// the root hub always exists. The hub's device number is 100 + port: bus 3, port 2 gives "3-2"
// with devnum "102" and DEVNUM "102".
QString MockUsbBus::externalHub(int bus, int port) {
    const QByteArray name = QByteArray::number(bus) + "-" + QByteArray::number(port);
    const QString path = rootHub(bus) + QLatin1Char('/') + QString::fromUtf8(name);
    if (externalHubs_.contains(path))
        return path;
    externalHubs_.insert(path);
    const QByteArray parent = rootHub(bus).toUtf8();
    const QByteArray busText = QByteArray::number(bus);
    const QByteArray address = QByteArray::number(100 + port);
    gchar* added = umockdev_testbed_add_device(
        testbed_, "usb", name.constData(), parent.constData(), "idVendor", "05e3", "idProduct",
        "0608", "product", "USB2.0 Hub", "busnum", busText.constData(), "devnum",
        address.constData(), nullptr, "DEVTYPE", "usb_device", "PRODUCT", "5e3/608/6060", "BUSNUM",
        busText.rightJustified(3, '0').constData(), "DEVNUM",
        address.rightJustified(3, '0').constData(), nullptr);
    const QString result = QString::fromUtf8(added);
    g_free(added);
    return result;
}

// Builds the sysfs name "<bus>-<port>" or "<bus>-<port>.<hubPort>" and the attribute and property
// lists. An optional value that is absent is left out of the lists entirely rather than written as
// empty text. Example: bus 3, port 2, address 9 gives "3-2" with BUSNUM "003", DEVNUM "009" and
// PRODUCT "4d8/23f9/100".
QString MockUsbBus::plug(const MockUsbDevice& device) {
    const QString hub = device.hubPort ? externalHub(device.bus, device.port) : rootHub(device.bus);
    QByteArray name = QByteArray::number(device.bus) + "-" + QByteArray::number(device.port);
    if (device.hubPort)
        name += "." + QByteArray::number(*device.hubPort);
    const QByteArray vendor = device.vendorId.toLatin1();
    const QByteArray product = device.productId.toLatin1();
    const QByteArray productName = device.name.value_or(QString()).toUtf8();
    const QByteArray busText = QByteArray::number(device.bus);
    const QByteArray address = device.address ? QByteArray::number(*device.address) : QByteArray();
    const QByteArray productProperty = hexWithoutLeadingZeros(device.vendorId) + "/" +
                                       hexWithoutLeadingZeros(device.productId) + "/100";
    const QByteArray busPadded = busText.rightJustified(3, '0');
    const QByteArray addressPadded = address.rightJustified(3, '0');

    // These vectors hold pointers into the QByteArrays declared above, which stay alive until
    // umockdev_testbed_add_devicev has returned. Each list must end with a nullptr.
    std::vector<const gchar*> attributes = {"idVendor",  vendor.constData(),
                                            "idProduct", product.constData(),
                                            "busnum",    busText.constData()};
    if (device.name) {
        attributes.push_back("product");
        attributes.push_back(productName.constData());
    }
    if (device.address) {
        attributes.push_back("devnum");
        attributes.push_back(address.constData());
    }
    // Declared outside the if so that its buffer still exists when umockdev reads the attribute
    // list.
    const QByteArray serial = device.serial.value_or(QString()).toUtf8();
    if (device.serial) {
        attributes.push_back("serial");
        attributes.push_back(serial.constData());
    }
    attributes.push_back(nullptr);
    std::vector<const gchar*> properties = {"DEVTYPE", "usb_device",
                                            "PRODUCT", productProperty.constData(),
                                            "BUSNUM",  busPadded.constData()};
    if (device.address) {
        properties.push_back("DEVNUM");
        properties.push_back(addressPadded.constData());
    }
    // With no address, addressPadded is "000". The path is used only when nodeMode is set.
    const QByteArray devname = "/dev/bus/usb/" + busPadded + "/" + addressPadded;
    if (device.nodeMode) {
        properties.push_back("DEVNAME");
        properties.push_back(devname.constData());
    }
    properties.push_back(nullptr);

    const QByteArray parent = hub.toUtf8();
    gchar* added = umockdev_testbed_add_devicev(
        testbed_, "usb", name.constData(), parent.constData(),
        const_cast<gchar**>(attributes.data()), const_cast<gchar**>(properties.data()));
    // The node file is made only for a device given a mode; without one, the device has no DEVNAME
    // and no node file.
    if (device.nodeMode)
        createNode(devname, *device.nodeMode);
    const QString result = QString::fromUtf8(added);
    g_free(added);
    return result;
}

void MockUsbBus::unplug(const QString& syspath) {
    const QByteArray path = syspath.toUtf8();
    // The "remove" uevent goes out before the device is deleted from the testbed.
    umockdev_testbed_uevent(testbed_, path.constData(), "remove");
    umockdev_testbed_remove_device(testbed_, path.constData());
}

void MockUsbBus::removeUnannounced(const QString& syspath) {
    umockdev_testbed_remove_device(testbed_, syspath.toUtf8().constData());
}
