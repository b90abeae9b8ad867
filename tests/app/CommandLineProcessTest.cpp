// The real vornix-updater's command line and first contact without a
// display: --help and --version are answered, anything else that is neither
// the updater's nor Qt's is refused with the usage, and a start without a
// display says what is missing instead of Qt's abort. None of these opens a
// window or takes the instance lock. Qt's own options still reach Qt.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

#include <unistd.h>

namespace {

// A process that answers from its command line ends at once; one that
// starts builds its whole window first.
constexpr int kAnswerMs = 15000;
constexpr int kStartMs = 60000;

class CommandLineProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid() && runtime_.isValid());
        ASSERT_TRUE(QDir(home_.path()).mkdir(QStringLiteral("tmp")));
    }

    // No display of any kind, unless a case adds one.
    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET",
                                 "XDG_SESSION_TYPE", "XDG_ACTIVATION_TOKEN"})
            environment.remove(QLatin1String(name));
        environment.insert(QStringLiteral("HOME"), home_.path());
        environment.insert(QStringLiteral("TMPDIR"), home_.filePath(QStringLiteral("tmp")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
        return environment;
    }

    QString lockFile() const { return runtime_.filePath(QStringLiteral("vornix-updater.lock")); }

    QTemporaryDir home_, runtime_;
};

TEST_F(CommandLineProcessTest, AnswersOrRefusesBeforeAnyWindow) {
    struct Case {
        const char* name;
        QStringList arguments;
        const char* platform; // QT_QPA_PLATFORM, or none
        int exitCode;
        const char* standardOutput; // the start of it; "" for nothing
        QStringList onStandardError;
    };
    const QString usage = QStringLiteral("Usage: vornix-updater [--help] [--version] [Qt options]");
    const Case cases[] = {
        {"--help", {"--help"}, nullptr, 0, "Usage: vornix-updater", {}},
        {"-h", {"-h"}, nullptr, 0, "Usage: vornix-updater", {}},
        {"--version first",
         {"--version", "--bogus"},
         nullptr,
         0,
         "vornix-updater " VORNIX_VERSION,
         {}},
        {"an unknown option",
         {"--bogus"},
         nullptr,
         2,
         "",
         {"vornix-updater: unknown option '--bogus'", usage}},
        {"an unknown option after a Qt one",
         {"-style", "Fusion", "-x"},
         nullptr,
         2,
         "",
         {"unknown option '-x'", usage}},
        {"a file", {"pad.fir"}, nullptr, 2, "", {"unexpected argument 'pad.fir'", usage}},
        {"a Qt option without its value",
         {"-platform"},
         nullptr,
         2,
         "",
         {"option '-platform' needs a value", usage}},
        {"no display",
         {},
         nullptr,
         3,
         "",
         {"no display to open the window on: neither DISPLAY (X11) nor WAYLAND_DISPLAY "
          "(Wayland) is set",
          "xvfb-run -a ./scripts/run.sh --demo"}},
        {"X11 chosen, no DISPLAY",
         {},
         "xcb",
         3,
         "",
         {"QT_QPA_PLATFORM chooses 'xcb', but DISPLAY (X11) is not set"}},
        {"Wayland chosen, no WAYLAND_DISPLAY",
         {"-platform", "wayland"},
         "xcb",
         3,
         "",
         {"-platform chooses 'wayland', but WAYLAND_DISPLAY (Wayland) is not set"}},
        // Taken by the X11 plugin only: offscreen leaves it over.
        {"an X11 option elsewhere",
         {"-platform", "offscreen", "-display", ":5"},
         nullptr,
         2,
         "",
         {"option '-display' is not taken on this platform", usage}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment environment = this->environment();
        if (c.platform)
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QLatin1String(c.platform));
        QProcess updater;
        updater.setProcessEnvironment(environment);
        updater.start(QStringLiteral(VORNIX_UPDATER), c.arguments);
        ASSERT_TRUE(updater.waitForFinished(kAnswerMs)) << "the updater did not end";
        EXPECT_EQ(updater.exitStatus(), QProcess::NormalExit);
        const QString out = QString::fromUtf8(updater.readAllStandardOutput());
        const QString err = QString::fromUtf8(updater.readAllStandardError());
        EXPECT_EQ(updater.exitCode(), c.exitCode) << err.toStdString();
        if (*c.standardOutput) {
            EXPECT_TRUE(out.startsWith(QLatin1String(c.standardOutput))) << out.toStdString();
        } else {
            EXPECT_TRUE(out.isEmpty()) << out.toStdString();
        }
        if (c.onStandardError.isEmpty()) {
            EXPECT_TRUE(err.isEmpty()) << err.toStdString();
        }
        for (const QString& phrase : c.onStandardError)
            EXPECT_TRUE(err.contains(phrase)) << err.toStdString();
        EXPECT_FALSE(QFile::exists(lockFile())) << "the updater started";
    }
}

// Qt's standard options, with one dash or two, are Qt's: the updater starts
// with them, without any display in its environment when the platform they
// name needs none.
TEST_F(CommandLineProcessTest, QtsOwnOptionsStillStartTheUpdater) {
    QProcess updater;
    updater.setProcessEnvironment(environment());
    updater.setProcessChannelMode(QProcess::MergedChannels);
    updater.start(QStringLiteral(VORNIX_UPDATER),
                  {"--platform", "offscreen", "-style", "Fusion", "-reverse"});
    ASSERT_TRUE(updater.waitForStarted());
    const bool started = QTest::qWaitFor(
        [&] { return QFile::exists(lockFile()) || updater.state() != QProcess::Running; },
        kStartMs);
    ASSERT_TRUE(started);
    ASSERT_EQ(updater.state(), QProcess::Running) << updater.readAll().toStdString();
    ASSERT_EQ(::kill(static_cast<pid_t>(updater.processId()), SIGTERM), 0);
    ASSERT_TRUE(updater.waitForFinished(kAnswerMs));
    EXPECT_EQ(updater.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(updater.exitCode(), 0) << updater.readAll().toStdString();
}

} // namespace
