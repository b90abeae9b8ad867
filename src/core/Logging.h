#pragma once

// The updater's one logging path: Qt logging categories, one per area, and
// one message handler.
//
// - Debug-level messages of these categories are the run's debug log: the
//   handler appends each as "[DEBUG] message\n" to DebugLog, whose text the
//   failure log of a programmer-tool run copies. They always reach it, also
//   when logging rules switch them off; the rules decide only whether they
//   are printed as well, which by default they are not
//   (QT_LOGGING_RULES="vornix.usb.debug=true" prints the detector's).
// - Info and warning messages are the system log (SystemLog.h). They are
//   printed as before, without a category prefix, and can be switched off
//   by category ("vornix.firmware.info=false").
// Other messages (Qt's own, unknown categories) pass through untouched.

#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(vornixApp)      // "vornix.app"
Q_DECLARE_LOGGING_CATEGORY(vornixCore)     // "vornix.core"
Q_DECLARE_LOGGING_CATEGORY(vornixUsb)      // "vornix.usb"
Q_DECLARE_LOGGING_CATEGORY(vornixFirmware) // "vornix.firmware"
Q_DECLARE_LOGGING_CATEGORY(vornixFlashDfu) // "vornix.flash.dfu"
Q_DECLARE_LOGGING_CATEGORY(vornixFlashHid) // "vornix.flash.hid"

namespace vornix::logging {

// Installs the handler in front of the one in place (which then prints what
// is printed) and the category filter. The first call counts; later ones do
// nothing. The updater and vornix-fwtool call it at start-up, and the first
// debugLog() line of a process that has not makes sure of it.
void installMessageHandler();

// One line of the run's debug log, exactly as given.
void debugLog(const QLoggingCategory& category, const QString& message);

} // namespace vornix::logging
