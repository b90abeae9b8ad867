// Payload files in per-process run directories: where they are made, when
// they go away, and that cleaning up after dead runs never touches a live run,
// anything of another name, or anything reached through a link. TMPDIR is a
// fresh temporary directory (QtTestMain).

#include "CannotRun.h"
#include "FileInspection.h"
#include "FirmwareTestFixtures.h"
#include "TempDir.h"

#include "firmware/PayloadFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using vornix::testing::TempDir;

using namespace vornix::testing;

namespace {

constexpr uid_t kNobody = 65534;
const std::uint8_t kHex[] = {':', '0', '0', '0', '0', '0', '0', '0', '1', 'F', 'F', '\n'};

// Another process: a forked child runs `setUp`, tells the test what it
// returned, then waits until the test says how to end: through exit(), as a
// program ends normally, or through _exit(), as a killed one does, with no
// clean-up code run.
class ChildProcess {
public:
    explicit ChildProcess(const std::function<std::string()>& setUp) {
        int up[2], down[2];
        if (::pipe(up) != 0 || ::pipe(down) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(up[0]);
            ::close(down[1]);
            const std::string said = setUp() + "\n";
            if (::write(up[1], said.data(), said.size()) != ssize_t(said.size()))
                ::_exit(3);
            char how = 'k';
            while (::read(down[0], &how, 1) < 0 && errno == EINTR) {
            }
            if (how == 'x')
                std::exit(0);
            ::_exit(0);
        }
        ::close(up[1]);
        ::close(down[0]);
        command_ = down[1];
        // Blocks until the child has done its set-up: that is the condition.
        char c;
        ssize_t n;
        while ((n = ::read(up[0], &c, 1)) == 1 && c != '\n')
            said_ += c;
        ::close(up[0]);
    }
    ~ChildProcess() { end(false); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    QString said() const { return QString::fromStdString(said_); }

    // Ends the child and waits until it is gone.
    void end(bool normally) {
        if (pid_ <= 0)
            return;
        const char how = normally ? 'x' : 'k';
        (void)!::write(command_, &how, 1);
        ::close(command_);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int command_ = -1;
    std::string said_;
};

// In a child: a payload file of a run of its own, its path as the answer.
std::string makePayloadInChild() {
    PayloadFile::removeRunDirectory(); // forgets the parent's run; does not remove it
    const QString path = PayloadFile::createFresh().toLocalFile();
    return PayloadFile::write(path, kHex) ? path.toStdString() : std::string("failed");
}

class PayloadFileTest : public testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }

    void clear() {
        PayloadFile::removeRunDirectory();
        QFile::remove(user); // a link a case planted
        QDir(user).removeRecursively();
    }

    // A run directory made by hand, as a run that died would leave it.
    QString plantRun(const QString& name, bool withLock) {
        const QString path = QDir(user).filePath(name);
        EXPECT_EQ(::mkdir(QFile::encodeName(path).constData(), 0700), 0);
        if (withLock) {
            EXPECT_TRUE(writeAll(path + "/lock", ""));
        }
        EXPECT_TRUE(writeAll(path + "/0F1E2D3C-0000-4000-8000-000000000000", "payload"));
        return path;
    }

    void makeUserDirectory() { ASSERT_EQ(::mkdir(QFile::encodeName(user).constData(), 0700), 0); }

    const QString user = PayloadFile::userDirectory();
};

TEST_F(PayloadFileTest, FreshFilesArePrivateAndInThisRunsDirectory) {
    const QString first = PayloadFile::createFresh().toLocalFile();
    const QString second = PayloadFile::createFresh().toLocalFile();
    const QString run = PayloadFile::runDirectory();

    EXPECT_EQ(
        user,
        QDir(QDir::tempPath()).filePath(QStringLiteral("vornix-updater-%1").arg(::geteuid())));
    EXPECT_EQ(QFileInfo(run).absolutePath(), user);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^run-%1-[0-9a-f]+$").arg(::getpid()))
                    .match(QFileInfo(run).fileName())
                    .hasMatch())
        << qPrintable(run);
    EXPECT_NE(first, second);
    for (const QString& path : {first, second}) {
        EXPECT_EQ(QFileInfo(path).absolutePath(), run);
        EXPECT_FALSE(QUuid::fromString(QFileInfo(path).fileName()).isNull());
        EXPECT_EQ(modeOf(path), 0600u);
    }
    EXPECT_EQ(modeOf(user), 0700u);
    EXPECT_EQ(modeOf(run), 0700u);
    EXPECT_EQ(entries(run).size(), 3); // the two files and the run's lock
    EXPECT_TRUE(entries(run).contains("lock"));

    ASSERT_TRUE(PayloadFile::write(first, kHex));
    EXPECT_EQ(readAll(first), QByteArray(":00000001FF\n"));
}

