#include "HeadlessSession.h"

#include "core/Logging.h"
#include "firmware/PayloadFile.h"

#include <QDir>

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

bool writePrivatePayload(QTemporaryFile& file, const std::vector<std::uint8_t>& payload) {
    file.setFileTemplate(
        QDir(QDir::tempPath()).filePath(QStringLiteral("vornix-fwtool-XXXXXX.hex")));
    const auto size = static_cast<qint64>(payload.size());
    const bool written = file.open() &&
                         file.write(reinterpret_cast<const char*>(payload.data()), size) == size &&
                         file.flush();
    if (!written)
        std::fprintf(stderr, "vornix-fwtool: cannot write the temporary firmware file: %s\n",
                     qPrintable(file.errorString()));
    file.close();
    return written;
}

} // namespace vornix::fwtool
