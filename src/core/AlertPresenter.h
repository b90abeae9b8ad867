#pragma once

// The one place where an error is shown to the user. Workers never show one
// themselves: they publish the AlertMessage (their observable `alert`), and
// whoever observes them shows it - the window from its event loop, the
// command-line tool on stderr. The application installs a presenter that
// shows a modal QMessageBox; command-line tools install one that prints to
// stderr; tests install a recording one, so no test ever blocks. Without an
// installed presenter, alerts go to stderr.

#include <QMetaType>
#include <QString>

struct AlertMessage {
    QString text;            // the headline, e.g. the error's description
    QString informativeText; // optional detail
};
Q_DECLARE_METATYPE(AlertMessage)

class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    // Shows the alert and returns when the user has dismissed it.
    virtual void showAlert(const AlertMessage& message) = 0;
    // Asks the user to go ahead with what the message describes and returns
    // the answer once given: true to go ahead. A presenter that cannot ask
    // shows the message and declines.
    virtual bool confirm(const AlertMessage& message);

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
