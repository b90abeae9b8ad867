// Payload files in per-process run directories: where they are made (in the
// session's runtime directory, or without one under an unforeseeable name in
// the temporary directory), when they go away, that cleaning up after dead
// runs never touches a live run, anything of another name, or anything
// reached through a link, and that entries another user planted at the names
// an older layout used stop nothing and get nothing written into them.
// TMPDIR and HOME are fresh temporary directories (QtTestMain).

#include "CannotRun.h"
#include "FileInspection.h"
#include "FirmwareTestFixtures.h"
#include "ScopedEnvironmentVariable.h"
#include "TempDir.h"
#include "Unprivileged.h"

#include "core/UserRuntimeDirectory.h"

#include "firmware/PayloadFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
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

// Where run directories are made, as the layout says: $XDG_RUNTIME_DIR/
// vornix-updater with "run-" names, or the temporary directory with
// "vornix-updater-<uid>-" names; 16 hexadecimal digits follow.
struct Place {
    const char* name;
    bool session;
};
const Place kPlaces[] = {{"with a session directory", true}, {"without one", false}};

class PayloadFileTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(runtime_.isValid());
        ASSERT_EQ(::chmod(QFile::encodeName(runtime_.path()).constData(), 0700), 0);
        clear();
    }
    void TearDown() override { clear(); }

    // Run directories are made where `place` says from here on.
    void use(const Place& place) {
        clear();
        xdg_.reset();
        xdg_ = std::make_unique<ScopedEnvironmentVariable>(
            "XDG_RUNTIME_DIR", place.session ? std::optional<QByteArray>(QFile::encodeName(
                                                   runtime_.path()))
                                             : std::nullopt);
        session_ = place.session;
    }

    QString parent() const {
        return session_ ? runtime_.filePath(QStringLiteral("vornix-updater")) : QDir::tempPath();
    }
    QString pattern() const {
        return session_ ? QStringLiteral("^run-[0-9a-f]{16}$")
                        : QStringLiteral("^vornix-updater-%1-[0-9a-f]{16}$").arg(::geteuid());
    }
    QString runName(const QString& suffix) const {
        return (session_ ? QStringLiteral("run-")
                         : QStringLiteral("vornix-updater-%1-").arg(::geteuid())) +
               suffix;
    }

    void clear() {
        PayloadFile::removeRunDirectory();
        QDir(runtime_.filePath(QStringLiteral("vornix-updater"))).removeRecursively();
        for (const QString& name : entries(QDir::tempPath())) {
            const QString path = QDir(QDir::tempPath()).filePath(name);
            if (!QFile::remove(path)) // a link a case planted, or a file
                QDir(path).removeRecursively();
        }
    }

    // A run directory made by hand, as a run that died would leave it.
    QString plantRun(const QString& name, bool withLock) {
        QDir().mkpath(parent());
        const QString path = QDir(parent()).filePath(name);
        EXPECT_EQ(::mkdir(QFile::encodeName(path).constData(), 0700), 0);
        if (withLock) {
            EXPECT_TRUE(writeAll(path + "/lock", ""));
        }
        EXPECT_TRUE(writeAll(path + "/0F1E2D3C-0000-4000-8000-000000000000", "payload"));
        return path;
    }

    QTemporaryDir runtime_;
    std::unique_ptr<ScopedEnvironmentVariable> xdg_;
    bool session_ = true;
};

