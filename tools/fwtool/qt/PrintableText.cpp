#include "PrintableText.h"

#include "core/ControlCharacters.h"

namespace vornix::fwtool {

QString printableText(const QString& text) {
    // Backslashes first, so that a "\x1b" the server sent as four characters
    // reads differently from an escape character made visible.
    QString doubled = text;
    doubled.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return ControlCharacters::escaped(doubled);
}

} // namespace vornix::fwtool
