#pragma once

// The route of a device whose bootloader speaks DFU: the programmer tool
// writes the image, then the launch tool starts the new firmware
// (VXFirmwareFlash). The flash is over once the launch step has ended;
// `written` comes when the programmer tool has verified the image.

#include "flash/route/FlashRoute.h"

#include <QList>
#include <QMetaObject>

class VXFirmwareFlash;

class ProgrammerToolRoute : public FlashRoute {
public:
    // The programmer tool's whole image: it draws 50 marks for a write.
    static constexpr double kFullScale = 50.0;

    // The flasher for the device on its bus and address, with its part id and
    // launch target from the device table.
    static std::shared_ptr<ProgrammerToolRoute> forDevice(const DeviceRecord& device,
                                                          const QUrl& payload);
    // Follows `flash`, which the route takes over.
    explicit ProgrammerToolRoute(VXFirmwareFlash* flash);
    // A flash still running is not stopped: its tools finish writing and
    // starting the device, and the flasher goes once they have ended.
    ~ProgrammerToolRoute() override;

    VXFirmwareFlash& flash() const { return *flash_; }

    Kind kind() const override { return Kind::ProgrammerTool; }
    double fullScale() const override { return kFullScale; }
    bool reportsFromWorkerThread() const override { return false; }
    bool waitForEarlierRun(int) const override { return true; }
    bool holdsDevice() const override { return false; }
    void start() override;

private:
    void statusChanged();
    void launchEnded();

    VXFirmwareFlash* flash_;
    QList<QMetaObject::Connection> connections_;
};
