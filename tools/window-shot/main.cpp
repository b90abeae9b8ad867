// vornix-window-shot: puts the updater's window in a chosen state and saves a
// screenshot of it, for the documentation and for checking the design on
// ordinary and high-density screens. Run it under a display server, e.g.
//   xvfb-run -s "-screen 0 1280x900x24" vornix-window-shot firmware docs/window.png
//   QT_SCALE_FACTOR=2 xvfb-run ... vornix-window-shot releases out.png
// States: help, firmware, releases (the pointer over the second SELECT).

#include "app/MainWindowController.h"
#include "ui/VXButtonHover.h"
#include "ui/VXTableView.h"
#include "ui/VXWindow.h"

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>

#include <cstdio>

// Builds the updater's main window through its controller, fills it with fixed text for the state
// named in the first argument, then screenshots it. Plain QObjects stand in for the detector and
// downloader, carrying the properties the window reads. Every state other than help, including an
// unknown name, gets the connected-device layout, and releases adds the release table on top of
// it. Two timers run once the event loop starts: one places the pointer, the other grabs the
// screen and ends the loop with the save result as exit code.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // QApplication is built before this check, so Qt removes its own options such as -platform
    // from argv first and argc counts only the arguments that remain.
    if (argc != 3) {
        std::fprintf(stderr, "usage: vornix-window-shot help|firmware|releases OUT.png\n");
        return 2;
    }
    const QString state = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);

    // Stand-ins that publish what the window reads from the workers.
    QObject detector;
    QObject downloader;
    downloader.setProperty("lastDownloadedFwInfo",
                           QVariantMap{{QStringLiteral("ProductName"), QStringLiteral("Vornix K2")},
                                       {QStringLiteral("Version"), QStringLiteral("2.4.1")},
                                       {QStringLiteral("Date"), QStringLiteral("14/3/2026")}});

    MainWindowController controller;
    controller.setDevd(&detector);
    controller.setFwDownloader(&downloader);
    controller.showWindow();
    VXWindow* window = controller.window();
    window->move(40, 40);

    if (state == QLatin1String("help")) {
        controller.mainTextView()->setHtml(QStringLiteral(
            "<p><b>Connect your Vornix device</b></p><p>Plug the device into a USB port. The "
            "updater recognises it and loads the firmware that came with this version.</p>"
            "<p>Press <b>UPDATE</b> to write it, or <b>CHECK LATEST FIRMWARE</b> to pick a "
            "release from the Vornix server.</p>"));
        controller.DeviceStateText()->setText(QStringLiteral("No device connected"));
    } else {
        detector.setProperty("currentPluggedDevInfo",
                             QVariantMap{{QStringLiteral("Device Name"), QStringLiteral("K2")}});
        controller.DeviceStateText()->setText(QStringLiteral("Connected"));
        controller.progressText()->setText(QStringLiteral("Press UPDATE to start"));
        controller.checkLastFwBtn()->setEnabled(true);
        controller.updateBtn()->setEnabled(true);
        controller.showFirmwareInfo();
    }
    // This is not an else branch: releases keeps the connected setup made above and only switches
    // the view to the table and disables both buttons.
    if (state == QLatin1String("releases")) {
        controller.setFwList(
            {QStringList{"K2", "2.4.1", "14/3/2026"}, QStringList{"K2", "2.3.0", "2/11/2025"},
             QStringList{"K2", "2.1.7", "19/6/2025"}, QStringList{"K2", "1.9.2", "8/1/2025"}});
        controller.fwTableView()->reloadData();
        controller.fwTableView()->resetCellsBlack();
        controller.showTableView();
        controller.progressText()->setText(QStringLiteral("Pick a release to download"));
        controller.updateBtn()->setEnabled(false);
        controller.checkLastFwBtn()->setEnabled(false);
    }

    // The pointer moves after 400 ms, once the window has been shown and laid out, so the cell
    // frame is measured on the final geometry and the hover is painted before the 900 ms grab.
    QTimer::singleShot(400, &app, [&] {
        if (state == QLatin1String("releases")) {
            // Hover the second release's SELECT title.
            VXTableView* table = controller.fwTableView();
            const QRect frame = table->frameOfCellAtColumn(2, 2);
            QCursor::setPos(table->viewport()->mapToGlobal(frame.center()));
        }
    });
    QTimer::singleShot(900, &app, [&] {
        QScreen* screen = window->screen();
        // The rectangle adds a 12-pixel margin on each side of the window, so an 800x600 window
        // gives an 824x624 image; passing window id 0 reads those pixels from the whole screen.
        const QPixmap shot = screen->grabWindow(0, window->x() - 12, window->y() - 12,
                                                window->width() + 24, window->height() + 24);
        const bool saved = shot.save(output);
        std::fprintf(stderr, "%s %dx%d -> %s\n", saved ? "saved" : "FAILED", shot.width(),
                     shot.height(), qPrintable(output));
        // exit() makes the exec() call below return this code as the process status.
        app.exit(saved ? 0 : 1);
    });
    return QApplication::exec();
}
