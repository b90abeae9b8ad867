#include "flash/dfu/VXFirmwareFlash.h"

#include "core/AppResources.h"
#include "core/DebugLog.h"
#include "core/Logging.h"
#include "core/SystemLog.h"
#include "core/TerminationSignals.h"
#include "flash/dfu/ProgrammerPartName.h"
#include "formats/IntelHexRecords.h"
#include "formats/RegularFile.h"
#include "usb/DeviceAccess.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Names tried for one second's failure log before giving up; more failures
// than that within a second are not a flash that somebody watches.
constexpr int kLogNameAttempts = 100;

// The launch tool says a few lines; a tool gone wild is not kept whole.
constexpr qsizetype kLaunchOutputKept = 64 * 1024;

// "120" for two minutes, "0.5" for half a second (the limits tests set).
QString seconds(int milliseconds) {
    return QString::number(milliseconds / 1000.0);
}

bool writeAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<std::size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        left -= written;
    }
    return true;
}

// The tools run in a process group of their own. The terminal sends Ctrl+C
// to its whole foreground group and systemd its SIGTERM to a service's whole
// group: in the program's group either would end avrdude halfway through
// the image and leave the device erased and partly written. So only the
// program decides when a tool stops, and the program lets a write finish.
// With no terminal to read from in a group of its own, the tool reads
// nothing.
void runInOwnProcessGroup(QProcess& process) {
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    process.setStandardInputFile(QProcess::nullDevice());
}

// To the tool's whole group, so that what a tool started itself (the
// dfu-programmer a wrapper script runs) goes with it; to the tool alone
// when its group is not there.
void signalTool(QProcess& process, int signal) {
    const auto pid = static_cast<pid_t>(process.processId());
    if (pid > 0 && ::kill(-pid, signal) == 0)
        return;
    if (signal == SIGKILL)
        process.kill();
    else
        process.terminate();
}

// How a tool that a signal ended is reported: the signal's number and
// name, never the tool's last line, which says nothing about it.
QString signalEnding(const QString& tool, const QString& program, int signal) {
    return QStringLiteral("%1 %2 was terminated by signal %3 (%4)")
        .arg(tool, program)
        .arg(signal)
        .arg(TerminationSignals::signalName(signal));
}

} // namespace

QLatin1StringView VXFirmwareFlash::statusName(Status status) {
    switch (status) {
    case Status::Idle:
        return QLatin1StringView("");
    case Status::Running:
        return QLatin1StringView("Running");
    case Status::FlashOK:
        return QLatin1StringView("FlashOK");
    case Status::FlashNOK:
        return QLatin1StringView("FlashNOK");
    }
    return {}; // every value has its case above
}

QLatin1StringView VXFirmwareFlash::launchStateName(LaunchPhase phase) {
    switch (phase) {
    case LaunchPhase::NotStarted:
        return QLatin1StringView("");
    case LaunchPhase::Launching:
        return QLatin1StringView("Launching");
    case LaunchPhase::Launched:
        return QLatin1StringView("Launched");
    case LaunchPhase::LaunchFailed:
        return QLatin1StringView("LaunchFailed");
    case LaunchPhase::LaunchSkipped:
        return QLatin1StringView("LaunchSkipped");
    }
    return {}; // every value has its case above
}

QLatin1StringView VXFirmwareFlash::operationName(Operation operation) {
    switch (operation) {
    case Operation::Unknown:
        return QLatin1StringView("");
    case Operation::Writing:
        return QLatin1StringView("Writing");
    case Operation::Reading:
        return QLatin1StringView("Reading");
    case Operation::None:
        return QLatin1StringView("N/A");
    }
    return {}; // every value has its case above
}