TEST_F(PayloadFileTest, RemoveTakesOnlyPayloadFilesOfThisRun) {
    const QString replaced = PayloadFile::createFresh().toLocalFile();
    const QString current = PayloadFile::createFresh().toLocalFile();
    const QString run = PayloadFile::runDirectory();
    const QString other = plantRun("run-1-other", true) + "/0F1E2D3C-0000-4000-8000-000000000000";
    const QString outside = QDir(QDir::tempPath()).filePath("not-a-payload");
    ASSERT_TRUE(writeAll(outside, "keep"));

    PayloadFile::remove(QUrl::fromLocalFile(replaced));
    EXPECT_FALSE(QFileInfo::exists(replaced));
    EXPECT_TRUE(QFileInfo::exists(current));
    for (const QString& kept : {run + "/lock", other, outside}) {
        SCOPED_TRACE(kept.toStdString());
        PayloadFile::remove(QUrl::fromLocalFile(kept));
        EXPECT_TRUE(QFileInfo::exists(kept));
    }
    PayloadFile::remove(QUrl());
    PayloadFile::remove(QUrl("http://example.invalid/x"));
}

// A temporary-files cleaner may take the run directory, or the per-user
// directory with it, while the process runs; no file can be made in a removed
// directory, so the next fresh file comes in a new run directory of its own.
TEST_F(PayloadFileTest, ARunDirectoryRemovedWhileRunningIsMadeAnew) {
    for (const bool withUserDirectory : {false, true}) {
        SCOPED_TRACE(withUserDirectory ? "the per-user directory removed" : "the run directory removed");
        const QString before = PayloadFile::createFresh().toLocalFile();
        const QString oldRun = PayloadFile::runDirectory();
        ASSERT_TRUE(QDir(withUserDirectory ? user : oldRun).removeRecursively());

        const QString fresh = PayloadFile::createFresh().toLocalFile();
        const QString run = PayloadFile::runDirectory();
        EXPECT_NE(run, oldRun);
        EXPECT_EQ(QFileInfo(fresh).absolutePath(), run);
        EXPECT_EQ(QFileInfo(run).absolutePath(), user);
        EXPECT_EQ(modeOf(user), 0700u);
        EXPECT_EQ(modeOf(run), 0700u);
        EXPECT_TRUE(entries(run).contains("lock"));
        ASSERT_TRUE(PayloadFile::write(fresh, kHex));
        EXPECT_EQ(readAll(fresh), QByteArray(":00000001FF\n"));
        // The gone file's name is no way into the new run.
        EXPECT_FALSE(PayloadFile::write(before, kHex));
        EXPECT_FALSE(QFileInfo::exists(before));
        PayloadFile::removeRunDirectory();
        EXPECT_FALSE(QFileInfo::exists(run));
    }
}

TEST_F(PayloadFileTest, RunDirectoryGoesAtExitAndStaysAfterACrashUntilCleanedUp) {
    {
        ChildProcess child(makePayloadInChild);
        ASSERT_TRUE(QFileInfo::exists(child.said())) << child.said().toStdString();
        child.end(true);
        EXPECT_FALSE(existsWithoutFollowing(QFileInfo(child.said()).absolutePath()));
    }
    {
        ChildProcess child(makePayloadInChild);
        const QString run = QFileInfo(child.said()).absolutePath();
        ASSERT_TRUE(QFileInfo::exists(child.said())) << child.said().toStdString();
        child.end(false);
        EXPECT_EQ(readAll(child.said()), QByteArray(":00000001FF\n"));
        PayloadFile::removeStaleRuns();
        EXPECT_FALSE(existsWithoutFollowing(run));
    }
    // This process's own run, removed on request and made anew afterwards.
    const QString payload = PayloadFile::createFresh().toLocalFile();
    const QString run = PayloadFile::runDirectory();
    PayloadFile::removeRunDirectory();
    EXPECT_FALSE(existsWithoutFollowing(run));
    EXPECT_TRUE(PayloadFile::runDirectory().isEmpty());
    EXPECT_FALSE(PayloadFile::write(payload, kHex));
    const QString again = PayloadFile::createFresh().toLocalFile();
    EXPECT_NE(PayloadFile::runDirectory(), run);
    EXPECT_TRUE(PayloadFile::write(again, kHex));
}

