/*
 * Spawns a program with posix_spawn, its stdin from a file in a TempDir or from /dev/null, and its
 * stdout and stderr sent to two more files there. It then waits for the program and reads both
 * files back into a ProcessResult. The child's environment is this process's environ with the
 * extra "NAME=value" entries appended. The two public functions differ only in whether run gets an
 * input.
 */
#include "RunProcess.h"

#include "TempDir.h"

#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared here because the standard headers are not required to declare it; the loop below copies
// it.
extern char** environ;

namespace vornix::testing {

namespace {

ProcessResult run(const std::vector<std::string>& argv, const std::string* input,
                  const std::vector<std::string>& extraEnvironment) {
    // The TempDir lives until run returns, so the output files are read before it removes them.
    TempDir dir;
    const std::string outPath = dir.file("stdout"), errPath = dir.file("stderr");
    const std::string inPath = input ? dir.write("stdin", *input) : "/dev/null";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These opens happen in the child before the program starts, so descriptors 0, 1 and 2 point
    // at the files while this process's own streams stay untouched.
    posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    // posix_spawn takes char* arrays, hence the const_cast; the pointers stay valid because argv
    // and envStorage outlive the call.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStorage;
    for (char** e = environ; *e; ++e)
        envStorage.emplace_back(*e);
    envStorage.insert(envStorage.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char*> env;
    for (const std::string& e : envStorage)
        env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);

    ProcessResult result;
    pid_t pid;
    // posix_spawn does no PATH search, so argv[0] must be a path; if spawning fails, exitCode
    // stays -1.
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data()) == 0) {
        int status = 0;
        // A wait interrupted by a signal is retried; a child killed by a signal leaves exitCode at
        // -1.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status))
            result.exitCode = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    const auto out = readFile(outPath), err = readFile(errPath);
    result.out.assign(out.begin(), out.end());
    result.err.assign(err.begin(), err.end());
    return result;
}

} // namespace

ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extraEnvironment) {
    return run(argv, nullptr, extraEnvironment);
}

ProcessResult runProcessWithInput(const std::vector<std::string>& argv, const std::string& input,
                                  const std::vector<std::string>& extraEnvironment) {
    return run(argv, &input, extraEnvironment);
}

} // namespace vornix::testing
