#include "ui/VXWindow.h"

#include "ui/VXAccessible.h"

#include <QCloseEvent>

VXWindow::VXWindow(QWidget* parent) : QWidget(parent) {
    VXInstallAccessibleFactory();
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    // The layout's style sheet paints the window's face and its hairline border.
    setAttribute(Qt::WA_StyledBackground);
}

void VXWindow::closeEvent(QCloseEvent* event) {
    if (closeGuard_ && !closeGuard_()) {
        event->ignore();
        return;
    }
    event->accept();
}