TEST_F(PayloadFileTest, CleanUpTakesDeadRunsOnly) {
    // The user's files that links in the per-user directory point at.
    TempDir outside;
    const std::string victimFile = outside.write("victim", "keep");
    const std::string victimRun = (outside.path() / "run-9-dead").string();
    ASSERT_EQ(::mkdir(victimRun.c_str(), 0700), 0);
    outside.write("run-9-dead/lock", "");
    outside.write("run-9-dead/payload", "keep");

    ChildProcess liveUpdater(makePayloadInChild);
    const QString liveRun = QFileInfo(liveUpdater.said()).absolutePath();
    ASSERT_TRUE(QFileInfo::exists(liveUpdater.said())) << liveUpdater.said().toStdString();
    const QString ownRun = QFileInfo(PayloadFile::createFresh().toLocalFile()).absolutePath();

    plantRun("run-1-dead", true);
    plantRun("run-2-half-made", false);
    const QString held = plantRun("run-3-held", true);
    const QString nested = plantRun("run-4-nested", true);
    ASSERT_TRUE(QDir().mkpath(nested + "/deeper"));
    ASSERT_TRUE(QFile::link(QString::fromStdString(victimFile), nested + "/deeper/link"));
    ASSERT_TRUE(QFile::link(QString::fromStdString(outside.path().string()),
                            nested + "/link-to-directory"));
    plantRun("not-a-run", true);
    ASSERT_TRUE(writeAll(QDir(user).filePath("run-5-file"), "keep"));
    ASSERT_TRUE(QFile::link(QString::fromStdString(victimRun), QDir(user).filePath("run-6-link")));
    // A lock held by another process, as vornix-fwtool holds its run's.
    ChildProcess holder([&] {
        const int fd = ::open(QFile::encodeName(held + "/lock").constData(), O_RDWR | O_CLOEXEC);
        return std::string(fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? "held" : "failed");
    });
    ASSERT_EQ(holder.said(), "held");

    PayloadFile::removeStaleRuns();
    QStringList expected = {"guard",      QFileInfo(liveRun).fileName(),
                            "not-a-run",  QFileInfo(ownRun).fileName(),
                            "run-3-held", "run-5-file",
                            "run-6-link"};
    expected.sort();
    EXPECT_EQ(entries(user), expected);
    EXPECT_EQ(entries(liveRun).size(), 2); // its lock and its payload
    EXPECT_EQ(entries(held).size(), 2);
    EXPECT_EQ(vornix::testing::readFile(victimFile).size(), 4u);
    EXPECT_EQ(vornix::testing::readFile(victimRun + "/payload").size(), 4u);
    EXPECT_TRUE(std::filesystem::exists(victimRun + "/lock"));

    // Once their processes are gone, their runs are dead too.
    holder.end(false);
    liveUpdater.end(false);
    PayloadFile::removeStaleRuns();
    expected.removeOne(QFileInfo(liveRun).fileName());
    expected.removeOne("run-3-held");
    EXPECT_EQ(entries(user), expected);
}

TEST_F(PayloadFileTest, UserDirectoryThatIsNotOursAloneIsRefused) {
    TempDir elsewhere;
    ASSERT_EQ(::chmod(elsewhere.path().c_str(), 0700), 0);
    struct {
        const char* name;
        std::function<void()> plant;
        bool needsRoot;
    } const cases[] = {
        {"link to a directory of the user's",
         [&] { ASSERT_TRUE(QFile::link(QString::fromStdString(elsewhere.path().string()), user)); },
         false},
        {"directory open to others",
         [&] {
             makeUserDirectory();
             ASSERT_EQ(::chmod(QFile::encodeName(user).constData(), 0777), 0);
         },
         false},
        {"directory of another user",
         [&] {
             makeUserDirectory();
             ASSERT_EQ(::chown(QFile::encodeName(user).constData(), kNobody, kNobody), 0);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) {
            // Only root can give a directory to another user.
            if (vornix::testing::runningUnderCi())
                ADD_FAILURE() << "cannot run under CI: needs root";
            else
                std::cerr << "skipped \"" << c.name << "\": needs root\n";
            continue;
        }
        clear();
        c.plant();
        // A dead run where the planted directory leads: never cleaned up.
        const QString dead = QFileInfo(user).isSymLink()
                                 ? QString::fromStdString(elsewhere.path().string()) + "/run-1-dead"
                                 : QDir(user).filePath("run-1-dead");
        ASSERT_EQ(::mkdir(QFile::encodeName(dead).constData(), 0700), 0);
        ASSERT_TRUE(writeAll(dead + "/lock", ""));
        const QStringList before = entries(QFileInfo(user).canonicalFilePath());

        const QUrl location = PayloadFile::createFresh();
        EXPECT_FALSE(PayloadFile::write(location.toLocalFile(), kHex));
        EXPECT_FALSE(existsWithoutFollowing(location.toLocalFile()));
        EXPECT_TRUE(PayloadFile::runDirectory().isEmpty());
        PayloadFile::removeStaleRuns();
        EXPECT_EQ(entries(QFileInfo(user).canonicalFilePath()), before);
        EXPECT_TRUE(QFileInfo::exists(dead + "/lock"));
        QDir(dead).removeRecursively();
    }
}

} // namespace
