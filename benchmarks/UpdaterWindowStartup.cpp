// The updater's start-up exactly as vornix-updater runs it (delegate, window
// controller, layout, styles, alerts), ended after the window's first paint
// (--rss: memory when idle).

#include "FirstPaint.h"

#include "app/AppDelegate.h"
#include "app/MainWindowController.h"
#include "app/MessageBoxAlertPresenter.h"
#include "ui/VXWindow.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    firstpaint::Watcher watcher(firstpaint::wantsRss(argc, argv));
    MessageBoxAlertPresenter alerts;
    AlertPresenter::install(&alerts);
    int status = 0;
    {
        AppDelegate delegate;
        delegate.applicationDidFinishLaunching();
        delegate.mwc()->window()->installEventFilter(&watcher);
        status = QApplication::exec();
    }
    AlertPresenter::install(nullptr);
    return status;
}
