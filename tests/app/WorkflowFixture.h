#pragma once

// A main window controller with its real workers over a resource directory of
// the test's own: an Info.json whose firmware server is a scripted local HTTP
// server, shipped containers for the two devices of the table, and stand-in
// programmer tools (the DFU tests' scripts). Alerts are recorded, with the
// window's progress text at the moment each one was shown.

#include "../usb/MockUsbBus.h"
#include "RecordingAlertPresenter.h"
#include "SimHid.h"
#include "TestHttpServer.h"

#include "app/MainWindowController.h"
#include "usb/DeviceRecord.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <QMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class VXDeviceDetect;
class VXFirmwareDownload;
class VXFirmwareFlash;
class VXFirmwareList;
class VXHIDUpdater;
class VXTableView;

// The flasher of the controller's flash route when it is the programmer
// tools' route, and the updater when it is the HID route; null otherwise.
VXFirmwareFlash* programmerFlashOf(const MainWindowController& controller);
std::shared_ptr<VXHIDUpdater> hidUpdaterOf(const MainWindowController& controller);

// What the window shows, for comparing before and after a notification.
struct WindowState {
    QString deviceState;
    QString progress;
    double bar = 0;
    double barMax = 0;
    bool updateEnabled = false;
    bool checkEnabled = false;
    QStringList panels; // of "help", "details", "table"
    QString firmwareLine;
    QString releaseDate;
    int alerts = 0;
    bool operator==(const WindowState&) const = default;
};
std::ostream& operator<<(std::ostream& out, const WindowState& state);

class AlertsWithContext : public AlertPresenter {
public:
    AlertsWithContext() { AlertPresenter::install(this); }
    ~AlertsWithContext() override { AlertPresenter::install(nullptr); }
    void showAlert(const AlertMessage& message) override {
        alerts.append(message);
        progressAtAlert.append(progressText ? progressText() : QString());
        if (whileShown)
            whileShown(message);
    }
    // Confirmations are recorded and answered with `answers` in turn
    // (declined once they run out).
    bool confirm(const AlertMessage& message) override {
        confirmations.append(message);
        return !answers.isEmpty() && answers.takeFirst();
    }
    std::function<QString()> progressText;
    // What happens while the alert is on screen, before it is dismissed.
    std::function<void(const AlertMessage&)> whileShown;
    QList<AlertMessage> alerts;
    QStringList progressAtAlert;
    QList<AlertMessage> confirmations;
    QList<bool> answers;
};

class WorkflowFixture : public ::testing::Test {
public:
    void SetUp() override;
    void TearDown() override;

    // Info.json, with the catalogue and firmware directory on the test server
    // unless `catalogueUrl` names another address. `signingKeys` (Base64
    // public-key lines) become "FirmwareSigningKeys"; none: no such entry.
    void writeInfo(const QString& catalogueUrl = {}, const QStringList& signingKeys = {});
    // A shipped container for the table's product; empty bytes remove it.
    void writeShipped(const QString& fileName, const QByteArray& bytes);
    void installProgrammerStandIns(const QByteArray& plan);
    void createController();

    // The device records the detector would publish.
    static DeviceRecord dfuRecord();
    static DeviceRecord hidRecord();
    // Publishes the record as the detector would, after addToSysfs().
    void plug(const DeviceRecord& device, std::optional<int> hidrawIndex = std::nullopt);
    // Puts a device at the record's bus and address into the simulated sysfs
    // (once), with a hidraw node for a HID record, for the device's lock and
    // the HID route's node to be found. The stand-in carries ids of no
    // product in the table, so that the detector is driven by the test alone.
    // Its hidraw node is /dev/hidraw<hidrawIndex>, by default the next one
    // from 0 on (the simulated bootloader's first device is /dev/hidraw0).
    void addToSysfs(const DeviceRecord& device, std::optional<int> hidrawIndex = std::nullopt);
    // Publishes no device; the stand-in stays in sysfs.
    void unplug();
    // The stand-in's hidraw node ("/dev/hidrawN") and sysfs path, once plugged.
    QString hidrawNodeOf(const DeviceRecord& device) const;
    QString sysPathOf(const DeviceRecord& device) const;

    WindowState state() const;
    // Runs the event loop until `done` holds (false after `limitMs`).
    static bool waitFor(const std::function<bool()>& done, int limitMs = 20000);

    VXDeviceDetect* detector() const;
    VXFirmwareList* lister() const;
    VXFirmwareDownload* downloader() const;
    VXFirmwareFlash* programmerFlash() const { return programmerFlashOf(*controller_); }
    std::shared_ptr<VXHIDUpdater> hidUpdater() const { return hidUpdaterOf(*controller_); }
    QString resource(const QString& name) const { return resources_.filePath(name); }
    QString savedCopyPath(const QString& deviceName) const;

    QTemporaryDir resources_;
    std::unique_ptr<MockUsbBus> sysfs_; // made by the first plug()
    struct StandIn {
        QString sysPath;
        QString hidrawNode;
    };
    QMap<QPair<int, int>, StandIn> standIns_; // by bus number and address
    TestHttpServer server_;
    AlertsWithContext alerts_;
    std::unique_ptr<MainWindowController> controller_;
};

// Containers of the two products, as shipped or downloaded.
QByteArray padContainer(const QString& version, int day = 1);
QByteArray synthContainer(const QString& version);
// A valid Intel HEX payload of a few kilobytes.
QByteArray demoPayload();

// Presses the SELECT title of a table row as the pointer would.
void pressSelect(VXTableView* table, int row);
// The simulated HID bootloader as a Vornix Pad (04D8:23F9, pages of 256 bytes).
vornix::simhid::DeviceConfig vornixPad(std::chrono::microseconds latency = {});
