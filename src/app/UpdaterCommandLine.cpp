/*
 * Checks the command line and the display environment before QApplication exists, then checks what
 * QApplication leaves behind. answerBeforeQt walks argv once. It answers help and version on
 * stdout and skips Qt's own options, along with their values where they take one. It refuses
 * anything else with the usage and status 2, and remembers -platform and -display for
 * missingDisplay. missingDisplay decides from those and from the environment whether a usable X11
 * or Wayland display exists; when none does, status 3 is returned with a hint.
 */
#include "app/UpdaterCommandLine.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <sys/stat.h>

namespace {

using namespace std::string_view_literals;

// Qt's standard options as QGuiApplication, QApplication and the X11 plugin
// take them, with one dash or two. Those that take the next argument as
// their value, then those that stand alone.
constexpr std::array kQtOptionsWithValue = {
    "-platform"sv,
    "-platformpluginpath"sv,
    "-platformtheme"sv,
    "-plugin"sv,
    "-qwindowgeometry"sv,
    "-qwindowicon"sv,
    "-qwindowtitle"sv,
    "-session"sv,
    "-style"sv,
    "-stylesheet"sv,
    "-display"sv,
    "-geometry"sv,
    "-title"sv,
    "-icon"sv,
    "-name"sv,
    "-visual"sv,
};
constexpr std::array kQtFlags = {
    "-reverse"sv, "-widgetcount"sv, "-nograb"sv, "-dograb"sv, "-sync"sv,
};
// Options that Qt also takes with their value after '='.
constexpr std::array kQtOptionsWithEquals = {
    "-style="sv,
    "-stylesheet="sv,
    "-qmljsdebugger="sv,
};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& options, std::string_view option) {
    for (std::string_view known : options)
        if (option == known)
            return true;
    return false;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// Where libwayland looks when WAYLAND_DISPLAY is not set: "wayland-0" in
// the runtime directory.
bool waylandDisplayReachable() {
    // A set WAYLAND_DISPLAY or WAYLAND_SOCKET counts as reachable without any check of its socket.
    // Only the fallback name is looked for on disk, and it must be a socket, not a plain file.
    if (!environment("WAYLAND_DISPLAY").empty() || !environment("WAYLAND_SOCKET").empty())
        return true;
    const std::string runtime = environment("XDG_RUNTIME_DIR");
    struct stat status {};
    return !runtime.empty() && ::stat((runtime + "/wayland-0").c_str(), &status) == 0 &&
           S_ISSOCK(status.st_mode);
}

// Each name of a platform list as Qt takes it ("wayland;xcb"), without the
// plugin's parameters ("vnc:size=800x600").
std::vector<std::string> platformNames(const std::string& list) {
    std::vector<std::string> names;
    std::size_t start = 0;
    // Looping while start <= size visits the final piece, even an empty one. Example:
    // "wayland;xcb:foo" (size 15) gives end 7 and "wayland". Then npos is clipped to 15, giving
    // "xcb:foo", which is cut at ':' to "xcb". Then start becomes 16 and the loop ends. Empty
    // names, as from ";;" or "", are skipped.
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(';', start), list.size());
        std::string name = list.substr(start, end - start);
        name = name.substr(0, name.find(':'));
        if (!name.empty())
            names.push_back(name);
        start = end + 1;
    }
    return names;
}

const char kNoDisplayHint[] =
    "Start it in a desktop session, or name the display to use (DISPLAY=:0 for X11,\n"
    "WAYLAND_DISPLAY=wayland-0 for Wayland). The window can also run on Qt's offscreen\n"
    "platform (QT_QPA_PLATFORM=offscreen), where nobody sees it.\n"
    "To watch the demonstration (simulated devices, no hardware) on a machine without\n"
    "a desktop, run it on a virtual X server from the source tree:\n"
    "  xvfb-run -a ./scripts/run.sh --demo\n"
    "or take screenshots of it, phase by phase: ./scripts/walkthrough.sh\n";

// Every refusal writes the problem and the whole usage to stderr and yields status 2.
int refuse(const std::string& problem) {
    std::fprintf(stderr, "vornix-updater: %s\n%s", problem.c_str(),
                 UpdaterCommandLine::usage().c_str());
    return UpdaterCommandLine::kUsageStatus;
}

} // namespace

std::string UpdaterCommandLine::usage() {
    return "Usage: vornix-updater [--help] [--version] [Qt options]\n"
           "Brings the firmware of Vornix USB devices up to date: plug a device in and\n"
           "press UPDATE in the window.\n"
           "\n"
           "  -h, --help   show this help and end\n"
           "  --version    show the version and end\n"
           "\n"
           "Qt's standard options are taken too, among them -platform NAME (xcb, wayland,\n"
           "offscreen), -style NAME and -reverse. The window needs an X11 or a Wayland\n"
           "display (DISPLAY or WAYLAND_DISPLAY).\n"
           "\n"
           "Exit status: 0 done; 1 another updater of this user runs but does not answer;\n"
           "2 an unknown option or argument; 3 no display to open the window on.\n";
}

