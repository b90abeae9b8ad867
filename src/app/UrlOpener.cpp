/*
 * Keeps the installed opener in an atomic pointer; current() falls back to the static desktop
 * opener while none is installed.
 */
#include "app/UrlOpener.h"

#include "app/DesktopUrlOpener.h"

#include <atomic>

namespace {
DesktopUrlOpener desktopOpener;
std::atomic<UrlOpener*> installed{nullptr};
} // namespace

UrlOpener& UrlOpener::current() {
    UrlOpener* opener = installed.load();
    return opener ? *opener : desktopOpener;
}

void UrlOpener::install(UrlOpener* opener) {
    installed.store(opener);
}
