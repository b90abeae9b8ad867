#include "core/Logging.h"

#include "core/DebugLog.h"

#include <QByteArray>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

Q_LOGGING_CATEGORY(vornixApp, "vornix.app")
Q_LOGGING_CATEGORY(vornixCore, "vornix.core")
Q_LOGGING_CATEGORY(vornixUsb, "vornix.usb")
Q_LOGGING_CATEGORY(vornixFirmware, "vornix.firmware")
Q_LOGGING_CATEGORY(vornixFlashDfu, "vornix.flash.dfu")
Q_LOGGING_CATEGORY(vornixFlashHid, "vornix.flash.hid")

namespace vornix::logging {

namespace {

constexpr const char* kAreas[] = {"vornix.app",      "vornix.core",      "vornix.usb",
                                  "vornix.firmware", "vornix.flash.dfu", "vornix.flash.hid"};
constexpr int kAreaCount = sizeof kAreas / sizeof kAreas[0];

// Whether the rules want an area's debug-log lines printed too.
std::atomic<bool> printDebug[kAreaCount];

QtMessageHandler previousHandler = nullptr;
QLoggingCategory::CategoryFilter previousFilter = nullptr;

int areaOf(const char* categoryName) {
    if (!categoryName)
        return -1;
    for (int i = 0; i < kAreaCount; ++i)
        if (std::strcmp(categoryName, kAreas[i]) == 0)
            return i;
    return -1;
}

// The rules decide what is printed; the debug log gets every line.
void categoryFilter(QLoggingCategory* category) {
    if (previousFilter)
        previousFilter(category);
    const int area = areaOf(category->categoryName());
    if (area < 0)
        return;
    printDebug[area] = category->isDebugEnabled();
    category->setEnabled(QtDebugMsg, true);
}

void print(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (previousHandler) {
        previousHandler(type, context, message);
        return;
    }
    const QByteArray line = qFormatLogMessage(type, context, message).toLocal8Bit();
    std::fprintf(stderr, "%s\n", line.constData());
}

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const int area = areaOf(context.category);
    if (area < 0) {
        print(type, context, message);
        return;
    }
    if (type == QtDebugMsg) {
        DebugLog::append(message);
        if (!printDebug[area])
            return;
    }
    // Printed as the lines were before there were categories: without the
    // category's name in front.
    const QMessageLogContext plain(context.file, context.line, context.function, "default");
    print(type, plain, message);
}

} // namespace

void installMessageHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        previousHandler = qInstallMessageHandler(messageHandler);
        previousFilter = QLoggingCategory::installFilter(categoryFilter);
        // Debug-log lines stay in memory unless asked for; QT_LOGGING_RULES
        // and QT_LOGGING_CONF come after these rules and win.
        QLoggingCategory::setFilterRules(QStringLiteral("vornix.*.debug=false"));
    });
}

void debugLog(const QLoggingCategory& category, const QString& message) {
    installMessageHandler();
    qCDebug(category).nospace().noquote() << message;
}

} // namespace vornix::logging
