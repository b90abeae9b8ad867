// The yardstick for the updater's start-up: a bare Qt Widgets window of the
// same size, shown and ended after its first paint (--rss: memory when idle).

#include "FirstPaint.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    firstpaint::Watcher watcher(firstpaint::wantsRss(argc, argv));
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.resize(640, 480);
    window.installEventFilter(&watcher);
    window.show();
    return QApplication::exec();
}
