#pragma once

// Text that came from a server (catalogue rows, a container's trailer) is
// printed only after its control characters are made visible, so that no
// server can move the cursor, clear the screen or fake further lines and
// columns in the user's terminal, nor reorder or hide what it shows.

#include <QString>

namespace vornix::fwtool {

// C0 controls (tab and line breaks included), DEL, C1 controls,
// bidirectional formatting and invisible format characters become "\xNN" or
// "\uNNNN" (formats/VisibleText.h); a backslash becomes "\\". Everything
// else is unchanged.
QString printableText(const QString& text);

} // namespace vornix::fwtool
