#pragma once

// The updater's borderless top-level window: no title bar and no frame, yet
// it takes keyboard focus like any other window (so keyboard users and the
// active-window hover rule of the buttons keep working). It knows the
// controller that built it, which is where actions sent without a target end
// up, and it asks a close guard before a window-manager close goes through.

#include <QPointer>
#include <QWidget>

#include <functional>

class VXWindow : public QWidget {
    Q_OBJECT
public:
    explicit VXWindow(QWidget* parent = nullptr);

    // Always true: the window takes keyboard focus although it has no title bar.
    bool canBecomeKeyWindow() const { return true; }

    QObject* windowController() const { return windowController_; }
    void setWindowController(QObject* controller) { windowController_ = controller; }

    // Consulted on every close request from the window manager (Alt+F4, the
    // task bar's close). Returning false keeps the window open.
    using CloseGuard = std::function<bool()>;
    void setCloseGuard(CloseGuard guard) { closeGuard_ = std::move(guard); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QPointer<QObject> windowController_;
    CloseGuard closeGuard_;
};
