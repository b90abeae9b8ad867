#pragma once

// Text that came from outside (an HTTP reason phrase, a name in a signature's
// trusted comment, a part id from a device table) may hold control
// characters: printed to a terminal they move the cursor, clear the screen,
// set the window title or fake further lines; bidirectional overrides and
// zero-width characters change what it seems to say. Such text is stored and
// shown only with those characters made visible, by the rule every layer
// shares (formats/VisibleText.h). Ordinary text passes unchanged, so what a
// well-behaved server says reads as before.

#include "formats/VisibleText.h"

#include <QString>

class ControlCharacters {
public:
    // C0 controls (tab and line breaks included) and DEL become "\xNN", C1
    // controls, bidirectional formatting and invisible format characters
    // "\uNNNN"; everything else is unchanged, backslashes too unless they
    // are to be doubled. With backslashes kept, its own result comes back
    // unchanged.
    static QString escaped(const QString& text,
                           vornix::text::Backslashes backslashes = vornix::text::Backslashes::Kept);
};
