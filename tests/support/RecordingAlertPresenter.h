#pragma once

// Records alerts instead of showing them, so no test ever blocks in one.
// Installs itself for its lifetime.

#include "core/AlertPresenter.h"

#include <QList>

class RecordingAlertPresenter : public AlertPresenter {
public:
    RecordingAlertPresenter() { AlertPresenter::install(this); }
    ~RecordingAlertPresenter() override { AlertPresenter::install(nullptr); }
    void showAlert(const AlertMessage& message) override { alerts.append(message); }

    QList<AlertMessage> alerts;
};
