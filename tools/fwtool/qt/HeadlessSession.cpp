#include "HeadlessSession.h"

#include "core/Logging.h"
#include "core/TerminationSignals.h"
#include "firmware/PayloadFile.h"

#include <cstdio>

namespace vornix::fwtool {

namespace {
// QCoreApplication keeps references to its arguments for its whole life.
int appArgc = 1;
char appName[] = "vornix-fwtool";
char* appArgv[] = {appName, nullptr};
} // namespace

HeadlessSession::HeadlessSession() : app_(appArgc, appArgv) {
    vornix::logging::installMessageHandler();
    AlertPresenter::install(&alerts_);
    // Payload files of runs that died; this session's own run directory goes
    // when app_ is destroyed (PayloadFile registers that itself).
    PayloadFile::removeStaleRuns();
}

HeadlessSession::~HeadlessSession() {
    AlertPresenter::install(nullptr);
}

QUrl writePrivatePayload(const std::vector<std::uint8_t>& payload) {
    const QUrl location = PayloadFile::createFresh();
    if (PayloadFile::write(location.toLocalFile(), payload))
        return location;
    PayloadFile::remove(location);
    std::fprintf(stderr, "vornix-fwtool: cannot write the decoded firmware to %s\n",
                 qPrintable(location.toLocalFile()));
    return {};
}

bool signalledBeforeWriting() {
    const int signal = TerminationSignals::firstSignal();
    if (signal == 0)
        return false;
    std::fprintf(stderr, "vornix-fwtool: %s before the write began; nothing was written\n",
                 qPrintable(TerminationSignals::signalName(signal)));
    return true;
}

void sayWriteGoesOn(int signal) {
    std::fprintf(stderr,
                 "\nvornix-fwtool: %s: the write under way is finished first, then the command "
                 "ends\n",
                 qPrintable(TerminationSignals::signalName(signal)));
    std::fflush(stderr);
}

} // namespace vornix::fwtool
