// main() for GoogleTest executables that need Qt's event loop. HOME and TMPDIR
// point to fresh temporary directories before anything asks QDir for them, so
// no test reads or writes the real home or shares files with another run.

#include <QCoreApplication>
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

} // namespace

int main(int argc, char** argv) {
    const std::string home = makeDirectory("vornix-test-home-XXXXXX");
    const std::string temp = makeDirectory("vornix-test-tmp-XXXXXX");
    qputenv("HOME", home.c_str());
    qputenv("TMPDIR", temp.c_str());
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    QDir(QString::fromStdString(home)).removeRecursively();
    QDir(QString::fromStdString(temp)).removeRecursively();
    return result;
}