VXFirmwareFlash::VXFirmwareFlash(const QUrl& hexFile, const QString& target, QObject* parent)
    : QObject(parent), hexURL_(hexFile), target_(target), outputString_(QLatin1String("")) {
    for (QTimer* timer : {&silenceTimer_, &programmerKillTimer_, &launchTimer_, &launchKillTimer_})
        timer->setSingleShot(true);
    connect(&silenceTimer_, &QTimer::timeout, this, &VXFirmwareFlash::programmerSilent);
    connect(&programmerKillTimer_, &QTimer::timeout, this, [this] {
        if (!task_ || task_->state() == QProcess::NotRunning)
            return;
        vornix::logging::debugLog(
            vornixFlashDfu(), QStringLiteral("Programmer tool %1 did not end within %2 seconds of "
                                             "SIGTERM; sending SIGKILL")
                                  .arg(task_->program(), seconds(kStopGraceMs)));
        signalTool(*task_, SIGKILL);
    });
    connect(&launchTimer_, &QTimer::timeout, this, [this] {
        stopLauncher(QStringLiteral("Launch tool %1 did not end within %2 seconds and was stopped")
                         .arg(launcher_->program(), seconds(launchTimeLimit_)));
    });
    connect(&launchKillTimer_, &QTimer::timeout, this, [this] {
        if (!launcher_ || launcher_->state() == QProcess::NotRunning)
            return;
        vornix::logging::debugLog(vornixFlashDfu(),
                                  QStringLiteral("Launch tool %1 did not end within %2 seconds of "
                                                 "SIGTERM; sending SIGKILL")
                                      .arg(launcher_->program(), seconds(kStopGraceMs)));
        signalTool(*launcher_, SIGKILL);
    });
}

VXFirmwareFlash::~VXFirmwareFlash() {
    // The object may go while a tool still runs (application quit from
    // outside the quit rule, a flasher replaced during the launch step); do
    // not leave the child behind, and do not wait for it long.
    for (QProcess* process : {task_, launcher_}) {
        if (!process)
            continue;
        process->disconnect(this);
        if (process->state() != QProcess::NotRunning) {
            signalTool(*process, SIGKILL);
            process->waitForFinished(1000);
        }
    }
}

QStringList VXFirmwareFlash::programmerArguments() const {
    const QString config = AppResources::resourcePath(QLatin1String(kProgrammerConfig));
    const QString image = QStringLiteral("application:w:%1").arg(hexURL_.toLocalFile());
    // avrdude matches the port's bus and address as zero-filled three-digit
    // names ("usb:001:007"); "usb:1:7" would find nothing.
    QString port = QStringLiteral("usb");
    if (busNumber_ != 0 && devAddress_ != 0)
        port = QString::asprintf("usb:%03d:%03d", busNumber_, devAddress_);
    return {QStringLiteral("-C"), config,
            QStringLiteral("-p"), target_,
            QStringLiteral("-c"), QStringLiteral("flip2"),
            QStringLiteral("-P"), port,
            QStringLiteral("-U"), image};
}

QStringList VXFirmwareFlash::launchArguments() const {
    if (dfuProgrammerTarget_.isNull())
        return {};
    QString targetArgument = dfuProgrammerTarget_;
    if (busNumber_ != 0 && devAddress_ != 0)
        targetArgument =
            QStringLiteral("%1:%2,%3").arg(dfuProgrammerTarget_).arg(busNumber_).arg(devAddress_);
    return {targetArgument, QStringLiteral("launch")};
}

QString VXFirmwareFlash::lastToolLine() const {
    constexpr qsizetype kMostCharacters = 200;
    QStringList lines;
    for (const QString& line : outputString_.split(QLatin1Char('\n')))
        for (const QString& part : line.split(QLatin1Char('\r')))
            if (!part.trimmed().isEmpty())
                lines << part.trimmed();
    for (auto line = lines.crbegin(); line != lines.crend(); ++line)
        if (line->contains(QLatin1String("error"), Qt::CaseInsensitive))
            return line->left(kMostCharacters);
    return lines.isEmpty() ? QString() : lines.last().left(kMostCharacters);
}

QString VXFirmwareFlash::failureLine() const {
    return toolEnding_.isEmpty() ? lastToolLine() : toolEnding_;
}

