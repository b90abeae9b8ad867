#pragma once

// For a test that cannot run in this environment (a tool missing, no right to
// mount): on a developer's machine it is skipped with the reason, but under
// CI=true it fails, so the pipeline never reports a check it did not make.
// Use as a statement inside a TEST body; it returns from the test.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace vornix::testing {

inline bool runningUnderCi() {
    const char* ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}

} // namespace vornix::testing

#define VORNIX_CANNOT_RUN(reason)                                                                  \
    do {                                                                                           \
        if (::vornix::testing::runningUnderCi())                                                   \
            GTEST_FAIL() << "cannot run under CI: " << (reason);                                   \
        else                                                                                       \
            GTEST_SKIP() << (reason);                                                              \
    } while (false)
