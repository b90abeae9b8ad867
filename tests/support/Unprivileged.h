#pragma once

// Running test code as a user without privileges. The tests run as root,
// which the kernel lets through every file permission, so a "this user may
// not open the device" case can only be seen from another user: the code
// under test runs in a forked child (or a started program) that has become
// nobody/nogroup with no supplementary groups. A test process that is not
// root is unprivileged already and runs the code as it is.

#include <functional>
#include <optional>
#include <string>

namespace vornix::testing {

// Becomes nobody/nogroup for good, without supplementary groups; nothing to
// do when not root. For a forked child or a QProcess child-process modifier.
bool dropPrivileges();

// Runs `work` in a forked child that has dropped its privileges and returns
// what it returned; nothing when the child could not drop them or died.
// `work` must not rely on threads of the parent (a forked child has none).
std::optional<std::string> runUnprivileged(const std::function<std::string()>& work);

} // namespace vornix::testing