QString VXFirmwareFlash::logFileName(const QDateTime& when, int attempt) {
    // No ":" or "/" so that the name is valid on every common file system.
    QString name = QStringLiteral("VornixUpdater-%1")
                       .arg(when.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")));
    if (attempt > 1)
        name += QStringLiteral("-%1").arg(attempt);
    return name + QStringLiteral(".log");
}

QString VXFirmwareFlash::payloadRefusal(const QString& path) {
    using vornix::firmware::kMaxIntelHexPayloadBytes;
    // Only a regular file, read up to the cap whatever size it claims: files
    // in /proc claim none, and a payload may grow while it is read. A FIFO
    // or a device is refused without blocking.
    const auto file = vornix::firmware::readRegularFile(
        QFile::encodeName(path).toStdString(), kMaxIntelHexPayloadBytes,
        "more than a firmware image can be");
    if (!file.ok)
        return QStringLiteral("Cannot read the firmware image: %1")
            .arg(QString::fromStdString(file.error));
    const std::string_view text(reinterpret_cast<const char*>(file.bytes.data()),
                                file.bytes.size());
    // Read as the programmer tool reads: it passes over lines without a
    // record, and runs a record on past the end of its segment.
    const auto records = vornix::firmware::checkIntelHexText(
        text, vornix::firmware::IntelHexRoute::ProgrammerTool);
    if (records.fault() == vornix::firmware::IntelHexFault::None)
        return {};
    return QStringLiteral("Firmware image %1 refused: %2")
        .arg(path, QString::fromStdString(records.faultText()));
}

void VXFirmwareFlash::start() {
    if (task_ || ended_)
        return; // one run per object
    // A part id with avrdude's options in it ("x128a4u/S") makes the tool
    // print and exit 0 with nothing written, and one that starts with "-" is
    // an option. The programmer tool would erase the device before it found
    // a fault in the payload, or write what it could make of it. So both are
    // checked first.
    QString refusal = ProgrammerPartName::refusal(target_);
    if (refusal.isEmpty())
        refusal = payloadRefusal(hexURL_.toLocalFile());
    if (!refusal.isEmpty()) {
        ended_ = true;
        QMetaObject::invokeMethod(
            this, [this, refusal] { refuseStart(refusal); }, Qt::QueuedConnection);
        return;
    }
    task_ = new QProcess(this);
    emit taskChanged(task_);
    task_->setProgram(AppResources::resourcePath(QLatin1String(kProgrammerTool)));
    const QStringList arguments = programmerArguments();
    vornix::logging::debugLog(
        vornixFlashDfu(),
        QStringLiteral("Arguments : (\n    %1\n)").arg(arguments.join(QStringLiteral(",\n    "))));
    task_->setArguments(arguments);
    // Only the error output is read; the tool's standard output stays the
    // application's own.
    task_->setProcessChannelMode(QProcess::ForwardedOutputChannel);
    runInOwnProcessGroup(*task_);
    connect(task_, &QProcess::readyReadStandardError, this, &VXFirmwareFlash::readErrorOutput);
    connect(task_, &QProcess::finished, this, &VXFirmwareFlash::processFinished);
    connect(task_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // A tool that cannot be started never finishes; report it after
        // "Running" has been published, as for any other failure.
        if (error == QProcess::FailedToStart)
            QMetaObject::invokeMethod(this, &VXFirmwareFlash::processFailedToStart,
                                      Qt::QueuedConnection);
    });
    task_->start(QIODevice::ReadOnly);
    if (silenceLimit_ > 0)
        silenceTimer_.start(silenceLimit_);
    setStatus(Status::Running);
    setProgress(0.0);
}

void VXFirmwareFlash::readErrorOutput() {
    const QByteArray chunk = task_->readAllStandardError();
    if (chunk.isEmpty())
        return;
    if (silenceLimit_ > 0 && !ended_ && stopReason_.isEmpty())
        silenceTimer_.start(silenceLimit_);
    outputString_ += decoder_.decode(chunk);
    emit outputStringChanged(outputString_);
    // The last marks of a writing line usually arrive in the same read as the
    // line break that ends it; the last line is then already empty and the
    // count would stop short of the full bar although everything was
    // written. So a writing line that ended within this chunk is published
    // first, with its final count, before the last line is looked at.
    if (const auto completed = scanNewOutput()) {
        setLastOperation(Operation::Writing);
        setProgress(double(*completed));
    }
    parseProgress(outputString_);
}

std::optional<qsizetype> VXFirmwareFlash::scanNewOutput() {
    // Only what arrived since the last look: rescanning all output at every
    // chunk made a long line without breaks cost quadratic time.
    const qsizetype scanned = scanner_.scannedLength();
    if (scanned >= outputString_.size())
        return std::nullopt;
    return scanner_.feed(QStringView(outputString_).mid(scanned));
}

