#pragma once

// The container a flash command writes into a device. It is read once, and
// the bytes whose signature was checked are the bytes decoded and flashed.
//
// With signing keys it is held to the rule the window applies to a file the
// user opens: the signature beside it ("FILE.minisig") must be made by one of
// the keys. The signature is not tied to the file's name, since people rename
// the files they keep. A signature that is there but does not hold (another
// file's, damaged, by an unknown key, malformed, unreadable) refuses the file
// whatever the command line says; a file without one is flashed only when
// --allow-unsigned stands in for the window's question. Without keys nothing
// is checked.

#include "firmware/SigningKeys.h"
#include "formats/FirmwareContainer.h"

#include <optional>
#include <string>

namespace vornix::fwtool {

// The command-line help of both flash commands on the signature rule.
extern const char* const kFlashSignatureHelp;

// The decoded container of `path`; nothing, after printing on stderr why the
// file is not flashed, when it cannot be read, does not decode or fails the
// rule above. A file flashed without a signature is named in a warning.
std::optional<firmware::DecodedContainer>
readContainerToFlash(const std::string& path, const SigningKeys& keys, bool allowUnsigned);

} // namespace vornix::fwtool
