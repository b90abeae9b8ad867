#include "app/DesktopUrlOpener.h"

#include <QDesktopServices>

bool DesktopUrlOpener::openUrl(const QUrl& url) {
    // On Linux this starts a detached helper process or makes a D-Bus call,
    // both of which may be done from a worker thread.
    return QDesktopServices::openUrl(url);
}
