/*
 * Keeps the debug log in one static string guarded by a static mutex; every access, reading and
 * clearing included, takes the lock.
 */
#include "core/DebugLog.h"

#include <QMutexLocker>

QMutex DebugLog::mutex_;
QString DebugLog::text_;

void DebugLog::append(const QString& message) {
    QMutexLocker lock(&mutex_);
    text_ += QStringLiteral("[DEBUG] ") + message + QLatin1Char('\n');
}

QString DebugLog::globalLogString() {
    QMutexLocker lock(&mutex_);
    return text_;
}

void DebugLog::clear() {
    QMutexLocker lock(&mutex_);
    text_.clear();
}