TEST_F(PayloadFileTest, FreshFilesArePrivateAndInARunDirectoryOfAnUnforeseeableName) {
    for (const Place& place : kPlaces) {
        SCOPED_TRACE(place.name);
        use(place);
        const QString first = PayloadFile::createFresh().toLocalFile();
        const QString second = PayloadFile::createFresh().toLocalFile();
        const QString run = PayloadFile::runDirectory();

        EXPECT_EQ(QFileInfo(run).absolutePath(), parent());
        EXPECT_TRUE(QRegularExpression(pattern()).match(QFileInfo(run).fileName()).hasMatch())
            << qPrintable(run);
        EXPECT_NE(first, second);
        for (const QString& path : {first, second}) {
            EXPECT_EQ(QFileInfo(path).absolutePath(), run);
            EXPECT_FALSE(QUuid::fromString(QFileInfo(path).fileName()).isNull());
            EXPECT_EQ(modeOf(path), 0600u);
        }
        EXPECT_EQ(modeOf(run), 0700u);
        QStringList expected = {"lock", QFileInfo(first).fileName(), QFileInfo(second).fileName()};
        expected.sort();
        EXPECT_EQ(entries(run), expected);
        ASSERT_TRUE(PayloadFile::write(first, kHex));
        EXPECT_EQ(readAll(first), QByteArray(":00000001FF\n"));

        // Another process gets another name.
        ChildProcess child(makePayloadInChild);
        EXPECT_EQ(QFileInfo(QFileInfo(child.said()).absolutePath()).absolutePath(), parent());
        EXPECT_NE(QFileInfo(child.said()).absolutePath(), run);
        if (place.session) {
            EXPECT_FALSE(existsWithoutFollowing(
                QDir(QDir::tempPath())
                    .filePath(QStringLiteral("vornix-updater-%1").arg(::geteuid()))));
        }
    }
}

TEST_F(PayloadFileTest, RemoveAndWriteTakeOnlyPayloadFilesOfThisRun) {
    for (const Place& place : kPlaces) {
        SCOPED_TRACE(place.name);
        use(place);
        const QString replaced = PayloadFile::createFresh().toLocalFile();
        const QString current = PayloadFile::createFresh().toLocalFile();
        const QString run = PayloadFile::runDirectory();
        const QString other =
            plantRun(runName("0123456789abcdef"), true) + "/0F1E2D3C-0000-4000-8000-000000000000";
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
        // Where payload files live, only this run's are written.
        EXPECT_FALSE(PayloadFile::write(other, kHex));
        EXPECT_FALSE(PayloadFile::write(run + "/lock", kHex));
        EXPECT_EQ(readAll(other), QByteArray("payload"));
        const QString oldLayout =
            QDir(QDir::tempPath()).filePath(QStringLiteral("vornix-updater-%1").arg(::geteuid()));
        ASSERT_EQ(::mkdir(QFile::encodeName(oldLayout).constData(), 0700), 0);
        EXPECT_FALSE(PayloadFile::write(oldLayout + "/payload", kHex));
        EXPECT_TRUE(entries(oldLayout).isEmpty());
        ASSERT_TRUE(QDir(oldLayout).removeRecursively());
    }
}

// A temporary-files cleaner may take the run directory, or the per-user
// directory with it, while the process runs; no file can be made in a removed
// directory, so the next fresh file comes in a new run directory of its own.
// A cleaner of temporary files may remove the run directory while the
// process runs, or the session's whole "vornix-updater": the next payload
// file goes into a new run directory, and the gone file's name is no way in.
TEST_F(PayloadFileTest, ARunDirectoryRemovedWhileRunningIsMadeAnew) {
    for (const Place& place : kPlaces) {
        for (const bool wholePlace : {false, true}) {
            if (wholePlace && !place.session)
                continue; // the temporary directory itself is not ours to remove
            SCOPED_TRACE(std::string(place.name) +
                         (wholePlace ? ", its vornix-updater removed" : ", the run removed"));
            use(place);
            const QString before = PayloadFile::createFresh().toLocalFile();
            const QString oldRun = PayloadFile::runDirectory();
            ASSERT_TRUE(QDir(wholePlace ? parent() : oldRun).removeRecursively());

            const QString fresh = PayloadFile::createFresh().toLocalFile();
            const QString run = PayloadFile::runDirectory();
            EXPECT_NE(run, oldRun);
            EXPECT_EQ(QFileInfo(fresh).absolutePath(), run);
            EXPECT_EQ(QFileInfo(run).absolutePath(), parent());
            EXPECT_TRUE(QRegularExpression(pattern()).match(QFileInfo(run).fileName()).hasMatch());
            EXPECT_EQ(modeOf(run), 0700u);
            EXPECT_TRUE(entries(run).contains("lock"));
            ASSERT_TRUE(PayloadFile::write(fresh, kHex));
            EXPECT_EQ(readAll(fresh), QByteArray(":00000001FF\n"));
            EXPECT_FALSE(PayloadFile::write(before, kHex));
            EXPECT_FALSE(QFileInfo::exists(before));
            PayloadFile::removeRunDirectory();
            EXPECT_FALSE(QFileInfo::exists(run));
        }
    }
}

