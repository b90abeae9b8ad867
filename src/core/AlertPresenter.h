#pragma once

// The one place where workers and the window show an error to the user. The
// application installs a presenter that shows a modal QMessageBox; command-line
// tools install one that prints to stderr; tests install a recording one, so
// no test ever blocks. Without an installed presenter, alerts go to stderr.

#include <QString>

struct AlertMessage {
    QString text;            // the headline, e.g. the error's description
    QString informativeText; // optional detail
};

class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    // Shows the alert and returns when the user has dismissed it.
    virtual void showAlert(const AlertMessage& message) = 0;

    // The presenter in use; never null.
    static AlertPresenter& current();
    // Installs a presenter (not owned); nullptr restores the stderr one.
    static void install(AlertPresenter* presenter);
};

// Prints alerts to stderr and returns at once.
class StderrAlertPresenter : public AlertPresenter {
public:
    void showAlert(const AlertMessage& message) override;
};
