#pragma once

// A directory that only its user may use, opened for work through the
// *at() calls. The directory's own name is never followed as a link, and it
// must belong to the effective user: in a shared place such as the temporary
// directory anyone may have created that name first, and in the home a link
// there would send our writes elsewhere. Qt-free.

#include "formats/FileDescriptor.h"

#include <string>

class PrivateDirectory {
public:
    enum class WhenMissing { Create, Leave };
    // What to do with a directory of ours that others may enter: make it
    // 0700 (it is ours, so loose modes are only an old default), or refuse it
    // (where it was not made by us, loose modes are a sign of a planted one).
    enum class WhenOpenToOthers { Tighten, Refuse };

    // Opens `path` (created with mode 0700, and its missing parents with the
    // default mode, when it is missing and `missing` is Create). On refusal
    // or failure returns an invalid descriptor and says why in `error`; a
    // missing directory that is left alone gives an invalid descriptor and an
    // empty `error`.
    static FileDescriptor open(const std::string& path, WhenMissing missing,
                               WhenOpenToOthers openToOthers, std::string& error);
};
