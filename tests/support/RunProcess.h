#pragma once

// Runs a program to completion for tests and collects what it printed.

#include <string>
#include <vector>

namespace vornix::testing {

struct ProcessResult {
    int exitCode = -1; // -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs `argv` (argv[0] is the program path) with optional extra environment
// entries "NAME=value" added to the test's own environment.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extraEnvironment = {});

// The same with `input` on its stdin (a file, so not a terminal) instead of
// /dev/null.
ProcessResult runProcessWithInput(const std::vector<std::string>& argv, const std::string& input,
                                  const std::vector<std::string>& extraEnvironment = {});

} // namespace vornix::testing
