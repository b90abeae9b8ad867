#pragma once

// System-log lines. Errors start with the operation's name and source line
// ("%s %d: Corrupted file"); progress lines are plain. They go through Qt's
// message handler, so they reach stderr or the journal as Qt is set up.

#include <QDebug>
#include <QString>

#define VX_LOG_ERROR(...)                                                                          \
    qWarning().noquote() << QStringLiteral("%1 %2: %3")                                            \
                                .arg(QLatin1String(Q_FUNC_INFO))                                   \
                                .arg(__LINE__)                                                     \
                                .arg(QString(__VA_ARGS__))

#define VX_LOG_INFO(...) qInfo().noquote() << QString(__VA_ARGS__)