void VXFirmwareFlash::parseProgress(const QString&) {
    // The line being written at the moment: the text after the last "\n".
    scanNewOutput();
    switch (scanner_.lastLineOperation()) {
    case ProgressLineScanner::Operation::Writing:
        setLastOperation(Operation::Writing);
        setProgress(double(scanner_.lastLineMarks()));
        break;
    case ProgressLineScanner::Operation::Reading:
        setLastOperation(Operation::Reading);
        break;
    case ProgressLineScanner::Operation::None:
        setLastOperation(Operation::None);
        break;
    }
}

void VXFirmwareFlash::processFinished(int exitCode, QProcess::ExitStatus exitStatus) {
    if (ended_)
        return;
    // Pick up anything still buffered, so the failure log holds all of it.
    readErrorOutput();
    silenceTimer_.stop();
    programmerKillTimer_.stop();
    if (!stopReason_.isEmpty()) {
        toolEnding_ = stopReason_;
        fail(stopReason_, false);
        return;
    }
    if (exitStatus == QProcess::NormalExit && exitCode == 0) {
        ended_ = true;
        setStatus(Status::FlashOK);
        startDevice();
        return;
    }
    if (exitStatus == QProcess::CrashExit) {
        toolEnding_ = signalEnding(QStringLiteral("Programmer tool"), task_->program(), exitCode);
        fail(toolEnding_);
        return;
    }
    fail(QStringLiteral("Programmer tool %1 exited with status %2")
             .arg(task_->program())
             .arg(exitCode));
}

void VXFirmwareFlash::processFailedToStart() {
    if (ended_)
        return;
    silenceTimer_.stop();
    toolEnding_ = QStringLiteral("Programmer tool %1 could not be started: %2")
                      .arg(task_->program(), task_->errorString());
    fail(toolEnding_, false);
}

void VXFirmwareFlash::programmerSilent() {
    stopProgrammer(QStringLiteral("Programmer tool %1 was silent for %2 seconds and was stopped")
                       .arg(task_->program(), seconds(silenceLimit_)));
}

void VXFirmwareFlash::stop() {
    if (task_ && !ended_ && task_->state() != QProcess::NotRunning) {
        stopProgrammer(
            QStringLiteral("Programmer tool %1 was stopped on request").arg(task_->program()));
        return;
    }
    if (launcher_ && !launchEnded_ && launcher_->state() != QProcess::NotRunning)
        stopLauncher(
            QStringLiteral("Launch tool %1 was stopped on request").arg(launcher_->program()));
}

void VXFirmwareFlash::stopProgrammer(const QString& reason) {
    // The first reason stands: a stop asked for while the silent tool is
    // already being ended changes nothing. The run ends when the tool has
    // gone, so that nothing writes the device after "FlashNOK".
    if (ended_ || !stopReason_.isEmpty() || !task_ || task_->state() == QProcess::NotRunning)
        return;
    stopReason_ = reason;
    silenceTimer_.stop();
    endProcess(task_, programmerKillTimer_);
}

void VXFirmwareFlash::endProcess(QProcess* process, QTimer& killTimer) {
    // SIGTERM lets the tool release the device; SIGKILL is for one that
    // does not listen.
    signalTool(*process, SIGTERM);
    killTimer.start(kStopGraceMs);
}

void VXFirmwareFlash::fail(const QString& reason, bool explainAccess) {
    ended_ = true;
    vornix::logging::debugLog(vornixFlashDfu(), reason);
    if (explainAccess)
        explainRefusedDevice();
    saveOutput();
    setStatus(Status::FlashNOK);
}

void VXFirmwareFlash::refuseStart(const QString& reason) {
    startRefusal_ = reason;
    emit startRefusalChanged(startRefusal_);
    fail(reason, false);
}

void VXFirmwareFlash::explainRefusedDevice() {
    // avrdude says "no matching USB device found" for a device that is not
    // there and for one it may not open, and other versions word a refused
    // open otherwise. Whatever the tool said: a device node this user may
    // not open explains the failure, and its cure is the udev rules, not
    // plugging the device in again.
    vornix::usb::DeviceAccess::Query query;
    query.kind = vornix::usb::DeviceAccess::NodeKind::UsbDevice;
    query.vendorId = static_cast<std::uint16_t>(vendorId_);
    query.productId = static_cast<std::uint16_t>(productId_);
    query.busNumber = busNumber_;
    query.devAddress = devAddress_;
    const auto access = vornix::usb::DeviceAccess::check(query);
    if (!access.permissionDenied())
        return;
    vornix::logging::debugLog(vornixFlashDfu(),
                              QStringLiteral("No read/write access to %1").arg(access.node));
    vornix::logging::debugLog(vornixFlashDfu(), vornix::usb::DeviceAccess::permissionLogLine());
    setAccessProblem(vornix::usb::DeviceAccess::permissionMessage());
}

