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
#include <QPointer>

#include <memory>

class MessageBoxAlertPresenter : public AlertPresenter {
public:
    void showAlert(const AlertMessage& message) override;
    // Call on the UI thread.
    bool confirm(const AlertMessage& message) override;

    // The updater's window, which an alert belongs to while none of the
    // application's windows is active (a flash that fails while the user
    // looks elsewhere): without a parent the window manager need not show
    // the alert with the window, nor raise it when the window is raised.
    void setWindow(QWidget* window) { window_ = window; }

    // The box an alert or a confirmation opens, not yet shown: over the
    // active window of the application, else over `window`.
    static std::unique_ptr<QMessageBox> alertBox(const AlertMessage& message,
                                                 QMessageBox::StandardButtons buttons,
                                                 QWidget* window = nullptr);

private:
    QPointer<QWidget> window_;
};
