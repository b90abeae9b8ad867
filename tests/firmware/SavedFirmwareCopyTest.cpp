// Storing the saved copy: the earlier copy survives every failure, and no
// link, neither at the copy's name nor as the directory, sends the bytes
// elsewhere. HOME is a fresh temporary directory (QtTestMain).

#include "CannotRun.h"
#include "FileInspection.h"
#include "FirmwareTestFixtures.h"
#include "SmallFilesystem.h"
#include "TempDir.h"

#include "firmware/SavedFirmwareCopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using vornix::testing::TempDir;
using Result = SavedFirmwareCopy::StoreResult;

using namespace vornix::testing;

namespace {

// This is the owner given to a directory in the case that needs a directory of another user. Only
// root can use it.
constexpr uid_t kNobody = 65534;

// Turns a store result into its name so that the full-disk child can report results as text lines.
// Any value outside the four cases gives "?".
const char* nameOf(Result result) {
    switch (result) {
    case Result::Stored:
        return "Stored";
    case Result::NameRefused:
        return "NameRefused";
    case Result::DirectoryUnusable:
        return "DirectoryUnusable";
    case Result::WriteFailed:
        return "WriteFailed";
    }
    return "?";
}

// Seeding with the size makes the contents the same on every run, while the 3000- and 5000-byte
// buffers differ. Leaving the buffer uninitialized is fine because every byte is overwritten.
QByteArray randomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(static_cast<quint32>(size)); // a fixed seed per size: reproducible content
    for (char& b : bytes)
        b = static_cast<char>(generator.generate());
    return bytes;
}

// Each case starts and ends with nothing at the saved-copy directory's name. directory and copy
// are the real locations under HOME, which the test main points at a fresh temporary directory.
class SavedFirmwareCopyTest : public testing::Test {
protected:
    void SetUp() override { removeDirectory(); }
    void TearDown() override { removeDirectory(); }

    // Whatever a case left at the directory's name: a link, a file or a tree.
    void removeDirectory() {
        // Removing it as a file first deletes a link or plain file itself, never the link's
        // target. removeRecursively then clears a real directory tree.
        QFile::remove(directory);
        QDir(directory).removeRecursively();
    }

    const QString directory = SavedFirmwareCopy::directory();
    // The copy of "P1" lives directly in directory, under the name P1-last.fir that the entry
    // checks expect.
    const QString copy = SavedFirmwareCopy::path("P1");
    const QByteArray older = randomBytes(3000);
    const QByteArray newer = randomBytes(5000);
};

// Two stores in turn. The second must replace the first's bytes and leave only the copy, with no
// temporary file beside it.
TEST_F(SavedFirmwareCopyTest, StoresPrivatelyAndTheLaterCopyWins) {
    QString error;
    ASSERT_EQ(SavedFirmwareCopy::store("P1", older, &error), Result::Stored) << qPrintable(error);
    EXPECT_EQ(modeOf(directory), 0700u);
    EXPECT_EQ(modeOf(copy), 0600u);
    EXPECT_EQ(readAll(copy), older);

    ASSERT_EQ(SavedFirmwareCopy::store("P1", newer, &error), Result::Stored) << qPrintable(error);
    EXPECT_EQ(readAll(copy), newer);
    // No leftovers of the way there.
    EXPECT_EQ(entries(directory), QStringList{"P1-last.fir"});
}

// A directory the user owns but others can read is narrowed to 0700 rather than refused.
TEST_F(SavedFirmwareCopyTest, ExistingDirectoryOpenToOthersIsTightened) {
    ASSERT_TRUE(QDir().mkpath(directory));
    ASSERT_EQ(::chmod(QFile::encodeName(directory).constData(), 0755), 0);
    ASSERT_EQ(SavedFirmwareCopy::store("P1", older, nullptr), Result::Stored);
    EXPECT_EQ(modeOf(directory), 0700u);
}

