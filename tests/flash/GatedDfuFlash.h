#pragma once

// `vornix-fwtool flash-dfu` caught in the middle of writing a device: the
// stand-in programmer of tests/flash/dfu/data runs in a resource directory of
// its own and waits at a gate until the test opens it. Meanwhile the tool
// holds the lock of the device it writes, in the lock directory of the
// test's environment.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class GatedDfuFlash {
public:
    // Starts the tool on `container` for the device named by `device`
    // ("--bus", "2", "--address", "9") and waits until the programmer has
    // reached the gate (writing() tells whether it did).
    GatedDfuFlash(const QString& fwtool, const QString& container, const QStringList& device);
    // Opens the gate and lets the tool end.
    ~GatedDfuFlash();
    GatedDfuFlash(const GatedDfuFlash&) = delete;
    GatedDfuFlash& operator=(const GatedDfuFlash&) = delete;

    bool writing() const;
    qint64 pid() const { return tool_.processId(); }

    // Opens the gate; the programmer succeeds. Returns the tool's exit code,
    // -1 when it crashed or did not end.
    int finish();
    // SIGKILL to the tool while the programmer waits, then the gate is opened
    // so that the orphaned programmer ends too.
    void kill();

private:
    QString path(const char* name) const;
    bool programmerWaits() const;
    void openGate();

    QTemporaryDir dir_;
    QProcess tool_;
};
