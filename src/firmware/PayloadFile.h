#pragma once

// Payload files: the decoded Intel HEX text of a container, read later by the
// flashing routes. They live in a directory of this process's own,
//
//   <temp>/vornix-updater-<uid>/run-<pid>-<random>/<UUID>
//
// so that they can be cleaned up: the per-user directory is the user's alone
// (0700; an existing one that is a link, belongs to someone else or is open to
// others is refused, since anyone may create names in the temporary directory),
// and each process that decodes gets a run directory holding a "lock" file it
// keeps locked (flock) until it ends. A run directory whose lock nobody holds
// belongs to a process that died without cleaning up; the next start of the
// updater or of vornix-fwtool removes it with removeStaleRuns(). A live run is
// never touched, so the updater and the tool may run side by side.
//
// The run directory is made at the first createFresh(), and again at the
// next one after something else removed it (a temporary-files cleaner; the
// files that were in it are gone then). It is removed at a
// normal exit without the executables doing anything: when it is made, the
// library registers removeRunDirectory() to run when the QCoreApplication is
// destroyed (the usual end of both executables) and at exit() (processes
// without one). A process killed by a signal leaves it for removeStaleRuns().
//
// Files are created only by us (exclusive create, never through a symbolic
// link) and readable only by us.

#include <QString>
#include <QUrl>

#include <cstdint>
#include <span>

class PayloadFile {
public:
    // Creates a new empty payload file in this process's run directory and
    // returns its location. A location is returned even when the file could
    // not be created (the per-user directory refused, the disk full); writing
    // to it then fails.
    static QUrl createFresh();

    // Replaces the content of the file at `path` (created with mode 0600 when
    // missing). A symbolic link at `path` is refused, and inside the per-user
    // directory only this run's files are written. True when every byte was
    // written.
    static bool write(const QString& path, std::span<const std::uint8_t> bytes);

    // Deletes a payload file made by createFresh() in this run, when a newer
    // one has replaced it. Any other location is left alone.
    static void remove(const QUrl& location);

    // Deletes this process's run directory with all its payload files. A
    // later createFresh() starts a new one.
    static void removeRunDirectory();

    // Deletes the run directories in the per-user directory that no living
    // process holds. Only real directories named "run-..." are looked at,
    // links are never followed, and nothing is done when the per-user
    // directory itself is refused.
    static void removeStaleRuns();

    // <temp>/vornix-updater-<uid>
    static QString userDirectory();
    // This process's run directory, or empty while there is none.
    static QString runDirectory();
};
