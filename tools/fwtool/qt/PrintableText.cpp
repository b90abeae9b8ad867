#include "PrintableText.h"

#include "formats/VisibleText.h"

namespace vornix::fwtool {

QString printableText(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    const std::string shown =
        text::visibleText(std::string_view(utf8.data(), utf8.size()), text::Backslashes::Doubled);
    return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}

} // namespace vornix::fwtool
