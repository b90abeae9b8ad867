// The real vornix-updater started more than once by one user, on the
// offscreen platform with a home and a runtime directory of the test's own.
// A later start must end at once with status 0, and the running updater
// says in its log that it brings its window forward. An updater that was
// killed leaves its lock and socket behind; they must not stop the next. A
// signal that asks it to end is a quit request.

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include <unistd.h>

namespace {

// Generous: the updater builds its whole window before it answers.
constexpr int kStartMs = 60000;
// A later start waits for nothing but the answer.
constexpr int kHandOverMs = 15000;

constexpr char kRaised[] = "A later start asked for the window";

class SingleInstanceProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid() && runtime_.isValid());
        ASSERT_TRUE(QDir(home_.path()).mkdir(QStringLiteral("tmp")));
    }

    void TearDown() override {
        for (const auto& updater : running_) {
            updater->kill();
            updater->waitForFinished();
        }
    }

    QString socket() const { return runtime_.filePath(QStringLiteral("vornix-updater.socket")); }
    QString lockFile() const { return runtime_.filePath(QStringLiteral("vornix-updater.lock")); }

    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HOME"), home_.path());
        environment.insert(QStringLiteral("TMPDIR"), home_.filePath(QStringLiteral("tmp")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
        environment.remove(QStringLiteral("XDG_ACTIVATION_TOKEN"));
        return environment;
    }

    // Starts an updater and returns when it listens for later starts.
    QProcess* startFirst() {
        running_.push_back(std::make_unique<QProcess>());
        QProcess* updater = running_.back().get();
        updater->setProcessEnvironment(environment());
        updater->setProcessChannelMode(QProcess::MergedChannels);
        updater->start(QStringLiteral(VORNIX_UPDATER));
        EXPECT_TRUE(updater->waitForStarted());
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return lockHolder() == updater->processId() && QFile::exists(socket()); },
            kStartMs));
        EXPECT_EQ(updater->state(), QProcess::Running) << updater->readAll().toStdString();
        return updater;
    }

    struct Ended {
        bool finished = false;
        int exitCode = -1;
        QString output;
    };

    // Runs a later start to its end.
    Ended startAgain(const QProcessEnvironment& environment) {
        QProcess later;
        later.setProcessEnvironment(environment);
        later.setProcessChannelMode(QProcess::MergedChannels);
        later.start(QStringLiteral(VORNIX_UPDATER));
        Ended ended;
        ended.finished = later.waitForFinished(kHandOverMs);
        if (!ended.finished) {
            later.kill();
            later.waitForFinished();
        } else if (later.exitStatus() == QProcess::NormalExit) {
            ended.exitCode = later.exitCode();
        }
        ended.output = QString::fromUtf8(later.readAll());
        return ended;
    }

    qint64 lockHolder() const {
        QLockFile lock(lockFile());
        qint64 pid = 0;
        return lock.getLockInfo(&pid, nullptr, nullptr) ? pid : 0;
    }

    // Everything the updater has printed so far.
    static QString log(QProcess* updater, QString& sofar) {
        sofar += QString::fromUtf8(updater->readAll());
        return sofar;
    }

    static bool logs(QProcess* updater, QString& sofar, const QString& line) {
        return QTest::qWaitFor([&] { return log(updater, sofar).contains(line); }, kHandOverMs);
    }

    QTemporaryDir home_, runtime_;
    std::vector<std::unique_ptr<QProcess>> running_;
};

// Ctrl+C at the terminal it was started from, SIGTERM and SIGHUP are quit
// requests: an updater with no flash under way ends through its event loop,
// with exit status 0 and its instance lock and socket removed, not killed
// where it stands.
TEST_F(SingleInstanceProcessTest, ASignalEndsAnIdleUpdaterThroughItsQuitRule) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        QProcess* updater = startFirst();
        ASSERT_EQ(updater->state(), QProcess::Running);
        ASSERT_EQ(::kill(static_cast<pid_t>(updater->processId()), signal), 0);
        ASSERT_TRUE(updater->waitForFinished(kHandOverMs));
        EXPECT_EQ(updater->exitStatus(), QProcess::NormalExit)
            << "ended by signal " << updater->exitCode();
        EXPECT_EQ(updater->exitCode(), 0) << updater->readAll().toStdString();
        EXPECT_FALSE(QFile::exists(socket()));
        EXPECT_FALSE(QFile::exists(lockFile()));
    }
}

TEST_F(SingleInstanceProcessTest, ALaterStartBringsTheRunningWindowForwardAndEnds) {
    QProcess* first = startFirst();
    QString firstLog;

    QProcessEnvironment withToken = environment();
    withToken.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), QStringLiteral("launcher-token-1"));
    const Ended second = startAgain(withToken);
    EXPECT_TRUE(second.finished) << "the later start did not end";
    EXPECT_EQ(second.exitCode, 0) << second.output.toStdString();
    EXPECT_TRUE(logs(first, firstLog,
                     QLatin1String(kRaised) + QStringLiteral(", with an activation token\n")))
        << firstLog.toStdString();

    const Ended third = startAgain(environment());
    EXPECT_EQ(third.exitCode, 0) << third.output.toStdString();
    EXPECT_TRUE(logs(first, firstLog, QLatin1String(kRaised) + QLatin1Char('\n')))
        << firstLog.toStdString();
    EXPECT_EQ(firstLog.count(QLatin1String(kRaised)), 2);
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_EQ(lockHolder(), first->processId());

    // --version is answered before any of this, and without a display.
    QProcessEnvironment noDisplay = environment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        noDisplay.remove(QLatin1String(name));
    QProcess version;
    version.setProcessEnvironment(noDisplay);
    version.start(QStringLiteral(VORNIX_UPDATER), {QStringLiteral("--version")});
    ASSERT_TRUE(version.waitForFinished(kHandOverMs));
    EXPECT_EQ(version.exitCode(), 0);
    EXPECT_EQ(version.readAllStandardOutput(), QByteArray("vornix-updater " VORNIX_VERSION "\n"));
    EXPECT_EQ(log(first, firstLog).count(QLatin1String(kRaised)), 2);
}

TEST_F(SingleInstanceProcessTest, AKilledUpdaterDoesNotBlockTheNextStart) {
    QProcess* killed = startFirst();
    killed->kill();
    ASSERT_TRUE(killed->waitForFinished());
    // What it leaves: a lock that names a process that is gone, and a socket
    // nobody answers on.
    ASSERT_TRUE(QFile::exists(lockFile()));
    ASSERT_TRUE(QFile::exists(socket()));

    QProcess* next = startFirst();
    QString nextLog;
    const Ended later = startAgain(environment());
    EXPECT_EQ(later.exitCode, 0) << later.output.toStdString();
    EXPECT_TRUE(logs(next, nextLog, QLatin1String(kRaised))) << nextLog.toStdString();
    EXPECT_EQ(next->state(), QProcess::Running);
}

} // namespace
