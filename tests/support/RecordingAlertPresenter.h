#pragma once

// Records alerts instead of showing them, so no test ever blocks in one.
// Installs itself for its lifetime. Confirmations are recorded too and
// answered with `answers` in turn (declined once they run out).

#include "core/AlertPresenter.h"

#include <QList>

class RecordingAlertPresenter : public AlertPresenter {
public:
    RecordingAlertPresenter() { AlertPresenter::install(this); }
    ~RecordingAlertPresenter() override { AlertPresenter::install(nullptr); }
    void showAlert(const AlertMessage& message) override { alerts.append(message); }
    bool confirm(const AlertMessage& message) override {
        confirmations.append(message);
        return !answers.isEmpty() && answers.takeFirst();
    }

    QList<AlertMessage> alerts;
    QList<AlertMessage> confirmations;
    QList<bool> answers;
};
