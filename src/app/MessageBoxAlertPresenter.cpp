/*
 * Builds warning message boxes whose labels all show plain text, and shows them modally. showAlert
 * runs an Ok-only box at once on the UI thread; from another thread it makes the caller wait until
 * the UI thread has run it. confirm asks Open or Cancel.
 */
#include "app/MessageBoxAlertPresenter.h"

#include <QApplication>
#include <QLabel>
#include <QThread>

namespace {
void runAlert(const AlertMessage& message, QWidget* window) {
    MessageBoxAlertPresenter::alertBox(message, QMessageBox::Ok, window)->exec();
}
} // namespace

std::unique_ptr<QMessageBox>
MessageBoxAlertPresenter::alertBox(const AlertMessage& message,
                                   QMessageBox::StandardButtons buttons, QWidget* window) {
    // The active window comes first, so the box sits over whatever the user has in front. window_
    // is only the fallback and may be null, which gives a box with no parent.
    QWidget* parent = QApplication::activeWindow();
    if (!parent)
        parent = window;
    auto box = std::make_unique<QMessageBox>(
        QMessageBox::Warning, QApplication::applicationDisplayName(), QString(), buttons, parent);
    box->setTextFormat(Qt::PlainText);
    box->setText(message.text);
    box->setInformativeText(message.informativeText);
    // Not every Qt passes the box's text format on to the informative text's
    // label, which would guess rich text from the first tag it sees.
    for (QLabel* label : box->findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);
    return box;
}

void MessageBoxAlertPresenter::showAlert(const AlertMessage& message) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    if (QThread::currentThread() == app->thread()) {
        runAlert(message, window_);
        return;
    }
    // BlockingQueuedConnection keeps the calling thread waiting until the box is closed, and that
    // wait is also what keeps the captured reference to message valid inside the lambda.
    QMetaObject::invokeMethod(
        app, [this, &message] { runAlert(message, window_); }, Qt::BlockingQueuedConnection);
}

bool MessageBoxAlertPresenter::confirm(const AlertMessage& message) {
    const auto box = alertBox(message, QMessageBox::Open | QMessageBox::Cancel, window_);
    box->setDefaultButton(QMessageBox::Cancel);
    box->setEscapeButton(QMessageBox::Cancel);
    return box->exec() == QMessageBox::Open;
}
