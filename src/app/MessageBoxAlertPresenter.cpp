#include "app/MessageBoxAlertPresenter.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

namespace {
void runAlert(const AlertMessage& message) {
    QMessageBox box(QMessageBox::Warning, QApplication::applicationDisplayName(), message.text,
                    QMessageBox::Ok, QApplication::activeWindow());
    box.setInformativeText(message.informativeText);
    box.exec();
}
} // namespace

void MessageBoxAlertPresenter::showAlert(const AlertMessage& message) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    if (QThread::currentThread() == app->thread()) {
        runAlert(message);
        return;
    }
    QMetaObject::invokeMethod(
        app, [&message] { runAlert(message); }, Qt::BlockingQueuedConnection);
}

bool MessageBoxAlertPresenter::confirm(const AlertMessage& message) {
    QMessageBox box(QMessageBox::Warning, QApplication::applicationDisplayName(), message.text,
                    QMessageBox::Open | QMessageBox::Cancel, QApplication::activeWindow());
    box.setInformativeText(message.informativeText);
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Open;
}
