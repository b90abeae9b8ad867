#include "core/ControlCharacters.h"

#include "formats/VisibleText.h"

QString ControlCharacters::escaped(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    const std::string shown = vornix::text::visibleText(std::string_view(utf8.data(), utf8.size()));
    return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}
