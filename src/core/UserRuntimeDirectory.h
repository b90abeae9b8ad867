#pragma once

// The directory where this user's updater processes meet: the instance lock
// with its socket. Every updater of one user must find the same directory,
// and no other user may create, replace or remove names in it, or they could
// answer for the updater or keep it from starting.
//
//  - $XDG_RUNTIME_DIR when it names, by an absolute path, a directory of this
//    user's that nobody else may enter. The session manager makes it (0700)
//    at login; a missing one is made here, as Qt does.
//  - Otherwise (no session manager: su, ssh without a login session, cron;
//    or the variable of another user after su) the directory "runtime" in
//    the updater's directory of the home, ~/.vornix-updater-files/runtime.
//    Only the user may make names in the home, so no other user can take
//    this name first, as anyone could with a fixed name in the temporary
//    directory; it is still refused when it is a link, belongs to someone
//    else or is open to others.
//
// Needs no application object.

#include <QString>

class UserRuntimeDirectory {
public:
    // The directory's absolute path, or empty when neither place can be used;
    // then `error`, when given, says why.
    static QString path(QString* error = nullptr);

    // $XDG_RUNTIME_DIR, cleaned, when it is usable as described above
    // (made when missing); empty otherwise.
    static QString sessionPath();

    // ~/.vornix-updater-files/runtime, whether or not it exists.
    static QString homeFallbackPath();
};
