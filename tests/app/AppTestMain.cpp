// main() for the workflow tests: a QApplication on the offscreen platform,
// with HOME and TMPDIR in fresh temporary folders before anything asks QDir
// for them, so saved firmware copies and failure logs never touch the real
// home.

#include <QApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::string makeDirectory(const char* pattern) {
    const char* base = std::getenv("TMPDIR");
    std::string path = std::string(base && *base ? base : "/tmp") + "/" + pattern;
    if (!mkdtemp(path.data()))
        std::abort();
    return path;
}

QtMessageHandler defaultHandler = nullptr;

void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // The offscreen platform says so for every top-level window shown.
    if (message.contains(QLatin1String("does not support propagateSizeHints")))
        return;
    defaultHandler(type, context, message);
}

} // namespace

int main(int argc, char** argv) {
    const std::string home = makeDirectory("vornix-app-home-XXXXXX");
    const std::string temp = makeDirectory("vornix-app-tmp-XXXXXX");
    qputenv("HOME", home.c_str());
    qputenv("TMPDIR", temp.c_str());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    defaultHandler = qInstallMessageHandler(quietHandler);
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    QDir(QString::fromStdString(home)).removeRecursively();
    QDir(QString::fromStdString(temp)).removeRecursively();
    return result;
}