void VXFirmwareFlash::setAccessProblem(const QString& value) {
    accessProblem_ = value;
    emit accessProblemChanged(accessProblem_);
}

void VXFirmwareFlash::startDevice() {
    if (launcher_ || launchPhase_ != LaunchPhase::NotStarted)
        return; // one launch step per object
    if (dfuProgrammerTarget_.isNull()) {
        VX_LOG_ERROR(vornixFlashDfu, "Target for dfu-programmer not set");
        launchEnded_ = true;
        setLaunchPhase(LaunchPhase::LaunchSkipped);
        return;
    }
    launcher_ = new QProcess(this);
    launcher_->setProgram(AppResources::resourcePath(QLatin1String(kLaunchTool)));
    const QStringList arguments = launchArguments();
    vornix::logging::debugLog(vornixFlashDfu(),
                              QStringLiteral("Launch arguments : (\n    %1\n)")
                                  .arg(arguments.join(QStringLiteral(",\n    "))));
    launcher_->setArguments(arguments);
    // Its messages are kept for the failure log, which is where somebody
    // looks when the device did not start.
    launcher_->setProcessChannelMode(QProcess::MergedChannels);
    runInOwnProcessGroup(*launcher_);
    connect(launcher_, &QProcess::readyReadStandardOutput, this,
            &VXFirmwareFlash::readLaunchOutput);
    connect(launcher_, &QProcess::finished, this, &VXFirmwareFlash::launchFinished);
    connect(launcher_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // As for the programmer tool: reported once "Launching" is out.
        if (error == QProcess::FailedToStart)
            QMetaObject::invokeMethod(this, &VXFirmwareFlash::launchFailedToStart,
                                      Qt::QueuedConnection);
    });
    launcher_->start(QIODevice::ReadOnly);
    if (launchTimeLimit_ > 0)
        launchTimer_.start(launchTimeLimit_);
    // After the start, so that an observer may stop() the tool right away;
    // every outcome, a failed start too, arrives later from the event loop.
    setLaunchPhase(LaunchPhase::Launching);
}

void VXFirmwareFlash::readLaunchOutput() {
    launchOutput_ += launcher_->readAllStandardOutput();
    if (launchOutput_.size() > kLaunchOutputKept)
        launchOutput_.remove(0, launchOutput_.size() - kLaunchOutputKept);
}

void VXFirmwareFlash::launchFinished(int exitCode, QProcess::ExitStatus exitStatus) {
    if (launchEnded_)
        return;
    readLaunchOutput();
    launchTimer_.stop();
    launchKillTimer_.stop();
    if (!launchStopReason_.isEmpty())
        failLaunch(launchStopReason_);
    else if (exitStatus == QProcess::CrashExit)
        failLaunch(signalEnding(QStringLiteral("Launch tool"), launcher_->program(), exitCode));
    else if (exitCode != 0)
        failLaunch(QStringLiteral("Launch tool %1 exited with status %2")
                       .arg(launcher_->program())
                       .arg(exitCode));
    else {
        launchEnded_ = true;
        setLaunchPhase(LaunchPhase::Launched);
    }
}

void VXFirmwareFlash::launchFailedToStart() {
    if (launchEnded_)
        return;
    launchTimer_.stop();
    failLaunch(QStringLiteral("Launch tool %1 could not be started: %2")
                   .arg(launcher_->program(), launcher_->errorString()));
}

void VXFirmwareFlash::stopLauncher(const QString& reason) {
    if (launchEnded_ || !launchStopReason_.isEmpty() || !launcher_ ||
        launcher_->state() == QProcess::NotRunning)
        return;
    launchStopReason_ = reason;
    launchTimer_.stop();
    endProcess(launcher_, launchKillTimer_);
}

