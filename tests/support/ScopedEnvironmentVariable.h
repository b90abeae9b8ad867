#pragma once

// Sets (or unsets) one environment variable of the test process for a scope
// and puts the old value back afterwards, so a case that moves
// XDG_RUNTIME_DIR or TMPDIR does not leak into the next one.

#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace vornix::testing {

class ScopedEnvironmentVariable {
public:
    // `value` nullopt: the variable is unset for the scope.
    ScopedEnvironmentVariable(const char* name, const std::optional<QByteArray>& value)
        : name_(name), wasSet_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~ScopedEnvironmentVariable() {
        if (wasSet_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    const char* name_;
    bool wasSet_;
    QByteArray old_;
};

} // namespace vornix::testing
