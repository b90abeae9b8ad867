#pragma once

// Shows alerts as modal message boxes over the updater's window. An alert
// raised on a worker thread is shown on the UI thread while the worker waits
// until the user has dismissed it. A confirmation is a message box whose
// default answer is to cancel.

#include "core/AlertPresenter.h"

class MessageBoxAlertPresenter : public AlertPresenter {
public:
    void showAlert(const AlertMessage& message) override;
    // Call on the UI thread.
    bool confirm(const AlertMessage& message) override;
};
