// The updater's window, built as vornix-updater builds it (the application
// delegate makes the controller, which starts the real device detection, the
// catalogue and the flashers), driven the way a person would: once a device
// is connected and UPDATE is offered, UPDATE is pressed; when the flash has
// its outcome the window is saved as a PNG.
//
//   usbvm_updater_window OUTDIR
//
// Writes OUTDIR/connected.png (the window with the device connected) and
// OUTDIR/outcome.png, and prints the progress line the flash ended with.
// Exit status 0 only when the window said "Firmware update completed"; 1 when
// it ended otherwise, an alert was shown during the flash, or the time ran out.
//
// For the usbvm guest, with the real hidapi, udev detection and programmer
// tools: the device is the gadget a guest script plugs in. Alerts are printed
// on stderr instead of shown in a modal box, so nothing waits for a click.

#include "app/AppDelegate.h"
#include "app/AppTranslations.h"
#include "app/MainWindowController.h"
#include "usb/VXDeviceDetect.h"
#include "core/AlertPresenter.h"
#include "ui/VXButtonHover.h"
#include "ui/VXWindow.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTimer>

#include <cstdio>

namespace {

// Prints each alert and remembers whether one came.
class PrintingAlertPresenter : public AlertPresenter {
public:
    void showAlert(const AlertMessage& message) override {
        std::fprintf(stderr, "alert: %s | %s\n", qUtf8Printable(message.text),
                     qUtf8Printable(message.informativeText));
        ++count;
    }
    int count = 0;
};

enum class Stage { WaitingForDevice, Flashing, Done };

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vornix-updater"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vornix Firmware Updater"));
    QApplication::setQuitOnLastWindowClosed(false);
    AppTranslations::install(&app);
    if (argc != 2) {
        std::fprintf(stderr, "usage: usbvm_updater_window OUTDIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());

    PrintingAlertPresenter alerts;
    AlertPresenter::install(&alerts);
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    MainWindowController& controller = *delegate.mwc();

    const auto save = [&](const char* name) {
        const QString file = out.filePath(QLatin1String(name));
        const bool saved = controller.window()->grab().save(file);
        std::fprintf(stderr, "%s %s\n", saved ? "saved" : "FAILED to save", qPrintable(file));
        return saved;
    };
    const auto progress = [&] { return controller.progressText()->text(); };
    const QString completed =
        QCoreApplication::translate("MainWindowController", "Firmware update completed");

    Stage stage = Stage::WaitingForDevice;
    int alertsBeforeFlash = 0;
    bool sawFlashRunning = false;
    int status = 1;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        switch (stage) {
        case Stage::WaitingForDevice:
            // The device is the record and UPDATE is offered for its firmware.
            if (!controller.detector()->pluggedDevice() || !controller.updateBtn()->isEnabled())
                return;
            std::fprintf(stderr, "connected: %s\n", qUtf8Printable(progress()));
            save("connected.png");
            alertsBeforeFlash = alerts.count;
            stage = Stage::Flashing;
            controller.updateBtn()->click();
            return;
        case Stage::Flashing:
            if (controller.flashInProgress()) {
                sawFlashRunning = true;
                return;
            }
            // UPDATE starts the run at once; it has ended when it no longer
            // holds the window.
            if (!sawFlashRunning && progress() != completed)
                return;
            stage = Stage::Done;
            poll.stop();
            // Let the window paint its outcome before grabbing it.
            QTimer::singleShot(200, &app, [&] {
                std::printf("outcome: %s\n", qUtf8Printable(progress()));
                std::fflush(stdout);
                const bool saved = save("outcome.png");
                const bool quiet = alerts.count == alertsBeforeFlash;
                status = saved && quiet && progress() == completed ? 0 : 1;
                QCoreApplication::exit(0);
            });
            return;
        case Stage::Done:
            return;
        }
    });
    poll.start();
    // Whatever happens, the driver ends.
    QTimer::singleShot(90000, &app, [&] {
        std::fprintf(stderr, "gave up %s; progress: %s\n",
                     stage == Stage::WaitingForDevice ? "waiting for the device"
                                                      : "waiting for the flash's outcome",
                     qUtf8Printable(progress()));
        save("outcome.png");
        QCoreApplication::exit(1);
    });
    QApplication::exec();
    AlertPresenter::install(nullptr);
    return status;
}