std::string UpdaterCommandLine::missingDisplay(const std::string& platform, bool displayArgument) {
    std::string chosen = platform;
    std::string by = "-platform";
    // Without -platform, QT_QPA_PLATFORM decides, and `by` records which of the two chose, so the
    // message can name it.
    if (chosen.empty()) {
        chosen = environment("QT_QPA_PLATFORM");
        by = "QT_QPA_PLATFORM";
    }
    // -display counts as an X11 display only; it says nothing about Wayland.
    const bool x11 = displayArgument || !environment("DISPLAY").empty();
    const bool wayland = waylandDisplayReachable();
    if (chosen.empty()) {
        if (x11 || wayland)
            return {};
        return "no display to open the window on: neither DISPLAY (X11) nor WAYLAND_DISPLAY "
               "(Wayland) is set.";
    }
    bool wantsX11 = false;
    bool wantsWayland = false;
    // Names are tried in order and the first one that can start wins. For "wayland;xcb" with only
    // DISPLAY set, wayland is passed over and xcb finds x11, so the result is empty. Any other
    // name returns empty at once, even after an unusable xcb or wayland.
    for (const std::string& name : platformNames(chosen)) {
        if (name == "xcb") {
            wantsX11 = true;
            if (x11)
                return {};
        } else if (name.rfind("wayland", 0) == 0) {
            wantsWayland = true;
            if (wayland)
                return {};
        } else {
            // A platform without a display server of its own (offscreen,
            // vnc, eglfs, ...): Qt knows best whether it can start.
            return {};
        }
    }
    // Reached only when the list held no names at all, as with a platform of ";".
    if (!wantsX11 && !wantsWayland)
        return {};
    const std::string missing =
        wantsX11 && wantsWayland
            ? "neither DISPLAY (X11) nor WAYLAND_DISPLAY (Wayland) is set"
            : (wantsX11 ? "DISPLAY (X11) is not set" : "WAYLAND_DISPLAY (Wayland) is not set");
    return "no display to open the window on: " + by + " chooses '" + chosen + "', but " + missing +
           ".";
}

std::optional<int> UpdaterCommandLine::answerBeforeQt(int argc, const char* const* argv,
                                                      const char* version) {
    std::string platform;
    bool displayArgument = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view given(argv[i]);
        if (given == "--help" || given == "-h") {
            std::fputs(usage().c_str(), stdout);
            return 0;
        }
        if (given == "--version") {
            std::printf("vornix-updater %s\n", version);
            return 0;
        }
        // Qt takes its options with one dash or two.
        std::string_view option = given;
        // A double dash is cut to one, so --platform and -platform match the same entries. A bare
        // "--" keeps both dashes and is refused as an unknown option.
        if (option.rfind("--", 0) == 0 && option.size() > 2)
            option.remove_prefix(1);
        if (among(kQtFlags, option))
            continue;
        bool withEquals = false;
        // A prefix such as "-style=fusion" carries its own value, so no next argument is consumed.
        for (std::string_view prefix : kQtOptionsWithEquals)
            withEquals = withEquals || (option.rfind(prefix, 0) == 0);
        if (withEquals)
            continue;
        if (among(kQtOptionsWithValue, option)) {
            if (i + 1 >= argc)
                return refuse("option '" + std::string(given) + "' needs a value");
            ++i;
            // Only -platform's value and the presence of -display matter to the display check; the
            // values of the other options are skipped.
            if (option == "-platform")
                platform = argv[i];
            if (option == "-display")
                displayArgument = true;
            continue;
        }
        // The first unknown argument ends the walk, so later arguments, even --help, are never
        // looked at.
        if (!option.empty() && option[0] == '-')
            return refuse("unknown option '" + std::string(given) + "'");
        return refuse("unexpected argument '" + std::string(given) +
                      "' (the updater opens no files from its command line)");
    }
    // The display check runs only after every argument was accepted and neither help nor version
    // was asked for.
    const std::string problem = missingDisplay(platform, displayArgument);
    if (problem.empty())
        return std::nullopt;
    std::fprintf(stderr, "vornix-updater: %s\n%s", problem.c_str(), kNoDisplayHint);
    return kNoDisplayStatus;
}

std::optional<int> UpdaterCommandLine::refuseLeftOver(const QStringList& arguments) {
    // Index 0 is the program name, and only the first leftover argument is named in the message.
    if (arguments.size() <= 1)
        return std::nullopt;
    const std::string left = arguments.at(1).toStdString();
    return refuse("option '" + left + "' is not taken on this platform");
}
