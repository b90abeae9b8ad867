#pragma once

// Asks for a firmware file through the desktop portal
// (org.freedesktop.portal.FileChooser.OpenFile) where one runs on the
// session bus or the bus starts one on demand, so that sandboxed and
// desktop-wide dialogs are the desktop's own; elsewhere, or when the portal
// refuses the request or does not answer within a few seconds, with Qt's
// file dialog. Neither blocks the event loop.

#include "app/FileChooser.h"

#include <QDBusConnection>

class DesktopFileChooser : public FileChooser {
public:
    explicit DesktopFileChooser(const QDBusConnection& bus);
    void chooseFirmwareFile(QWidget* parent, const QString& title,
                            std::function<void(const QString& path)> chosen) override;

    // The portal's filter list for firmware containers, as OpenFile takes it.
    static QVariant firmwareFilters();

private:
    QDBusConnection bus_;
};

// Qt's own file dialog, opened window-modal.
void openWithFileDialog(QWidget* parent, const QString& title,
                        std::function<void(const QString& path)> chosen);
