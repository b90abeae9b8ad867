#pragma once

// Hands a URL to the desktop (the support mail's mailto address). The
// application uses the desktop's default handler; tests install a recording
// opener so that no mail client ever starts. May be called from any thread.

#include <QUrl>

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // True when the desktop took the URL.
    virtual bool openUrl(const QUrl& url) = 0;

    // The opener in use; never null.
    static UrlOpener& current();
    // Installs an opener (not owned); nullptr restores the desktop one.
    static void install(UrlOpener* opener);
};
