#pragma once

// What vornix-updater makes of its command line and its display, before Qt
// starts. The updater has no options of its own besides --help and
// --version; Qt's standard options (-platform, -style, -reverse, ...) are
// left for QApplication, which takes them out of argv. Everything else is
// refused with the usage, so a mistyped option does not go unnoticed while
// the window opens anyway.
//
// Without a display Qt ends the process with a generic abort that blames the
// installation; here the updater says instead that neither an X11 nor a
// Wayland display is set and how to run it without a desktop. A platform
// chosen with QT_QPA_PLATFORM or -platform that needs no display (offscreen,
// vnc, eglfs, ...) is left to Qt.
//
// Exit statuses (also in the manual page):
//   0  --help, --version, or the window was closed
//   1  another updater of this user is running but does not answer
//   2  the command line holds something that is not an option of the
//      updater or of Qt (the usage goes to stderr)
//   3  no display to open the window on

#include <QStringList>

#include <optional>
#include <string>

class UpdaterCommandLine {
public:
    static constexpr int kUsageStatus = 2;
    static constexpr int kNoDisplayStatus = 3;

    // Reads the arguments and the environment, before QApplication exists.
    // Answers --help and --version, and refuses an unknown argument or a
    // start without a display: prints what it has to say and returns the
    // process's exit status. Nothing when the updater may start.
    static std::optional<int> answerBeforeQt(int argc, const char* const* argv,
                                             const char* version);

    // After QApplication has taken its own options: whatever it left
    // besides the program name is not for the updater (an option of another
    // platform's plugin, for example). Prints the usage and returns its
    // status, or nothing.
    static std::optional<int> refuseLeftOver(const QStringList& arguments);

    static std::string usage();

    // Why no window can be opened with this platform choice and
    // environment, or empty when one can. `platform` is the -platform
    // argument's value, empty when none was given; `displayArgument` tells
    // whether -display was given (X11 only).
    static std::string missingDisplay(const std::string& platform, bool displayArgument);
};
