#include "GatedDfuFlash.h"

#include "flash/dfu/VXFirmwareFlash.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTest>

namespace {

// Generous: the tool only decodes a small container and starts a script.
constexpr int kStartTimeoutMs = 30000;

// Sourced by the stand-in programmer, where $dir is its own directory.
constexpr char kGatePlan[] = ": >\"$dir/writing\"\n"
                             "while [ ! -e \"$dir/gate-open\" ]; do sleep 0.02; done\n"
                             "rm -f \"$dir/writing\"\n"
                             "exit 0\n";

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

} // namespace

GatedDfuFlash::GatedDfuFlash(const QString& fwtool, const QString& container,
                             const QStringList& device) {
    if (!dir_.isValid())
        return;
    const QString standIns = QStringLiteral(VORNIX_SOURCE_DIR "/tests/flash/dfu/data/");
    for (const auto& [from, to] :
         {std::pair{"fake-programmer.sh", VXFirmwareFlash::kProgrammerTool},
          std::pair{"fake-launch.sh", VXFirmwareFlash::kLaunchTool}}) {
        if (!QFile::copy(standIns + QLatin1String(from), path(to)))
            return;
        QFile::setPermissions(path(to), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    if (!writeFile(path(VXFirmwareFlash::kProgrammerConfig), "# configuration\n") ||
        !writeFile(path("plan.sh"), kGatePlan))
        return;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VORNIX_UPDATER_RESOURCES"), dir_.path());
    environment.insert(QStringLiteral("HOME"), dir_.path());
    environment.insert(QStringLiteral("TMPDIR"), dir_.path());
    tool_.setProcessEnvironment(environment);
    tool_.start(fwtool, QStringList{QStringLiteral("flash-dfu"), container,
                                    QStringLiteral("--part"), QStringLiteral("x128a4u"),
                                    QStringLiteral("--target"), QStringLiteral("atxmega128a4u")} +
                            device);
    if (!tool_.waitForStarted(kStartTimeoutMs))
        return;
    // Also works without an event loop (the HID tests have none): the wait
    // for the tool's end is the poll.
    // writing() tells the test whether the programmer got there.
    static_cast<void>(QTest::qWaitFor(
        [this] { return programmerWaits() || tool_.waitForFinished(20); }, kStartTimeoutMs));
}

GatedDfuFlash::~GatedDfuFlash() {
    if (tool_.state() != QProcess::NotRunning)
        finish();
}

QString GatedDfuFlash::path(const char* name) const {
    return dir_.filePath(QLatin1String(name));
}

bool GatedDfuFlash::writing() const {
    return tool_.state() == QProcess::Running && programmerWaits();
}

bool GatedDfuFlash::programmerWaits() const {
    return QFile::exists(path("writing"));
}

void GatedDfuFlash::openGate() {
    writeFile(path("gate-open"), QByteArray());
}

int GatedDfuFlash::finish() {
    openGate();
    if (!tool_.waitForFinished(kStartTimeoutMs)) {
        tool_.kill();
        tool_.waitForFinished();
        return -1;
    }
    return tool_.exitStatus() == QProcess::NormalExit ? tool_.exitCode() : -1;
}

void GatedDfuFlash::kill() {
    tool_.kill();
    tool_.waitForFinished();
    // The programmer outlives the tool; it must be through the gate before
    // the directory, and the gate with it, goes away.
    openGate();
    static_cast<void>(QTest::qWaitFor([this] { return !programmerWaits(); }, kStartTimeoutMs));
}
