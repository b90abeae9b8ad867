#include "usb/UsbPortPath.h"

#include <QRegularExpression>

#include <libudev.h>

namespace vornix::usb {

UsbPortPath::Lookup UsbPortPath::of(udev_device* usbDevice, const QString& what) {
    const QString name = QString::fromUtf8(udev_device_get_sysname(usbDevice));
    if (!isPortPath(name))
        return {QString(),
                QStringLiteral("%1 is on no USB port (its kernel name is \"%2\")").arg(what, name)};
    return {name, QString()};
}

bool UsbPortPath::isPortPath(const QString& name) {
    // Anchored at both ends: "$" alone would let a final line break through.
    static const QRegularExpression form(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+-[0-9]+(\\.[0-9]+)*")));
    return form.match(name).hasMatch();
}

} // namespace vornix::usb
