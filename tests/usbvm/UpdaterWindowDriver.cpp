// The updater's window, built as vornix-updater builds it (the application
// delegate makes the controller, which starts the real device detection, the
// catalogue and the flashers), driven the way a person would: once a device
// is connected and UPDATE is offered, UPDATE is pressed; when the flash has
// its outcome the window is saved as a PNG.
//
//   usbvm_updater_window OUTDIR [--refused-at GATE | --update-at GATE]...
//
// Writes OUTDIR/connected.png (the window with the device connected) and
// OUTDIR/outcome.png, and prints the progress line the flash ended with.
// Exit status 0 only when the window said "Firmware update completed"; 1 when
// it ended otherwise, an alert was shown during the flash, or the time ran out.
//
// With options, UPDATE is pressed once per option, in their order, each time
// only once the file GATE exists and names the device the window shows
// ("BUS ADDRESS", decimal): the guest script decides when, and a press never
// lands on a record of the device from before it was plugged in again.
// --refused-at: the press must start nothing and be answered by an alert
// (another process writes the device); it prints "refused: <the alert's
// text>". --update-at: the press must complete the update, as above. The exit
// status is 0 only when every press went as its option says. Each time the
// window offers UPDATE for a device it prints "offered: BUS ADDRESS".
//
// For the usbvm guest, with the real hidapi, udev detection and programmer
// tools: the device is the gadget a guest script plugs in. Alerts are printed
// on stderr instead of shown in a modal box, so nothing waits for a click.

#include "app/AppDelegate.h"
#include "app/AppTranslations.h"
#include "app/MainWindowController.h"
#include "core/AlertPresenter.h"
#include "ui/VXButtonHover.h"
#include "ui/VXWindow.h"
#include "usb/VXDeviceDetect.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTimer>

#include <cstdio>
#include <utility>
#include <vector>

namespace {

// Prints each alert and remembers whether one came.
class PrintingAlertPresenter : public AlertPresenter {
public:
    void showAlert(const AlertMessage& message) override {
        std::fprintf(stderr, "alert: %s | %s\n", qUtf8Printable(message.text),
                     qUtf8Printable(message.informativeText));
        ++count;
        last = message;
    }
    int count = 0;
    AlertMessage last;
};

enum class Stage { WaitingForDevice, Refusing, Flashing, Done };

// One press of UPDATE: when it may come and what it must lead to.
struct Press {
    QString gate;         // empty: as soon as UPDATE is offered
    bool refused = false; // an alert and no flash, rather than a completed update
};

// The gate is open when its file names the plugged device.
bool gateOpen(const QString& gate, const DeviceRecord& device) {
    if (gate.isEmpty())
        return true;
    QFile file(gate);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> words = file.readAll().simplified().split(' ');
    return words.size() == 2 && words[0].toInt() == device.busNumber &&
           words[1].toInt() == device.devAddress;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vornix-updater"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vornix Firmware Updater"));
    QApplication::setQuitOnLastWindowClosed(false);
    AppTranslations::install(&app);
    std::vector<Press> presses;
    for (int i = 2; i + 1 < argc; i += 2) {
        const QByteArray option(argv[i]);
        if (option != "--refused-at" && option != "--update-at")
            break;
        presses.push_back(Press{QString::fromLocal8Bit(argv[i + 1]), option == "--refused-at"});
    }
    if (argc < 2 || argc != 2 + 2 * static_cast<int>(presses.size())) {
        std::fprintf(
            stderr,
            "usage: usbvm_updater_window OUTDIR [--refused-at GATE | --update-at GATE]...\n");
        return 2;
    }
    if (presses.empty())
        presses.push_back(Press{});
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
    std::size_t press = 0;
    int alertsBeforePress = 0;
    bool sawFlashRunning = false;
    std::pair<int, int> offeredFor;
    int status = 1;
    const auto finish = [&](int code) {
        status = code;
        QCoreApplication::exit(0);
    };
    // Whatever happens, the driver ends: each press has its own time.
    QTimer giveUp;
    giveUp.setSingleShot(true);
    giveUp.setInterval(90000);
    QObject::connect(&giveUp, &QTimer::timeout, &app, [&] {
        std::fprintf(stderr, "gave up %s (press %zu); progress: %s\n",
                     stage == Stage::WaitingForDevice ? "waiting for the device"
                     : stage == Stage::Refusing       ? "waiting for the refusal"
                                                      : "waiting for the flash's outcome",
                     press + 1, qUtf8Printable(progress()));
        save("outcome.png");
        finish(1);
    });
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        switch (stage) {
        case Stage::WaitingForDevice: {
            // The device is the record and UPDATE is offered for its firmware.
            const std::optional<DeviceRecord> device = controller.detector()->pluggedDevice();
            if (!device || !controller.updateBtn()->isEnabled())
                return;
            if (offeredFor != std::pair(device->busNumber, device->devAddress)) {
                offeredFor = {device->busNumber, device->devAddress};
                std::printf("offered: %d %d\n", offeredFor.first, offeredFor.second);
                std::fflush(stdout);
            }
            if (!gateOpen(presses[press].gate, *device))
                return;
            std::fprintf(stderr, "connected: %s\n", qUtf8Printable(progress()));
            save("connected.png");
            alertsBeforePress = alerts.count;
            controller.updateBtn()->click();
            if (!presses[press].refused) {
                stage = Stage::Flashing;
                return;
            }
            stage = Stage::Refusing;
            [[fallthrough]];
        }
        case Stage::Refusing:
            // UPDATE starts a flash at once, so one under way now is one the
            // press started.
            if (controller.flashInProgress()) {
                std::fprintf(stderr, "UPDATE started a flash that should have been refused\n");
                poll.stop();
                finish(1);
                return;
            }
            if (alerts.count == alertsBeforePress)
                return;
            std::printf("refused: %s\n", qUtf8Printable(alerts.last.text));
            std::fflush(stdout);
            if (++press == presses.size()) {
                poll.stop();
                finish(0);
                return;
            }
            stage = Stage::WaitingForDevice;
            giveUp.start();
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
            giveUp.stop();
            // Let the window paint its outcome before grabbing it.
            QTimer::singleShot(200, &app, [&] {
                std::printf("outcome: %s\n", qUtf8Printable(progress()));
                std::fflush(stdout);
                const bool saved = save("outcome.png");
                const bool quiet = alerts.count == alertsBeforePress;
                // The update ends the presses: one listed after it is never made.
                const bool last = press + 1 == presses.size();
                finish(saved && quiet && last && progress() == completed ? 0 : 1);
            });
            return;
        case Stage::Done:
            return;
        }
    });
    poll.start();
    giveUp.start();
    QApplication::exec();
    AlertPresenter::install(nullptr);
    return status;
}
