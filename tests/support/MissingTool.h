#pragma once

// Tests that need a program from outside the project (objcopy, srec_cat,
// avrdude, ...). Where one is missing such a test is skipped on a developer's
// machine, but fails under CI=true: there every tool is installed, and a test
// that quietly skips would hide that it never ran.

#include "CannotRun.h"

#include <string>

namespace vornix::testing {

// True when `program` is found on PATH.
bool haveProgram(const std::string& program);

} // namespace vornix::testing

// Ends the current test for want of `what`: a skip, or a failure under CI=true.
#define VORNIX_SKIP_FOR_MISSING_TOOL(what) VORNIX_CANNOT_RUN(std::string(what) + " is missing")
