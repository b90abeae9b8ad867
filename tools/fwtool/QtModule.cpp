/*
 * Loads the Qt part of fwtool at run time as a separate shared object and passes the command line
 * to its vornix_fwtool_qt_main entry point. It tries a path beside the executable first, then the
 * private library folder, and returns kExitFailed if neither loads or the entry point is missing.
 */
#include "QtModule.h"

#include "CommandLine.h"

#include <cstdio>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace vornix::fwtool {

namespace {

std::string executableDirectory() {
    char path[4096];
    // readlink adds no terminator, so the length it returns bounds the string. A failed read, or a
    // path with no slash, falls back to ".".
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    std::string p(path, static_cast<std::size_t>(n));
    const auto slash = p.rfind('/');
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

} // namespace

int runQtCommand(int argc, char** argv) {
    // Beside the executable in a build tree; in the private library folder
    // (lib/<triplet>/vornix-updater on Debian) in an installed tree.
    const std::string dir = executableDirectory();
    const std::string candidates[] = {dir + "/vornix-fwtool-qt.so",
                                      dir + "/../" VORNIX_PRIVATE_LIBDIR "/vornix-fwtool-qt.so"};
    void* module = nullptr;
    std::string lastError;
    for (const std::string& candidate : candidates) {
        // RTLD_NOW resolves every symbol at load time, so a module missing one fails here rather
        // than partway through a command. Only the last candidate's dlerror text is reported.
        module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module)
            break;
        if (const char* e = dlerror())
            lastError = e;
    }
    if (!module) {
        std::fprintf(stderr, "vornix-fwtool: cannot load the Qt module: %s\n", lastError.c_str());
        return kExitFailed;
    }
    using Entry = int (*)(int, char**);
    auto entry = reinterpret_cast<Entry>(dlsym(module, "vornix_fwtool_qt_main"));
    if (!entry) {
        std::fprintf(stderr, "vornix-fwtool: the Qt module has no entry point\n");
        return kExitFailed;
    }
    return entry(argc, argv);
}

} // namespace vornix::fwtool