void VXFirmwareFlash::failLaunch(const QString& reason) {
    launchEnded_ = true;
    vornix::logging::debugLog(vornixFlashDfu(), reason);
    if (!launchOutput_.isEmpty())
        vornix::logging::debugLog(vornixFlashDfu(), QStringLiteral("Launch tool output:\n") +
                                                        QString::fromUtf8(launchOutput_));
    saveOutput();
    setLaunchProblem(reason);
    setLaunchPhase(LaunchPhase::LaunchFailed);
}

void VXFirmwareFlash::saveOutput() {
    vornix::logging::debugLog(vornixFlashDfu(), outputString_);
    const QString path = writeNewLog(QDir::homePath(), QDateTime::currentDateTime(),
                                     DebugLog::globalLogString().toUtf8());
    if (path.isEmpty())
        return;
    logFilePath_ = path;
    emit logFilePathChanged(logFilePath_);
}

QString VXFirmwareFlash::writeNewLog(const QString& directory, const QDateTime& when,
                                     const QByteArray& text) {
    const QDir dir(directory);
    // Exclusive creation, never through a link: a name that is taken, by an
    // earlier failure in the same second or by a link planted to make the
    // updater write elsewhere, is passed over for the next one.
    QString path;
    int fd = -1;
    int openError = 0;
    for (int attempt = 1; attempt <= kLogNameAttempts; ++attempt) {
        path = dir.filePath(logFileName(when, attempt));
        fd = ::open(QFile::encodeName(path).constData(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        openError = errno;
        if (fd >= 0 || openError != EEXIST)
            break;
    }
    if (fd < 0) {
        // Nothing else can be done about it; say so where an admin looks.
        VX_LOG_ERROR(vornixFlashDfu,
                     QStringLiteral("Cannot write %1: %2")
                         .arg(path, QString::fromLocal8Bit(std::strerror(openError))));
        return {};
    }
    const bool written = writeAll(fd, text);
    const int writeError = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed)
        VX_LOG_ERROR(
            vornixFlashDfu,
            QStringLiteral("Cannot write %1: %2")
                .arg(path, QString::fromLocal8Bit(std::strerror(written ? errno : writeError))));
    // The file is there, whole or not: it is the log to point at.
    return path;
}

void VXFirmwareFlash::setHexURL(const QUrl& value) {
    hexURL_ = value;
    emit hexURLChanged(hexURL_);
}

void VXFirmwareFlash::setTarget(const QString& value) {
    target_ = value;
    emit targetChanged(target_);
}

void VXFirmwareFlash::setDfuProgrammerTarget(const QString& value) {
    dfuProgrammerTarget_ = value;
    emit dfuProgrammerTargetChanged(dfuProgrammerTarget_);
}

void VXFirmwareFlash::setBusNumber(int value) {
    busNumber_ = value;
    emit busNumberChanged(busNumber_);
}

void VXFirmwareFlash::setDevAddress(int value) {
    devAddress_ = value;
    emit devAddressChanged(devAddress_);
}

void VXFirmwareFlash::setVendorId(int value) {
    vendorId_ = value;
    emit vendorIdChanged(vendorId_);
}

void VXFirmwareFlash::setProductId(int value) {
    productId_ = value;
    emit productIdChanged(productId_);
}

void VXFirmwareFlash::setLastOperation(Operation value) {
    operation_ = value;
    emit lastOperationChanged(lastOperation());
    emit operationChanged(value);
}

void VXFirmwareFlash::setProgress(double value) {
    progress_ = value;
    emit progressChanged(progress_);
}

void VXFirmwareFlash::setStatus(Status value) {
    status_ = value;
    emit statusChanged(status());
    emit flashStatusChanged(value);
}

void VXFirmwareFlash::setLaunchPhase(LaunchPhase value) {
    launchPhase_ = value;
    emit launchStateChanged(launchState());
    emit launchPhaseChanged(value);
}

void VXFirmwareFlash::setLaunchProblem(const QString& value) {
    launchProblem_ = value;
    emit launchProblemChanged(launchProblem_);
}

void VXFirmwareFlash::setSilenceLimit(int milliseconds) {
    silenceLimit_ = milliseconds;
    emit silenceLimitChanged(silenceLimit_);
}

void VXFirmwareFlash::setLaunchTimeLimit(int milliseconds) {
    launchTimeLimit_ = milliseconds;
    emit launchTimeLimitChanged(launchTimeLimit_);
}
