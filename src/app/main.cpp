// vornix-updater: the desktop application. Everything lives in the layer
// libraries (ARCHITECTURE.md); this only starts Qt, makes sure it is the
// user's one updater, installs the message-box alerts and hands over to the
// application delegate.

#include "app/AppDelegate.h"
#include "app/AppTranslations.h"
#include "app/MainWindowController.h"
#include "app/MessageBoxAlertPresenter.h"
#include "app/SingleInstance.h"
#include "app/UpdaterCommandLine.h"
#include "core/Logging.h"
#include "core/SystemLog.h"
#include "core/TerminationSignals.h"
#include "core/UserRuntimeDirectory.h"
#include "firmware/PayloadFile.h"
#include "ui/VXWindow.h"

#include <QApplication>

#include <cstdio>
#include <optional>

int main(int argc, char** argv) {
    // --help, --version, an unknown option and a missing display are
    // answered before Qt starts: without a display Qt would abort.
    if (const std::optional<int> status =
            UpdaterCommandLine::answerBeforeQt(argc, argv, VORNIX_VERSION))
        return *status;

    QApplication app(argc, argv);
    if (const std::optional<int> status =
            UpdaterCommandLine::refuseLeftOver(QCoreApplication::arguments()))
        return *status;
    QApplication::setApplicationName(QStringLiteral("vornix-updater"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vornix Firmware Updater"));
    QApplication::setApplicationVersion(QStringLiteral(VORNIX_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("com.vornix.Updater"));
    // Quitting goes through the delegate's rule only, never because the
    // last window happened to close.
    QApplication::setQuitOnLastWindowClosed(false);
    // Ctrl+C at the terminal the updater was started from, SIGTERM and
    // SIGHUP never end it where it stands: from here on they wait for the
    // event loop, where the delegate's quit rule decides (a flash is never
    // ended halfway).
    TerminationSignals stopSignals;
    if (!stopSignals.isActive())
        VX_LOG_ERROR(
            vornixApp,
            QStringLiteral("Signals end the updater at once: %1").arg(stopSignals.error()));
    vornix::logging::installMessageHandler();
    // The session's language; the English texts where it has no translation.
    AppTranslations::install(&app);

    // One updater per user session: a later start hands over to the running
    // one, which brings its window forward, and ends here before it builds
    // a window of its own.
    QString noDirectory;
    SingleInstance instance(UserRuntimeDirectory::path(&noDirectory));
    switch (instance.claim(qEnvironmentVariable("XDG_ACTIVATION_TOKEN"))) {
    case SingleInstance::Outcome::First:
        break;
    case SingleInstance::Outcome::HandedOver:
        return 0;
    case SingleInstance::Outcome::NoAnswer:
        std::fprintf(stderr,
                     "vornix-updater: an updater is already running (process %lld) but did not "
                     "answer: %s\nIf none is running, remove %s\n",
                     static_cast<long long>(instance.runningProcessId()),
                     qPrintable(instance.errorString()), qPrintable(instance.lockFilePath()));
        return 1;
    case SingleInstance::Outcome::Unguarded:
        VX_LOG_ERROR(vornixApp,
                     QStringLiteral("Running without the instance lock: %1")
                         .arg(noDirectory.isEmpty() ? instance.errorString() : noDirectory));
        break;
    }

    // Payload files left by updaters or tools that did not end normally. The
    // run directory of this process is removed when `app` is destroyed.
    PayloadFile::removeStaleRuns();

    MessageBoxAlertPresenter alerts;
    AlertPresenter::install(&alerts);

    int status = 0;
    {
        AppDelegate delegate;
        QObject::connect(&instance, &SingleInstance::raiseRequested, &delegate,
                         &AppDelegate::bringWindowForward);
        QObject::connect(&stopSignals, &TerminationSignals::received, &delegate,
                         &AppDelegate::signalReceived);
        delegate.applicationDidFinishLaunching();
        alerts.setWindow(delegate.mwc()->window());
        status = QApplication::exec();
    }
    AlertPresenter::install(nullptr);
    return status;
}
