/*
 * Converts the QString to UTF-8, escapes it with the shared visibleText rule, and converts the
 * result back.
 */
#include "core/ControlCharacters.h"

QString ControlCharacters::escaped(const QString& text, vornix::text::Backslashes backslashes) {
    const QByteArray utf8 = text.toUtf8();
    const std::string shown =
        vornix::text::visibleText(std::string_view(utf8.data(), utf8.size()), backslashes);
    return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}
