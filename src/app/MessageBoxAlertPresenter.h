#pragma once

// Shows alerts as modal message boxes over the updater's window. An alert
// raised on a worker thread is shown on the UI thread while the worker waits
// until the user has dismissed it. A confirmation is a message box whose
// default answer is to cancel.
//
// An alert quotes others: a server's reason phrase, a device's answer, the
// name of the process that holds a device. Its texts are plain text, never
// rich text, so none of them can put a headline, a colour or a link into
// the updater's own alert.

#include "core/AlertPresenter.h"

#include <QMessageBox>

#include <memory>

class MessageBoxAlertPresenter : public AlertPresenter {
public:
    void showAlert(const AlertMessage& message) override;
    // Call on the UI thread.
    bool confirm(const AlertMessage& message) override;

    // The box an alert or a confirmation opens, not yet shown.
    static std::unique_ptr<QMessageBox> alertBox(const AlertMessage& message,
                                                 QMessageBox::StandardButtons buttons);
};
