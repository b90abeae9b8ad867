#pragma once

// A main window controller over this folder's resource directory, with alerts
// recorded instead of shown.

#include "app/MainWindowController.h"
#include "core/AlertPresenter.h"
#include "usb/VXDeviceDetect.h"

#include <QFrame>
#include <QObject>
#include <QVariant>

#include <gtest/gtest.h>

#include <memory>

class RecordingAlerts : public AlertPresenter {
public:
    QList<AlertMessage> alerts;
    void showAlert(const AlertMessage& message) override { alerts.append(message); }
};

class ControllerFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Which of the three panels are showing, as "help", "details", "table".
    QStringList visiblePanels() const;
    // A device the table does not ship firmware for.
    void plugDevice() {
        DeviceRecord device;
        device.protocol = DeviceRecord::Protocol::Dfu;
        controller->detector()->setPluggedDevice(device);
    }
    void unplugDevice() { controller->detector()->setPluggedDevice(std::nullopt); }

    RecordingAlerts alerts;
    std::unique_ptr<MainWindowController> controller;
};
