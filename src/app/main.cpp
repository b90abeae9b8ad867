// vornix-updater: the desktop application. Everything lives in the vornix
// library; this only starts Qt, installs the message-box alerts and hands over
// to the application delegate.

#include "app/AppDelegate.h"
#include "app/MessageBoxAlertPresenter.h"
#include "firmware/PayloadFile.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    // Answered before Qt starts, so it works without a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("vornix-updater %s\n", VORNIX_VERSION);
            return 0;
        }
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vornix-updater"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vornix Firmware Updater"));
    QApplication::setApplicationVersion(QStringLiteral(VORNIX_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("com.vornix.Updater"));
    // Quitting goes through the delegate's rule only, never because the
    // last window happened to close.
    QApplication::setQuitOnLastWindowClosed(false);

    // Payload files left by updaters or tools that did not end normally. The
    // run directory of this process is removed when `app` is destroyed.
    PayloadFile::removeStaleRuns();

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
