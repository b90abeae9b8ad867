#pragma once

// Payload files: the decoded Intel HEX text of a container, read later by the
// flashing routes. They live in a run directory of this process's own, made
// with a name nobody can foresee (mkdtemp-style, mode 0700):
//
//   $XDG_RUNTIME_DIR/vornix-updater/run-<random>/<UUID>    with a session
//   <temp>/vornix-updater-<uid>-<random>/<UUID>            without one
//
// The session's runtime directory is the user's alone (0700), so nobody else
// can make names there. Without one (su, ssh, cron) the run directory sits
// directly in the temporary directory, where anyone may make names: a fixed
// name there could be taken first by another user, with a directory or a link
// of theirs, and stop every decode; an unforeseeable name cannot, and a name
// that is taken anyway is passed over for another. Nothing is ever written
// through an entry of someone else's: the run directory is made by us
// (mkdirat), opened without following links and checked to be ours.
//
// Each run directory holds a "lock" file that its process keeps locked
// (flock) until it ends; the lock is taken under another name and renamed to
// "lock" only when held, so a run directory whose "lock" nobody holds belongs
// to a process that died without cleaning up. The next start of the updater
// or of vornix-fwtool removes such runs with removeStaleRuns(), in both
// places, looking only at real directories of this user with the run names.
// A live run is never touched, so the updater and the tool may run side by
// side.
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
    // not be created (no run directory could be made, the disk full); writing
    // to it then fails.
    static QUrl createFresh();

    // Replaces the content of the file at `path` (created with mode 0600 when
    // missing). A symbolic link at `path` is refused, and where payload files
    // live (the run directories' places above) only this run's files are
    // written. True when every byte was written.
    static bool write(const QString& path, std::span<const std::uint8_t> bytes);

    // Deletes a payload file made by createFresh() in this run, when a newer
    // one has replaced it. Any other location is left alone.
    static void remove(const QUrl& location);

    // Deletes this process's run directory with all its payload files. A
    // later createFresh() starts a new one.
    static void removeRunDirectory();

    // Deletes the run directories, in both places, that no living process
    // holds. Only real directories of this user with a run name are looked
    // at, and links are never followed.
    static void removeStaleRuns();

    // This process's run directory, or empty while there is none.
    static QString runDirectory();
};
