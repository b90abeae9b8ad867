#pragma once

// Opens a URL with the desktop's default application (xdg-open or the
// desktop portal, as Qt finds them).

#include "app/UrlOpener.h"

class DesktopUrlOpener : public UrlOpener {
public:
    bool openUrl(const QUrl& url) override;
};
