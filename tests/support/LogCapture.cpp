/*
 * The constructor makes this object current_ and installs handler, keeping the previous Qt handler
 * for the destructor to restore.
 */
#include "LogCapture.h"

LogCapture* LogCapture::current_ = nullptr;

LogCapture::LogCapture() {
    current_ = this;
    previous_ = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture() {
    qInstallMessageHandler(previous_);
    current_ = nullptr;
}

bool LogCapture::contains(const QString& text) const {
    for (const QString& line : lines_)
        if (line.contains(text))
            return true;
    return false;
}

// Type and context are dropped, and messages are not passed on.
void LogCapture::handler(QtMsgType, const QMessageLogContext&, const QString& message) {
    if (current_)
        current_->lines_.append(message);
}
