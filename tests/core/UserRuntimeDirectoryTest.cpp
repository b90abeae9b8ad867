// Where the locks of this user's processes meet: the session's runtime
// directory when it is usable, otherwise a private directory in the home,
// which is refused when it is not plainly the user's own; entries at the old
// fixed name in the temporary directory are no longer looked at.

#include "core/UserRuntimeDirectory.h"

#include "CannotRun.h"
#include "ScopedEnvironmentVariable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using vornix::testing::ScopedEnvironmentVariable;

constexpr uid_t kNobody = 65534;

mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool makeDirectory(const QString& path, mode_t mode) {
    const QByteArray name = QFile::encodeName(path);
    // chmod after mkdir: the umask would take bits from mkdir's mode.
    return ::mkdir(name.constData(), 0700) == 0 && ::chmod(name.constData(), mode) == 0;
}

class UserRuntimeDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(base_.isValid());
        ASSERT_TRUE(QDir(base_.path()).mkdir(QStringLiteral("tmp")));
        ASSERT_TRUE(QDir(base_.path()).mkdir(QStringLiteral("home")));
        home_ = std::make_unique<ScopedEnvironmentVariable>("HOME", QFile::encodeName(home()));
    }

    QString session() const { return base_.filePath(QStringLiteral("run")); }
    QString temp() const { return base_.filePath(QStringLiteral("tmp")); }
    QString home() const { return base_.filePath(QStringLiteral("home")); }
    QString fallback() const {
        return QDir(home()).filePath(QStringLiteral(".vornix-updater-files/runtime"));
    }
    // Where the fallback used to be: anyone may take this name.
    QString oldFallback() const {
        return QDir(temp()).filePath(QStringLiteral("vornix-updater-%1").arg(::geteuid()));
    }

    QTemporaryDir base_;
    std::unique_ptr<ScopedEnvironmentVariable> home_;
};

TEST_F(UserRuntimeDirectoryTest, SessionDirectoryWhenUsableOtherwiseThePrivateOneInTheHome) {
    enum class Session { Private, Missing, OpenToOthers, NotADirectory };
    const struct {
        const char* name;
        std::optional<Session> session; // nullopt: XDG_RUNTIME_DIR unset
        bool relative;
        bool expectSession;
    } cases[] = {
        {"a private session directory is used", Session::Private, false, true},
        {"a missing session directory is made", Session::Missing, false, true},
        {"one open to others is passed over", Session::OpenToOthers, false, false},
        {"a file is passed over", Session::NotADirectory, false, false},
        {"a relative path is passed over", Session::Private, true, false},
        {"no session directory", std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(session()).removeRecursively();
        QFile::remove(session());
        QDir(fallback()).removeRecursively();
        if (c.session == Session::Private) {
            ASSERT_TRUE(makeDirectory(session(), 0700));
        }
        if (c.session == Session::OpenToOthers) {
            ASSERT_TRUE(makeDirectory(session(), 0755));
        }
        if (c.session == Session::NotADirectory) {
            QFile file(session());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        std::optional<QByteArray> variable;
        if (c.session)
            variable = c.relative ? QByteArray("run") : QFile::encodeName(session());
        const ScopedEnvironmentVariable xdg("XDG_RUNTIME_DIR", variable);
        const ScopedEnvironmentVariable tmp("TMPDIR", QFile::encodeName(temp()));

        QString error = QStringLiteral("untouched");
        const QString path = UserRuntimeDirectory::path(&error);
        EXPECT_EQ(path, c.expectSession ? session() : fallback());
        EXPECT_EQ(error, QStringLiteral("untouched"));
        EXPECT_EQ(modeOf(path), 0700u);
        if (c.expectSession) {
            EXPECT_FALSE(QFile::exists(fallback()));
        }
        EXPECT_FALSE(QFile::exists(oldFallback()));
    }
}

// A fallback directory that is not plainly this user's own is refused, and
// nothing is made through it.
TEST_F(UserRuntimeDirectoryTest, RefusesAFallbackDirectoryThatIsNotPlainlyTheUsers) {
    const QString elsewhere = base_.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(makeDirectory(elsewhere, 0700));
    const struct {
        const char* name;
        std::function<bool()> plant;
        const char* reason;
    } cases[] = {
        {"a link", [&] { return QFile::link(elsewhere, fallback()); }, "is a symbolic link"},
        {"a file",
         [&] {
             QFile f(fallback());
             return f.open(QIODevice::WriteOnly);
         },
         "is not a directory"},
        {"open to others", [&] { return makeDirectory(fallback(), 0777); },
         "is open to other users (mode 0777)"},
        {"readable by the group", [&] { return makeDirectory(fallback(), 0750); },
         "is open to other users (mode 0750)"},
    };
    const ScopedEnvironmentVariable xdg("XDG_RUNTIME_DIR", std::nullopt);
    const ScopedEnvironmentVariable tmp("TMPDIR", QFile::encodeName(temp()));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(fallback()).absolutePath()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(fallback());
        QDir(fallback()).removeRecursively();
        ASSERT_TRUE(c.plant());
        QString error;
        EXPECT_TRUE(UserRuntimeDirectory::path(&error).isEmpty());
        EXPECT_TRUE(error.contains(fallback() + QLatin1Char(' ') + QLatin1String(c.reason)))
            << error.toStdString();
    }
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

// Ownership can only be given away by root: after su the session's directory
// is the other user's. Another user's directory or link at the old fixed name
// in the temporary directory is simply not looked at any more.
TEST_F(UserRuntimeDirectoryTest, EntriesOfAnotherUserAreNotUsedNorInTheWay) {
    if (::geteuid() != 0)
        VORNIX_CANNOT_RUN("giving a directory to another user needs root");
    ASSERT_TRUE(makeDirectory(session(), 0700));
    ASSERT_EQ(::chown(QFile::encodeName(session()).constData(), kNobody, kNobody), 0);
    const ScopedEnvironmentVariable xdg("XDG_RUNTIME_DIR", QFile::encodeName(session()));
    const ScopedEnvironmentVariable tmp("TMPDIR", QFile::encodeName(temp()));
    const QString elsewhere = base_.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(makeDirectory(elsewhere, 0777));
    const std::function<bool()> plants[] = {
        [&] {
            return makeDirectory(oldFallback(), 0777) &&
                   ::chown(QFile::encodeName(oldFallback()).constData(), kNobody, kNobody) == 0;
        },
        [&] {
            return QFile::link(elsewhere, oldFallback()) &&
                   ::lchown(QFile::encodeName(oldFallback()).constData(), kNobody, kNobody) == 0;
        },
    };
    for (const auto& plant : plants) {
        QFile::remove(oldFallback());
        QDir(oldFallback()).removeRecursively();
        ASSERT_TRUE(plant());
        QString error;
        EXPECT_EQ(UserRuntimeDirectory::path(&error), fallback()) << error.toStdString();
        EXPECT_EQ(modeOf(fallback()), 0700u);
    }
    EXPECT_TRUE(QDir(elsewhere).isEmpty());

    // The fallback itself given to another user (only root could) is refused.
    ASSERT_EQ(::chown(QFile::encodeName(fallback()).constData(), kNobody, kNobody), 0);
    QString error;
    EXPECT_TRUE(UserRuntimeDirectory::path(&error).isEmpty());
    EXPECT_TRUE(error.contains(QStringLiteral("belongs to another user (uid 65534)")))
        << error.toStdString();
}

} // namespace
