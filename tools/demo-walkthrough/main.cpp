// vornix-demo-walkthrough: the updater exactly as vornix-updater starts it,
// with a driver that presses the buttons a person would press and saves a
// screenshot of the window at each phase of the workflow. It runs inside the
// demonstration (scripts/walkthrough.sh starts it through
// scripts/demo-updater.sh under xvfb-run):
//
//   vornix-demo-walkthrough OUTDIR
//
// Phases: 1 start (no device yet; the help text, shown ten seconds after
// start-up, so the device must come later: scripts/walkthrough.sh plugs it
// in after thirteen), 2 connected with the shipped firmware,
// 3 the release table, 4 downloading, 5 downloaded, 6 flashing, 7 completed.
// The window speaks the session's language, as the updater does
// (LANG=de_DE.UTF-8 for the German screenshots). The exit status is 0 when
// every phase was reached and no text of any phase was cut off or elided.

#include "WindowTexts.h"

#include "app/AppDelegate.h"
#include "app/AppTranslations.h"
#include "app/MainWindowController.h"
#include "app/MessageBoxAlertPresenter.h"
#include "ui/VXButtonCell.h"
#include "ui/VXButtonHover.h"
#include "ui/VXProgressIndicator.h"
#include "ui/VXTableView.h"
#include "ui/VXWindow.h"

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QTextEdit>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

struct Phase {
    const char* file;
    std::function<bool(MainWindowController&)> reached;
    std::function<void(MainWindowController&)> then; // the user's next press
};

QString text(QLabel* label) {
    return label->text();
}

// A text of the window as it shows in the session's language.
QString shown(const char* text) {
    return QCoreApplication::translate("MainWindowController", text);
}

void pressSelect(VXTableView* table, int row) {
    VXButtonCell probe;
    probe.setTitle(shown("SELECT"));
    const QPoint title = probe.infoButtonRectForBounds(table->frameOfCellAtColumn(2, row)).center();
    QWidget* viewport = table->viewport();
    for (const auto& [type, buttons] :
         {std::pair{QEvent::MouseButtonPress, Qt::MouseButtons(Qt::LeftButton)},
          std::pair{QEvent::MouseButtonRelease, Qt::MouseButtons(Qt::NoButton)}}) {
        QMouseEvent event(type, QPointF(title), QPointF(viewport->mapToGlobal(title)),
                          Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    }
}

std::vector<Phase> phases() {
    using C = MainWindowController;
    return {
        {"walkthrough-1-start.png",
         [](C& c) {
             return c.window()->isVisible() && !c.mainTxtScrollView()->isHidden() &&
                    !c.mainTextView()->document()->isEmpty();
         },
         nullptr},
        {"walkthrough-2-connected.png",
         [](C& c) { return text(c.progressText()) == shown("Press UPDATE to start"); },
         [](C& c) { c.checkLastFwBtn()->click(); }},
        {"walkthrough-3-releases.png", [](C& c) { return !c.fwListTableView()->isHidden(); },
         // The newest release is the last row.
         [](C& c) { pressSelect(c.fwTableView(), c.fwTableView()->numberOfRows() - 1); }},
        {"walkthrough-4-downloading.png",
         [](C& c) {
             return text(c.DeviceStateText()) == shown("Downloading...") &&
                    c.mainPI()->doubleValue() > 0.3 * c.mainPI()->maxValue();
         },
         nullptr},
        {"walkthrough-5-downloaded.png",
         [](C& c) {
             return text(c.progressText()) == shown("Download Finished. Press UPDATE to start");
         },
         [](C& c) { c.updateBtn()->click(); }},
        {"walkthrough-6-flashing.png",
         [](C& c) {
             return text(c.progressText()) == shown("Updating: Do not unplug the Vornix device") &&
                    c.mainPI()->doubleValue() > 0.3 * c.mainPI()->maxValue();
         },
         nullptr},
        {"walkthrough-7-completed.png",
         [](C& c) { return text(c.progressText()) == shown("Firmware update completed"); },
         nullptr},
    };
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vornix-updater"));
    QApplication::setQuitOnLastWindowClosed(false);
    AppTranslations::install(&app);
    if (argc != 2) {
        std::fprintf(stderr, "usage: vornix-demo-walkthrough OUTDIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());

    MessageBoxAlertPresenter alerts;
    AlertPresenter::install(&alerts);
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    MainWindowController& controller = *delegate.mwc();
    alerts.setWindow(controller.window());

    const std::vector<Phase> steps = phases();
    std::size_t next = 0;
    int status = 1;
    bool allShown = true;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (next >= steps.size())
            return;
        const Phase& phase = steps[next];
        if (!phase.reached(controller))
            return;
        // Let the window paint what it just became before grabbing it.
        poll.stop();
        QTimer::singleShot(150, &app, [&, phase] {
            const QString file = out.filePath(QLatin1String(phase.file));
            const bool saved = controller.window()->grab().save(file);
            std::fprintf(stderr, "%s %s\n", saved ? "saved" : "FAILED", qPrintable(file));
            const QStringList clipped = clippedTexts(controller);
            for (const QString& line : clipped)
                std::fprintf(stderr, "cut off: %s\n", qPrintable(line));
            allShown = allShown && saved && clipped.isEmpty();
            ++next;
            if (phase.then)
                phase.then(controller);
            if (next == steps.size()) {
                status = allShown ? 0 : 1;
                QTimer::singleShot(300, &app, [] { QCoreApplication::exit(0); });
                return;
            }
            poll.start();
        });
    });
    poll.start();
    // Whatever happens, the walkthrough ends.
    QTimer::singleShot(120000, &app, [&] {
        std::fprintf(stderr, "walkthrough stopped at phase %zu\n", next + 1);
        QCoreApplication::exit(1);
    });
    QApplication::exec();
    AlertPresenter::install(nullptr);
    return status;
}
