#pragma once

// Text that came from outside - a container's trailer, a catalogue row, a
// device's USB strings and serial number, a server's reason phrase, a lock
// holder's process name - is shown on terminals, in logs and in the window.
// Raw, its control characters move the cursor, clear the screen, set the
// window title or fake further lines; bidirectional overrides and isolates
// show its characters in another order than they are stored; zero-width and
// other invisible format characters make two different texts look alike.
// Before such text meets a terminal or a log, every one of those characters
// is made visible as an escape, and so is every byte that is not UTF-8.
// Ordinary text, of any script, passes unchanged. Pure function, no Qt, so
// the layers without Qt escape by the same rule as the others.

#include <string>
#include <string_view>

namespace vornix::text {

enum class Backslashes {
    Kept,    // a backslash stays as it is
    Doubled, // "\\", so that a "\x1b" sent as four characters reads differently
             // from an escape character made visible
};

// `utf8` with these made visible, everything else unchanged:
// - C0 controls (tab and line breaks included) and DEL as "\xNN";
// - C1 controls (U+0080-U+009F) as "\uNNNN";
// - the bidirectional formatting characters (U+061C, U+200E, U+200F,
//   U+202A-U+202E, U+2066-U+2069), the zero-width and invisible format
//   characters (U+00AD, U+180E, U+200B-U+200D, U+2060-U+2064, U+206A-U+206F,
//   U+FEFF, U+FFF9-U+FFFB, the tag characters U+E0001 and U+E0020-U+E007F,
//   and the few other invisible ones of the supplementary planes) and the
//   line and paragraph separators U+2028 and U+2029 as "\uNNNN", or
//   "\UNNNNNNNN" above U+FFFF;
// - every byte that is not part of a well-formed UTF-8 sequence (overlong
//   forms, surrogates and values above U+10FFFF included) as "\xNN".
// Hexadecimal digits are lower case. The result is plain printable UTF-8;
// with Backslashes::Kept it comes back unchanged when escaped again.
std::string visibleText(std::string_view utf8, Backslashes backslashes = Backslashes::Kept);

} // namespace vornix::text
