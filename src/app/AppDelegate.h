#pragma once

// The application's delegate: creates and shows the main window controller
// when launching has finished, is the process-wide sink of the debug log, and
// decides every quit request — the Quit button, Ctrl+Q, a window-manager
// close and a session logout all pass the same termination rule:
//
//   a flash of either route writes a device        -> cancel, silently
//   (MainWindowController::flashInProgress())
//   anything else                                  -> terminate now
//
// What Qt allows: requests made inside the application (button, shortcut,
// window close) can be refused. A session logout reaches the application only
// on X11 desktops with session management (XSMP); there the logout is
// cancelled when the session manager allows interaction. Wayland sessions
// give no chance to refuse; aboutToQuit comes too late to cancel and only
// runs applicationWillTerminate().
//
// SIGINT (Ctrl+C at the terminal the updater was started from), SIGTERM and
// SIGHUP are quit requests too: main() hands them to signalReceived() from
// the event loop (TerminationSignals). One that the rule refuses is not
// forgotten, since nobody would send it again: the application quits when
// the flash is over. The programmer tools are in
// process groups of their own, so the terminal's Ctrl+C does not reach them.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class MainWindowController;
class QSessionManager;

class AppDelegate : public QObject {
    Q_OBJECT
public:
    enum TerminateReply { TerminateCancel = 0, TerminateNow = 1 };

    explicit AppDelegate(QObject* parent = nullptr);
    ~AppDelegate() override;

    // The process's delegate, or null before one exists.
    static AppDelegate* shared();

    MainWindowController* mwc() const { return mwc_.get(); }
    // Takes ownership of the controller.
    void setMwc(std::unique_ptr<MainWindowController> controller);

    // The run's debug log ("[DEBUG] message\n" per line).
    static QString globalLogString();
    static void logString(const QString& message);

    // Creates the controller (which loads its window) and shows the window.
    void applicationDidFinishLaunching();
    TerminateReply applicationShouldTerminate() const;
    void applicationWillTerminate() {}

    // A quit request: applies the rule and, when allowed, ends the event
    // loop. True when the application is ending.
    bool terminate(QObject* sender = nullptr);

    // What ending the event loop means; QCoreApplication::quit by default.
    void setQuitFunction(std::function<void()> quit) { quit_ = std::move(quit); }

    // Routes the session manager's logout request through the rule.
    void commitData(QSessionManager& manager);

    // A quit request by a signal: quits now when the rule allows, otherwise
    // as soon as the flash that holds it back is over.
    void signalReceived(int signal);
    // A signal asked to quit, and a flash holds the quit back.
    bool signalledQuitHeld() const { return signalledQuit_; }

    // A later start of the updater asked for the window (SingleInstance):
    // shows it if it is hidden or minimised, raises it and asks for the
    // focus. `activationToken` is that start's Wayland activation token,
    // empty when it had none.
    void bringWindowForward(const QString& activationToken);

private:
    void attachController();
    void quitIfSignalled();

    std::unique_ptr<MainWindowController> mwc_;
    std::function<void()> quit_;
    // A signal asked to quit while a flash held it back.
    bool signalledQuit_ = false;
};
