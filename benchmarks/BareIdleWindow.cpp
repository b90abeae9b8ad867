// The yardstick for the updater's idle memory: a bare Qt Widgets window of
// the updater window's size, shown and left idle until it is ended
// (benchmarks/idle-memory.sh measures it from outside). With --text it also
// shows one line of text, which brings in the font and text-shaping stack
// that the bare window never loads.

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <cstring>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const bool withText = argc > 1 && std::strcmp(argv[1], "--text") == 0;
    QWidget window;
    window.setWindowTitle(withText ? QStringLiteral("bare idle window with text")
                                   : QStringLiteral("bare idle window"));
    window.resize(640, 480);
    if (withText)
        (new QVBoxLayout(&window))->addWidget(new QLabel(QStringLiteral("Firmware updater"), &window));
    window.show();
    return QApplication::exec();
}