TEST_F(SavedFirmwareCopyTest, LinkAtTheCopysNameIsReplacedNeverFollowed) {
    TempDir outside;
    const QString victim = QString::fromStdString(outside.write("victim", "keep"));
    const QString absent = QString::fromStdString(outside.file("would-be-created"));
    struct {
        const char* name;
        QString target;
    } const cases[] = {
        {"link to a file of the user's", victim},
        {"dangling link", absent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(directory).removeRecursively();
        // A real copy is stored first so that the directory exists. Its file is then swapped for a
        // link.
        ASSERT_EQ(SavedFirmwareCopy::store("P1", older, nullptr), Result::Stored);
        ASSERT_TRUE(QFile::remove(copy));
        ASSERT_TRUE(QFile::link(c.target, copy));

        QString error;
        // Storing over the link must replace the link itself. The victim keeps "keep", and the
        // dangling target is never created.
        ASSERT_EQ(SavedFirmwareCopy::store("P1", newer, &error), Result::Stored)
            << qPrintable(error);
        EXPECT_TRUE(isRegularFile(copy));
        EXPECT_EQ(readAll(copy), newer);
        EXPECT_EQ(readAll(victim), "keep");
        EXPECT_FALSE(QFileInfo::exists(absent));
    }
}

TEST_F(SavedFirmwareCopyTest, DirectoryThatIsNotTheUsersAloneIsRefused) {
    TempDir outside;
    const QString elsewhere = QString::fromStdString(outside.path().string());
    // The target is private to the user, so the link case is refused for being a link, not for its
    // target's mode.
    ASSERT_EQ(::chmod(outside.path().c_str(), 0700), 0);
    struct {
        const char* name;
        std::function<void()> plant;
        const char* reason;
        bool needsRoot;
    } const cases[] = {
        {"link to a directory of the user's",
         [&] { ASSERT_TRUE(QFile::link(elsewhere, directory)); }, "is a symbolic link", false},
        {"plain file", [&] { ASSERT_TRUE(writeAll(directory, "a file")); }, "is not a directory",
         false},
        {"directory of another user",
         [&] {
             ASSERT_TRUE(QDir().mkpath(directory));
             ASSERT_EQ(::chown(QFile::encodeName(directory).constData(), kNobody, kNobody), 0);
         },
         "belongs to another user", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Giving a directory to another user needs root. Without root, this case fails under CI
        // and is only reported as skipped elsewhere.
        if (c.needsRoot && ::geteuid() != 0) {
            // Only root can give a directory to another user.
            if (vornix::testing::runningUnderCi())
                ADD_FAILURE() << "cannot run under CI: needs root";
            else
                std::cerr << "skipped \"" << c.name << "\": needs root\n";
            continue;
        }
        removeDirectory();
        c.plant();
        QString error;
        EXPECT_EQ(SavedFirmwareCopy::store("P1", newer, &error), Result::DirectoryUnusable);
        // The error must name the directory and give the case's reason, for example "is a symbolic
        // link".
        EXPECT_TRUE(error.contains(directory)) << qPrintable(error);
        EXPECT_TRUE(error.contains(c.reason)) << qPrintable(error);
        // Nothing may be written through a link into its target.
        EXPECT_TRUE(entries(elsewhere).isEmpty());
        // Contents are checked only when a real directory stands at the name, as in the other-user
        // case.
        if (QFileInfo(directory).isDir() && !QFileInfo(directory).isSymLink()) {
            EXPECT_TRUE(entries(directory).isEmpty());
        }
    }
}

TEST_F(SavedFirmwareCopyTest, FailedRenameLeavesNoNewFileBehind) {
    // A directory under the copy's name cannot be replaced by a file.
    ASSERT_TRUE(QDir().mkpath(copy));
    QString error;
    EXPECT_EQ(SavedFirmwareCopy::store("P1", newer, &error), Result::WriteFailed);
    EXPECT_TRUE(error.contains(copy)) << qPrintable(error);
    // Only the blocking directory remains, which shows that the temporary file written before the
    // failed step was removed.
    EXPECT_EQ(entries(directory), QStringList{"P1-last.fir"});
    EXPECT_TRUE(QFileInfo(copy).isDir());
}

// A copy and its signature are two files. Wherever storing a signed copy
// stops, the signature that belongs to the copy on disk is still there:
// under its own name, or under the second name loading also looks at.
TEST_F(SavedFirmwareCopyTest, ASignedCopyNeverLosesTheSignatureThatBelongsToIt) {
    const QByteArray oldSignature = "signature of the older copy\n";
    const QByteArray newSignature = "signature of the newer copy\n";
    const QString own = copy + ".minisig";
    const QString next = copy + ".minisig.next";
    struct Case {
        const char* what;
        // A non-empty directory (with "x" inside) at this path makes the step that writes or
        // renames onto it fail.
        QString blocked; // a directory here makes that step fail
        Result result;
        QByteArray copyAfter;
        QString signatureOfCopy; // where the copy's signature is afterwards
    };
    const Case cases[] = {
        {"nothing fails", {}, Result::Stored, newer, own},
        {"the signature cannot be put down", next, Result::WriteFailed, older, own},
        {"the copy cannot be replaced", copy, Result::WriteFailed, {}, {}},
        {"the signature cannot take its own name", own, Result::WriteFailed, newer, next},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        removeDirectory();
        // The blocked-copy case gets no earlier store. Every other case starts from the older copy
        // signed with oldSignature.
        if (c.blocked != copy) {
            ASSERT_EQ(SavedFirmwareCopy::store("P1", older, nullptr, oldSignature), Result::Stored);
            ASSERT_EQ(readAll(own), oldSignature);
        }
        if (!c.blocked.isEmpty()) {
            QFile::remove(c.blocked);
            ASSERT_TRUE(QDir().mkpath(c.blocked + "/x"));
        }
        QString error;
        EXPECT_EQ(SavedFirmwareCopy::store("P1", newer, &error, newSignature), c.result)
            << qPrintable(error);
        if (c.signatureOfCopy.isEmpty())
            continue;
        EXPECT_EQ(readAll(copy), c.copyAfter);
        // The signature found must be the one of the copy on disk. In "the signature cannot take
        // its own name", for example, the copy is newer, so newSignature sits at .minisig.next.
        EXPECT_EQ(readAll(c.signatureOfCopy), c.copyAfter == newer ? newSignature : oldSignature);
        // signaturePaths lists the own name first, then the .minisig.next name that loading also
        // looks at.
        EXPECT_EQ(SavedFirmwareCopy::signaturePaths(copy), (QStringList{own, next}));
    }
    // A copy stored without a signature leaves none of an earlier one.
    removeDirectory();
    ASSERT_EQ(SavedFirmwareCopy::store("P1", older, nullptr, oldSignature), Result::Stored);
    // Storing without a signature removes the earlier .minisig, so only the copy remains.
    ASSERT_EQ(SavedFirmwareCopy::store("P1", newer, nullptr), Result::Stored);
    EXPECT_EQ(entries(directory), QStringList{"P1-last.fir"});
}

TEST_F(SavedFirmwareCopyTest, FullDiskKeepsTheEarlierCopyWhole) {
    TempDir mountPoint;
    const std::string home = mountPoint.path().string();
    // The 8 KiB copy fits easily. The 96 KiB one cannot fit in the two pages freed later.
    const QByteArray good = randomBytes(8 * 1024);
    const QByteArray large = randomBytes(96 * 1024);
    // Runs in a child whose home is a 256 KiB tmpfs; reports one line per fact.
    const auto run = vornix::testing::runOnSmallFilesystem(home, 256 * 1024, [&] {
        // HOME is set inside the child before any saved-copy path is asked for, so the directory
        // lands on the small file system.
        qputenv("HOME", QByteArray::fromStdString(home));
        std::ostringstream report;
        const QString saved = SavedFirmwareCopy::path("P1");
        report << "first " << nameOf(SavedFirmwareCopy::store("P1", good, nullptr)) << "\n";

        // Fill the disk, then free two pages: the next write starts, then
        // runs out of space part way.
        const std::string filler = home + "/filler";
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const QByteArray page(4096, 'f');
        off_t size = 0;
        // The filler grows one page at a time until a write comes up short. size counts only full
        // pages.
        while (::write(fd, page.constData(), page.size()) == page.size())
            size += page.size();
        report << "filled " << (errno == ENOSPC ? "ENOSPC" : std::strerror(errno)) << "\n";
        // Two pages of room again; a failed truncate would show as "second".
        if (::ftruncate(fd, size - 2 * 4096) != 0)
            report << "truncate " << std::strerror(errno) << "\n";

        QString error;
        report << "second " << nameOf(SavedFirmwareCopy::store("P1", large, &error)) << "\n";
        // Only the fact that the error carries the system's ENOSPC text is reported, not the whole
        // message.
        report << "reason "
               << (error.contains(QString::fromLocal8Bit(std::strerror(ENOSPC)))
                       ? "ENOSPC"
                       : qPrintable(error))
               << "\n";
        // The failed store must leave the earlier copy byte for byte.
        report << "copy " << (readAll(saved) == good ? "good" : "damaged") << "\n";
        // A new name fails the same way and must leave no partial file. The entry line checks that
        // only P1-last.fir is there.
        report << "other " << nameOf(SavedFirmwareCopy::store("P2", large, nullptr)) << "\n";
        report << "entries " << qPrintable(entries(SavedFirmwareCopy::directory()).join(' '))
               << "\n";

        // With room again the copy is replaced as usual.
        if (::ftruncate(fd, 0) != 0)
            report << "truncate " << std::strerror(errno) << "\n";
        ::close(fd);
        report << "after " << nameOf(SavedFirmwareCopy::store("P1", large, nullptr)) << "\n";
        report << "copy " << (readAll(saved) == large ? "large" : "not replaced") << "\n";
        return report.str();
    });
    // Where no small file system can be mounted, the test cannot run rather than failing.
    if (!run.mounted)
        VORNIX_CANNOT_RUN("no small file system: " + run.unavailable);
    ASSERT_TRUE(run.finished) << run.output;
    // Every step's report line is compared at once, in order.
    EXPECT_EQ(run.output, "first Stored\n"
                          "filled ENOSPC\n"
                          "second WriteFailed\n"
                          "reason ENOSPC\n"
                          "copy good\n"
                          "other WriteFailed\n"
                          "entries P1-last.fir\n"
                          "after Stored\n"
                          "copy large\n");
}

} // namespace
