#pragma once

// Asks the user for a firmware file to open (Ctrl+O). The application asks
// the desktop (DesktopFileChooser); tests install one that answers as
// scripted, so that no dialog ever opens. Use on the UI thread.

#include <QString>

#include <functional>

class QWidget;

class FileChooser {
public:
    virtual ~FileChooser() = default;
    // Asks without blocking; `chosen` is called later with the local path of
    // the file picked, or never when the user cancelled.
    virtual void chooseFirmwareFile(QWidget* parent, const QString& title,
                                    std::function<void(const QString& path)> chosen) = 0;

    // The chooser in use; never null.
    static FileChooser& current();
    // Installs a chooser (not owned); nullptr restores the desktop one.
    static void install(FileChooser* chooser);
};
