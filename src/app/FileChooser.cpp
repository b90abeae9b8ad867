#include "app/FileChooser.h"

#include "app/DesktopFileChooser.h"
#include "app/SessionBus.h"

#include <memory>

namespace {
FileChooser* installed = nullptr;
} // namespace

FileChooser& FileChooser::current() {
    if (installed)
        return *installed;
    // Made on first use: the session bus is asked for only when a file is.
    static const auto desktop = std::make_unique<DesktopFileChooser>(reachableSessionBus());
    return *desktop;
}

void FileChooser::install(FileChooser* chooser) {
    installed = chooser;
}
