/*
 * Makes text printable by escaping control characters and doubling backslashes.
 */
#include "PrintableText.h"

#include "core/ControlCharacters.h"

namespace vornix::fwtool {

QString printableText(const QString& text) {
    return ControlCharacters::escaped(text, text::Backslashes::Doubled);
}

} // namespace vornix::fwtool