TEST_F(PayloadFileTest, RunDirectoryGoesAtExitAndStaysAfterACrashUntilCleanedUp) {
    for (const Place& place : kPlaces) {
        SCOPED_TRACE(place.name);
        use(place);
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
}

TEST_F(PayloadFileTest, CleanUpTakesDeadRunsOnly) {
    for (const Place& place : kPlaces) {
        SCOPED_TRACE(place.name);
        use(place);
        // The user's files that links in the run directories' place point at.
        TempDir outside;
        const std::string victimFile = outside.write("victim", "keep");
        const std::string victimRun = (outside.path() / "run-dead").string();
        ASSERT_EQ(::mkdir(victimRun.c_str(), 0700), 0);
        outside.write("run-dead/lock", "");
        outside.write("run-dead/payload", "keep");

        ChildProcess liveUpdater(makePayloadInChild);
        const QString liveRun = QFileInfo(liveUpdater.said()).absolutePath();
        ASSERT_TRUE(QFileInfo::exists(liveUpdater.said())) << liveUpdater.said().toStdString();
        const QString ownRun = QFileInfo(PayloadFile::createFresh().toLocalFile()).absolutePath();

        plantRun(runName("1-dead"), true);
        // Without its lock: being made or removed by a live process.
        plantRun(runName("2-half-made"), false);
        const QString held = plantRun(runName("3-held"), true);
        const QString nested = plantRun(runName("4-nested"), true);
        ASSERT_TRUE(QDir().mkpath(nested + "/deeper"));
        ASSERT_TRUE(QFile::link(QString::fromStdString(victimFile), nested + "/deeper/link"));
        ASSERT_TRUE(QFile::link(QString::fromStdString(outside.path().string()),
                                nested + "/link-to-directory"));
        plantRun("not-a-run", true);
        const QString open = plantRun(runName("7-open-to-others"), true);
        ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0755), 0);
        ASSERT_TRUE(writeAll(QDir(parent()).filePath(runName("5-file")), "keep"));
        ASSERT_TRUE(QFile::link(QString::fromStdString(victimRun),
                                QDir(parent()).filePath(runName("6-link"))));
        // A lock held by another process, as vornix-fwtool holds its run's.
        ChildProcess holder([&] {
            const int fd =
                ::open(QFile::encodeName(held + "/lock").constData(), O_RDWR | O_CLOEXEC);
            return std::string(fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? "held" : "failed");
        });
        ASSERT_EQ(holder.said(), "held");
        const QStringList before = entries(parent());

        PayloadFile::removeStaleRuns();
        QStringList expected = before;
        expected.removeOne(runName("1-dead"));
        expected.removeOne(runName("4-nested"));
        EXPECT_EQ(entries(parent()), expected);
        EXPECT_TRUE(expected.contains(QFileInfo(liveRun).fileName()));
        EXPECT_TRUE(expected.contains(QFileInfo(ownRun).fileName()));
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
        expected.removeOne(runName("3-held"));
        EXPECT_EQ(entries(parent()), expected);
    }
}

