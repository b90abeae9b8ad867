// vornix-updater: the desktop application. Everything lives in the vornix
// library; this only starts Qt, installs the message-box alerts and hands over
// to the application delegate.

#include "app/AppDelegate.h"
#include "app/MessageBoxAlertPresenter.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vornix-updater"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vornix Firmware Updater"));
    QApplication::setApplicationVersion(QStringLiteral(VORNIX_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("vornix-updater"));
    // Quitting goes through the delegate's rule only, never because the
    // last window happened to close.
    QApplication::setQuitOnLastWindowClosed(false);

    MessageBoxAlertPresenter alerts;
    AlertPresenter::install(&alerts);

    int status = 0;
    {
        AppDelegate delegate;
        delegate.applicationDidFinishLaunching();
        status = QApplication::exec();
    }
    AlertPresenter::install(nullptr);
    return status;
}
