#pragma once

// The keys the network commands verify the catalogue and releases with:
// Info.json's "FirmwareSigningKeys" and, added to them, every --key given on
// the command line.

#include "CommandLine.h"
#include "firmware/SigningKeys.h"

#include <optional>

namespace vornix::fwtool {

// Info.json's keys and those of every --key in `args`, each the Base64 line
// of a minisign public key or the path of a .pub file. Nothing, after
// printing why on stderr, when a --key is not a key: a mistyped key must not
// quietly check less than was asked for.
std::optional<SigningKeys> signingKeysWith(const ParsedArguments& args);

// The keys of the --key arguments alone, read the same way; no key required
// when none was given.
std::optional<SigningKeys> givenSigningKeys(const ParsedArguments& args);

} // namespace vornix::fwtool
