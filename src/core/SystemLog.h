#pragma once

// System-log lines, each in its area's category (Logging.h). Errors start
// with the operation's name and source line ("%s %d: Corrupted file");
// progress lines are plain. They go through the message handler, so they
// reach stderr or the journal as Qt is set up.

#include "core/Logging.h"

#include <QDebug>
#include <QString>

#define VX_LOG_ERROR(category, ...)                                                                \
    qCWarning(category).noquote() << QStringLiteral("%1 %2: %3")                                   \
                                         .arg(QLatin1String(Q_FUNC_INFO))                          \
                                         .arg(__LINE__)                                            \
                                         .arg(QString(__VA_ARGS__))

#define VX_LOG_INFO(category, ...) qCInfo(category).noquote() << QString(__VA_ARGS__)
