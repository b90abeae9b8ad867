#include "app/MessageBoxAlertPresenter.h"

#include <QApplication>
#include <QLabel>
#include <QThread>

namespace {
void runAlert(const AlertMessage& message) {
    MessageBoxAlertPresenter::alertBox(message, QMessageBox::Ok)->exec();
}
} // namespace

std::unique_ptr<QMessageBox>
MessageBoxAlertPresenter::alertBox(const AlertMessage& message,
                                   QMessageBox::StandardButtons buttons) {
    auto box =
        std::make_unique<QMessageBox>(QMessageBox::Warning, QApplication::applicationDisplayName(),
                                      QString(), buttons, QApplication::activeWindow());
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
        runAlert(message);
        return;
    }
    QMetaObject::invokeMethod(
        app, [&message] { runAlert(message); }, Qt::BlockingQueuedConnection);
}

bool MessageBoxAlertPresenter::confirm(const AlertMessage& message) {
    const auto box = alertBox(message, QMessageBox::Open | QMessageBox::Cancel);
    box->setDefaultButton(QMessageBox::Cancel);
    box->setEscapeButton(QMessageBox::Cancel);
    return box->exec() == QMessageBox::Open;
}
