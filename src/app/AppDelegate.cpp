#include "app/AppDelegate.h"

#include "app/MainWindowController.h"
#include "core/DebugLog.h"
#include "core/Logging.h"
#include "core/SystemLog.h"
#include "core/TerminationSignals.h"
#include "ui/VXWindow.h"
#include "ui/WindowFonts.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSessionManager>

namespace {
AppDelegate* sharedDelegate = nullptr;
} // namespace

AppDelegate::AppDelegate(QObject* parent)
    : QObject(parent), quit_([] { QCoreApplication::quit(); }) {
    sharedDelegate = this;
#ifndef QT_NO_SESSIONMANAGER
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(
            app, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager& manager) { commitData(manager); }, Qt::DirectConnection);
    }
#endif
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &AppDelegate::applicationWillTerminate);
}

AppDelegate::~AppDelegate() {
    mwc_.reset();
    if (sharedDelegate == this)
        sharedDelegate = nullptr;
}

AppDelegate* AppDelegate::shared() {
    return sharedDelegate;
}

void AppDelegate::setMwc(std::unique_ptr<MainWindowController> controller) {
    mwc_ = std::move(controller);
    attachController();
}

QString AppDelegate::globalLogString() {
    return DebugLog::globalLogString();
}

void AppDelegate::logString(const QString& message) {
    vornix::logging::debugLog(vornixApp(), message);
}

void AppDelegate::applicationDidFinishLaunching() {
    WindowFonts::install();
    setMwc(std::make_unique<MainWindowController>());
    mwc_->showWindow(nullptr);
}

void AppDelegate::attachController() {
    if (!mwc_)
        return;
    connect(mwc_.get(), &MainWindowController::terminateRequested, this,
            [this](QObject* sender) { terminate(sender); });
    // After the flash's own handlers, from the event loop.
    connect(mwc_.get(), &MainWindowController::flashOver, this, &AppDelegate::quitIfSignalled,
            Qt::QueuedConnection);
    // A close from the window manager is a quit request like any other.
    mwc_->window()->setCloseGuard([this] {
        if (applicationShouldTerminate() == TerminateCancel)
            return false;
        // Let the close finish first, then end the loop.
        QMetaObject::invokeMethod(
            this, [this] { terminate(nullptr); }, Qt::QueuedConnection);
        return true;
    });
}

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate() const {
    // Ending the process while either route writes would leave the device
    // half written.
    return mwc_ && mwc_->flashInProgress() ? TerminateCancel : TerminateNow;
}

bool AppDelegate::terminate(QObject*) {
    if (applicationShouldTerminate() == TerminateCancel)
        return false;
    if (quit_)
        quit_();
    return true;
}

void AppDelegate::commitData(QSessionManager& manager) {
#ifndef QT_NO_SESSIONMANAGER
    if (applicationShouldTerminate() == TerminateNow)
        return;
    // The programmer tool is writing the device: ask the session to wait.
    if (manager.allowsInteraction()) {
        manager.cancel();
        manager.release();
    }
#else
    Q_UNUSED(manager);
#endif
}

void AppDelegate::signalReceived(int signal) {
    const bool held = applicationShouldTerminate() == TerminateCancel;
    VX_LOG_INFO(
        vornixApp,
        held ? QStringLiteral("%1 received; quitting once the flash is over")
                   .arg(TerminationSignals::signalName(signal))
             : QStringLiteral("%1 received; quitting").arg(TerminationSignals::signalName(signal)));
    signalledQuit_ = true;
    quitIfSignalled();
}

void AppDelegate::quitIfSignalled() {
    if (signalledQuit_ && terminate(nullptr))
        signalledQuit_ = false;
}

void AppDelegate::bringWindowForward(const QString& activationToken) {
    const bool withToken = !activationToken.isEmpty();
    VX_LOG_INFO(vornixApp,
                withToken
                    ? QStringLiteral("A later start asked for the window, with an activation token")
                    : QStringLiteral("A later start asked for the window"));
    VXWindow* window = mwc_ ? mwc_->window() : nullptr;
    if (!window)
        return;
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    // Wayland gives the focus only to a window that presents the token of a
    // user's action; Qt's Wayland plugin takes it from XDG_ACTIVATION_TOKEN
    // when the window asks to be activated. On X11 the window manager's
    // focus-stealing rules decide.
    if (withToken)
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
    window->activateWindow();
    // A token is good for one activation, and programs started later (the
    // mail client) must not inherit it.
    if (withToken)
        qunsetenv("XDG_ACTIVATION_TOKEN");
}