// A hostile local user plants entries at the names an older layout used (the
// per-user payload directory and the runtime directory's fallback, both
// <temp>/vornix-updater-<uid>), and a session directory that is not the
// user's. The user's decodes go on, the runtime directory (where the
// instance lock lives) is the user's own in the home, and nothing of theirs
// reaches the planted entries. The user is nobody; the planter is root.
TEST(PayloadFileHostileUser, EntriesOfAnotherUserStopNeitherDecodingNorTheRuntimeDirectory) {
    if (::geteuid() != 0)
        VORNIX_CANNOT_RUN("a second user's entries can only be made as root");
    constexpr uid_t kVictim = kNobody;
    // In /tmp itself: the test's own temporary directory is closed to others.
    std::string made = "/tmp/vornix-hostile-user-XXXXXX";
    ASSERT_NE(::mkdtemp(made.data()), nullptr);
    const std::filesystem::path base = made;
    const std::unique_ptr<const std::filesystem::path, void (*)(const std::filesystem::path*)>
        removeBase(&base, [](const std::filesystem::path* path) {
            std::filesystem::remove_all(*path);
        });
    // A shared temporary directory as /tmp is: anyone may make names, nobody
    // may remove or rename those of others.
    const std::string temp = (base / "tmp").string();
    const std::string home = (base / "home").string();
    const std::string theirs = (base / "theirs").string();
    const std::string theirSession = (base / "their-session").string();
    ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(temp.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(temp.c_str(), 01777), 0);
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(::chown(home.c_str(), kVictim, kVictim), 0);
    ASSERT_EQ(::mkdir(theirs.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(theirs.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(theirSession.c_str(), 0700), 0);
    const std::string oldPlace = temp + "/vornix-updater-" + std::to_string(kVictim);

    const struct {
        const char* name;
        std::function<void()> plant;
        bool session; // XDG_RUNTIME_DIR names the planter's session directory
    } cases[] = {
        {"their directory at the old per-user path",
         [&] {
             ASSERT_EQ(::mkdir(oldPlace.c_str(), 0777), 0);
             ASSERT_EQ(::chmod(oldPlace.c_str(), 0777), 0);
         },
         false},
        {"their link at the old per-user path",
         [&] { ASSERT_EQ(::symlink(theirs.c_str(), oldPlace.c_str()), 0); }, false},
        {"their session directory with a link at the lock's name",
         [&] {
             ASSERT_EQ(::symlink((theirs + "/lock-target").c_str(),
                                 (theirSession + "/vornix-flash.lock").c_str()),
                       0);
             ASSERT_EQ(::symlink(theirs.c_str(), (theirSession + "/vornix-updater").c_str()), 0);
             ASSERT_EQ(::mkdir(oldPlace.c_str(), 0777), 0);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(oldPlace);
        for (const auto& entry : std::filesystem::directory_iterator(theirSession))
            std::filesystem::remove_all(entry.path());
        c.plant();

        const auto said = runUnprivileged([&] {
            ::setenv("TMPDIR", temp.c_str(), 1);
            ::setenv("HOME", home.c_str(), 1);
            if (c.session)
                ::setenv("XDG_RUNTIME_DIR", theirSession.c_str(), 1);
            else
                ::unsetenv("XDG_RUNTIME_DIR");
            PayloadFile::removeRunDirectory(); // forgets the parent's run
            PayloadFile::removeStaleRuns();
            const QString payload = PayloadFile::createFresh().toLocalFile();
            const bool written = PayloadFile::write(payload, kHex);
            QString problem;
            const QString runtime = UserRuntimeDirectory::path(&problem);
            const std::string answer = payload.toStdString() + "\n" +
                                       (written ? "written" : "not written") + "\n" +
                                       (runtime.isEmpty() ? problem : runtime).toStdString();
            // Ends with _exit: the run directory stays for the test to see.
            return answer;
        });
        ASSERT_TRUE(said.has_value());
        const QStringList lines = QString::fromStdString(*said).split('\n');
        ASSERT_EQ(lines.size(), 3) << *said;
        const QString payload = lines[0];
        EXPECT_EQ(lines[1], "written");
        EXPECT_EQ(lines[2], QString::fromStdString(home) + "/.vornix-updater-files/runtime");
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^%1/vornix-updater-%2-[0-9a-f]{16}/[^/]+$")
                                           .arg(QString::fromStdString(temp))
                                           .arg(kVictim))
                        .match(payload)
                        .hasMatch())
            << payload.toStdString();
        EXPECT_EQ(readAll(payload), QByteArray(":00000001FF\n"));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(payload).constData(), &st), 0);
        EXPECT_EQ(st.st_uid, kVictim);
        // Nothing was made through the planted entries.
        EXPECT_TRUE(std::filesystem::is_empty(theirs));
        if (!std::filesystem::is_symlink(oldPlace)) {
            EXPECT_TRUE(std::filesystem::is_empty(oldPlace));
        }
        std::filesystem::remove_all(QFileInfo(payload).absolutePath().toStdString());
    }
}

} // namespace
