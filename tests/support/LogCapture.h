#pragma once

// Collects the system-log lines (Qt messages) written while it lives.

#include <QString>
#include <QStringList>
#include <QtGlobal>

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const { return lines_; }
    // True when a line contains `text`.
    bool contains(const QString& text) const;

private:
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message);
    static LogCapture* current_;
    QtMessageHandler previous_;
    QStringList lines_;
};
