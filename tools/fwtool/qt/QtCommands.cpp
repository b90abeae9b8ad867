/*
 * Dispatches the Qt commands by their command word through a fixed table of names and functions,
 * passing each one only the arguments after its word. Returning -1 tells the caller the word is
 * not one of these commands.
 */
#include "QtCommands.h"

#include "DevicesCommand.h"
#include "DownloadCommand.h"
#include "FlashDfuCommand.h"
#include "FlashHidCommand.h"
#include "ForgetCatalogueTimeCommand.h"
#include "ReleasesCommand.h"
#include "StationCommand.h"
#include "VerifyCommand.h"

#include <cstring>

namespace {

struct QtCommand {
    const char* name;
    int (*run)(int argc, char** argv); // arguments after the command word
};

// Each command's implementation lives in its own file in this folder.
constexpr QtCommand kQtCommands[] = {
    {"releases", vornix::fwtool::releasesCommand},  {"download", vornix::fwtool::downloadCommand},
    {"devices", vornix::fwtool::devicesCommand},    {"flash-hid", vornix::fwtool::flashHidCommand},
    {"flash-dfu", vornix::fwtool::flashDfuCommand}, {"verify", vornix::fwtool::verifyCommand},
    {"forget-catalogue-time", vornix::fwtool::forgetCatalogueTimeCommand},
    {"station", vornix::fwtool::stationCommand},
};

} // namespace

extern "C" int vornix_fwtool_qt_main(int argc, char** argv) {
    if (argc < 1)
        return -1;
    // The first entry whose name matches exactly runs, and an entry with a null run is skipped.
    // For "releases --product X", argc is 3 and releasesCommand gets argc 2.
    for (const QtCommand& c : kQtCommands)
        if (c.run && std::strcmp(argv[0], c.name) == 0)
            return c.run(argc - 1, argv + 1);
    return -1;
}
