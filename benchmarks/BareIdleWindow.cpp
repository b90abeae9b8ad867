// The yardstick for the updater's idle memory: a bare Qt Widgets window of
// the updater window's size, shown and left idle until it is ended
// (benchmarks/idle-memory.sh measures it from outside).

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare idle window"));
    window.resize(640, 480);
    window.show();
    return QApplication::exec();
}
