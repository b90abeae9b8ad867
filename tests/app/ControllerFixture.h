#pragma once

// A main window controller over this folder's resource directory, with alerts
// recorded instead of shown and stand-ins for the workers it reads.

#include "app/MainWindowController.h"
#include "core/AlertPresenter.h"

#include <QFrame>
#include <QObject>
#include <QVariant>

#include <gtest/gtest.h>

#include <memory>

// A worker stand-in: publishes a "status" the way the flashers do.
class StubFlasher : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString status READ status WRITE setStatus NOTIFY statusChanged)
public:
    QString status() const { return status_; }
    void setStatus(const QString& status) {
        status_ = status;
        emit statusChanged();
    }
signals:
    void statusChanged();

private:
    QString status_;
};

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
    void plugDevice() {
        detector.setProperty("currentPluggedDevInfo", QVariantMap{{"Protocol", "DFU"}});
    }
    void unplugDevice() { detector.setProperty("currentPluggedDevInfo", QVariant()); }

    RecordingAlerts alerts;
    QObject detector;   // publishes currentPluggedDevInfo
    QObject downloader; // publishes lastDownloadedFwInfo
    std::unique_ptr<MainWindowController> controller;
};
