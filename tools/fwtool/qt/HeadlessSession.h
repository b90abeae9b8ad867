#pragma once

// What every Qt command of the firmware tool sets up: a QCoreApplication for
// the event loop the workers report on, and alerts printed on stderr instead
// of shown in a window. Also the private file a flash command hands to a
// flashing route.

#include "core/AlertPresenter.h"

#include <QCoreApplication>
#include <QTemporaryFile>

#include <cstdint>
#include <vector>

namespace vornix::fwtool {

class HeadlessSession {
public:
    HeadlessSession();
    ~HeadlessSession();
    HeadlessSession(const HeadlessSession&) = delete;
    HeadlessSession& operator=(const HeadlessSession&) = delete;

    int exec() { return app_.exec(); }

private:
    QCoreApplication app_;
    StderrAlertPresenter alerts_;
};

// Writes a decoded payload to a private temporary file (created exclusively,
// owner-only, removed with `file`). On failure prints why on stderr.
bool writePrivatePayload(QTemporaryFile& file, const std::vector<std::uint8_t>& payload);

} // namespace vornix::fwtool
