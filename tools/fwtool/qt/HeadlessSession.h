#pragma once

// What every Qt command of the firmware tool sets up: a QCoreApplication for
// the event loop the workers report on, and alerts printed on stderr instead
// of shown in a window. Also the private file a flash command hands to a
// flashing route, and what such a command says when a signal asks it to end.

#include "core/AlertPresenter.h"

#include <QCoreApplication>
#include <QUrl>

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

// Writes a decoded payload to a new file in this process's run directory,
// where the window decodes too (PayloadFile: private to the user, created
// exclusively, owner-only). The file goes with the run directory when the
// session ends, also after a signal asked the command to end; only a process
// killed outright leaves it, for the next start to remove. Its location, or
// an empty one after printing why on stderr.
QUrl writePrivatePayload(const std::vector<std::uint8_t>& payload);

// For a flash command that took the termination signals
// (TerminationSignals): true, after saying so on stderr, when one of them
// came before the write began, so that the command ends at once and writes
// nothing.
bool signalledBeforeWriting();
// What the command says when one of them comes during the write, which
// goes on to its end.
void sayWriteGoesOn(int signal);

} // namespace vornix::fwtool
