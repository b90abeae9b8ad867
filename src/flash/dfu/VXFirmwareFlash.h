#pragma once

// Writes a firmware image into a device whose bootloader speaks DFU. It does
// no USB work itself: it runs the programmer tool (avrdude's command line,
// programmer "flip2") from the resource directory, reads the tool's error
// output chunk by chunk on the event loop to publish the running operation and
// a progress count, and afterwards runs the launch tool (dfu-programmer's
// command line) to start the new firmware.
//
// Everything is published through observable properties whose NOTIFY signal
// fires on every set. `status` goes nil -> "Running" -> "FlashOK" or
// "FlashNOK"; "FlashOK" is published before the launch tool runs, and the
// failure log is written before "FlashNOK" is published. A part id that is
// not a plain part name (ProgrammerPartName) and a payload that breaks the
// Intel HEX record rules as this route reads them (formats/IntelHexRecords.h,
// IntelHexRoute::ProgrammerTool) go straight from nil to "FlashNOK": no tool
// is started for them.
//
// After "FlashOK" the launch step runs without blocking the event loop and
// publishes `launchState`: "Launching" while the launch tool runs, then
// "Launched" or "LaunchFailed"; "LaunchSkipped" at once when no launch target
// is set. A failed launch leaves `status` at "FlashOK" (the image is in the
// device), writes the failure log and sets `launchProblem` before
// "LaunchFailed". The run is over at "FlashNOK" or at the end of the launch
// step.
//
// No tool can hold the run for ever: a programmer tool that prints nothing on
// its error output for `silenceLimit` is ended and the run ends "FlashNOK";
// a launch tool that runs longer than `launchTimeLimit` is ended and the
// launch fails. stop() ends whichever tool runs, on request. A tool is ended
// with SIGTERM, and with SIGKILL when it is still there kStopGraceMs later.
//
// Each tool runs in a process group of its own, with no standard input:
// signals sent to the program's group (Ctrl+C at its terminal, a service
// manager's SIGTERM) do not reach the tools, so a write is never cut short
// but by the program itself. A stop signals the tool's whole group.
//
// One object per flash; all of its work happens on the thread that calls
// start(), which must run an event loop.

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>

#include "flash/dfu/ProgressLineScanner.h"

#include <optional>

class VXFirmwareFlash : public QObject {
    Q_OBJECT
    Q_PROPERTY(QUrl hexURL READ hexURL WRITE setHexURL NOTIFY hexURLChanged)
    Q_PROPERTY(QString target READ target WRITE setTarget NOTIFY targetChanged)
    Q_PROPERTY(QString dfuProgrammerTarget READ dfuProgrammerTarget WRITE setDfuProgrammerTarget
                   NOTIFY dfuProgrammerTargetChanged)
    Q_PROPERTY(int busNumber READ busNumber WRITE setBusNumber NOTIFY busNumberChanged)
    Q_PROPERTY(int devAddress READ devAddress WRITE setDevAddress NOTIFY devAddressChanged)
    Q_PROPERTY(int vendorId READ vendorId WRITE setVendorId NOTIFY vendorIdChanged)
    Q_PROPERTY(int productId READ productId WRITE setProductId NOTIFY productIdChanged)
    Q_PROPERTY(QProcess* task READ task NOTIFY taskChanged)
    Q_PROPERTY(QString outputString READ outputString NOTIFY outputStringChanged)
    Q_PROPERTY(QString lastOperation READ lastOperation NOTIFY lastOperationChanged)
    Q_PROPERTY(double progress READ progress WRITE setProgress NOTIFY progressChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString logFilePath READ logFilePath NOTIFY logFilePathChanged)
    Q_PROPERTY(QString accessProblem READ accessProblem WRITE setAccessProblem NOTIFY
                   accessProblemChanged)
    Q_PROPERTY(QString startRefusal READ startRefusal NOTIFY startRefusalChanged)
    Q_PROPERTY(QString launchState READ launchState NOTIFY launchStateChanged)
    Q_PROPERTY(QString launchProblem READ launchProblem NOTIFY launchProblemChanged)
    Q_PROPERTY(int silenceLimit READ silenceLimit WRITE setSilenceLimit NOTIFY silenceLimitChanged)
    Q_PROPERTY(int launchTimeLimit READ launchTimeLimit WRITE setLaunchTimeLimit NOTIFY
                   launchTimeLimitChanged)

public:
    // Where the run is: Idle until start(), then Running, and at the end
    // FlashOK or FlashNOK. Published as `status` ("", "Running", "FlashOK",
    // "FlashNOK").
    enum class Status { Idle, Running, FlashOK, FlashNOK };
    Q_ENUM(Status)
    // The launch step after FlashOK. Published as `launchState` ("" until the
    // step, then the value's name).
    enum class LaunchPhase { NotStarted, Launching, Launched, LaunchFailed, LaunchSkipped };
    Q_ENUM(LaunchPhase)
    // What the programmer tool's last output line is about. Published as
    // `lastOperation`: "" before the first output, "Writing", "Reading", or
    // "N/A" for a line that is neither.
    enum class Operation { Unknown, Writing, Reading, None };
    Q_ENUM(Operation)

    // The published text of each value; the only place these strings are
    // spelled.
    static QLatin1StringView statusName(Status status);
    static QLatin1StringView launchStateName(LaunchPhase phase);
    static QLatin1StringView operationName(Operation operation);

    // Resource names of the two tools and the programmer's configuration.
    static constexpr const char* kProgrammerTool = "at1AhSoh";
    static constexpr const char* kProgrammerConfig = "Ub2naish";
    static constexpr const char* kLaunchTool = "ohn8Ughi";

    // How long the programmer tool may print nothing on its error output
    // before it is taken for hung. avrdude reports its work as it goes, the
    // marks of its progress bars included; two minutes without a word is a
    // tool stuck on a device that no longer answers.
    static constexpr int kDefaultSilenceLimitMs = 120'000;
    // How long the launch tool may run. dfu-programmer starts the firmware
    // within a second or two, also when it has to look for the device.
    static constexpr int kDefaultLaunchTimeLimitMs = 30'000;
    // Between SIGTERM and SIGKILL when a tool is ended.
    static constexpr int kStopGraceMs = 3'000;

    VXFirmwareFlash(const QUrl& hexFile, const QString& target, QObject* parent = nullptr);
    ~VXFirmwareFlash() override;

    // Checks the payload, then runs the programmer tool. Called once per
    // object. A refused payload ends the run as "FlashNOK" once the event
    // loop runs again, so that the caller has returned by then.
    void start();
    // Derives lastOperation and progress from the output read so far (the
    // argument is not used: the whole of outputString is what counts).
    void parseProgress(const QString& output);
    // Starts the launch tool and returns; the outcome arrives as
    // launchState. Once per object; without a launch target it only
    // publishes "LaunchSkipped".
    void startDevice();
    // Ends the tool that runs now. During the programmer tool the run ends
    // "FlashNOK" with the failure log saying it was stopped, also when the
    // tool manages to exit 0 meanwhile: the device stays in its bootloader
    // and the next UPDATE writes it again. During the launch tool the launch
    // fails ("LaunchFailed", status stays "FlashOK"). Otherwise nothing.
    void stop();
    // Writes the whole debug log, the tool's output last, to a new file
    // "VornixUpdater-<date>.log" in the home directory, or
    // "VornixUpdater-<date>-N.log" (N = 2, 3, ...) when that name is taken: a
    // log is never written through a symbolic link and never replaces
    // another file.
    void saveOutput();

    // The programmer tool's argument vector for the current fields.
    QStringList programmerArguments() const;
    // The launch tool's argument vector; empty when no target name is set.
    QStringList launchArguments() const;
    // The failure log's file name for a moment in time; `attempt` 2 and up
    // give the names tried when the first one is taken.
    static QString logFileName(const QDateTime& when, int attempt = 1);
    // Creates a new failure log in `directory` for `when`, as saveOutput()
    // names it, and writes `text` into it. The path written; empty when no
    // file could be created (the reason goes to the system log).
    static QString writeNewLog(const QString& directory, const QDateTime& when,
                               const QByteArray& text);
    // Why the payload at `path` must not be flashed; empty when it passes the
    // Intel HEX record rules.
    static QString payloadRefusal(const QString& path);

    QUrl hexURL() const { return hexURL_; }
    void setHexURL(const QUrl& value);
    QString target() const { return target_; }
    void setTarget(const QString& value);
    QString dfuProgrammerTarget() const { return dfuProgrammerTarget_; }
    void setDfuProgrammerTarget(const QString& value);
    int busNumber() const { return busNumber_; }
    void setBusNumber(int value);
    int devAddress() const { return devAddress_; }
    void setDevAddress(int value);
    // USB ids of the device, used only to explain a failed run; 0 = unknown.
    int vendorId() const { return vendorId_; }
    void setVendorId(int value);
    int productId() const { return productId_; }
    void setProductId(int value);
    QProcess* task() const { return task_; }
    QString outputString() const { return outputString_; }
    // The programmer tool's last output line that reports an error, or else
    // its last line, trimmed and cut at 200 characters (a writing bar's
    // carriage returns end a line); empty before any output.
    QString lastToolLine() const;
    // Why the programmer tool's run failed, in one line for a report: how
    // the tool was ended when a signal, a stop or its silence ended it or it
    // could not start; otherwise what it said last (lastToolLine()).
    QString failureLine() const;
    Operation operation() const { return operation_; }
    QString lastOperation() const { return operationName(operation_); }
    // Publishes `lastOperation` and then operationChanged, also when the
    // value stays the same.
    void setLastOperation(Operation value);
    double progress() const { return progress_; }
    void setProgress(double value);
    Status flashStatus() const { return status_; }
    QString status() const { return statusName(status_); }
    // Publishes `status` and then flashStatusChanged, also when the value
    // stays the same.
    void setStatus(Status value);
    // Path of the failure log once it has been written; empty before.
    QString logFilePath() const { return logFilePath_; }
    // Set when the programmer tool failed while the device is plugged in but
    // this user may not open it: the text to show. Published before the
    // failure log is written, so the log holds it too.
    QString accessProblem() const { return accessProblem_; }
    void setAccessProblem(const QString& value);
    // Set when the run was refused before any tool started (the part id or
    // the payload): the reason, also in the failure log. Published before
    // "FlashNOK".
    QString startRefusal() const { return startRefusal_; }
    // Empty until the launch step; then "Launching", and at its end
    // "Launched", "LaunchFailed" or "LaunchSkipped".
    LaunchPhase launchPhase() const { return launchPhase_; }
    QString launchState() const { return launchStateName(launchPhase_); }
    // Publishes `launchState` and then launchPhaseChanged, also when the
    // value stays the same.
    void setLaunchPhase(LaunchPhase value);
    // Why the launch tool did not start the firmware (cannot start, exit
    // status, signal, time limit, stop); set before "LaunchFailed".
    QString launchProblem() const { return launchProblem_; }
    // In milliseconds; 0 or less: no limit. A change applies from the next
    // output or launch on.
    int silenceLimit() const { return silenceLimit_; }
    void setSilenceLimit(int milliseconds);
    int launchTimeLimit() const { return launchTimeLimit_; }
    void setLaunchTimeLimit(int milliseconds);

signals:
    void hexURLChanged(const QUrl& value);
    void targetChanged(const QString& value);
    void dfuProgrammerTargetChanged(const QString& value);
    void busNumberChanged(int value);
    void devAddressChanged(int value);
    void taskChanged(QProcess* value);
    void outputStringChanged(const QString& value);
    void lastOperationChanged(const QString& value);
    void progressChanged(double value);
    void statusChanged(const QString& value);
    void logFilePathChanged(const QString& value);
    void vendorIdChanged(int value);
    void productIdChanged(int value);
    void accessProblemChanged(const QString& value);
    void startRefusalChanged(const QString& value);
    void launchStateChanged(const QString& value);
    void launchProblemChanged(const QString& value);
    void silenceLimitChanged(int value);
    void launchTimeLimitChanged(int value);
    // Each follows the string property's own NOTIFY signal on every set.
    void flashStatusChanged(VXFirmwareFlash::Status value);
    void launchPhaseChanged(VXFirmwareFlash::LaunchPhase value);
    void operationChanged(VXFirmwareFlash::Operation value);

private:
    void readErrorOutput();
    // Takes the output not yet scanned; the marks of a writing line that
    // ended in it, if any.
    std::optional<qsizetype> scanNewOutput();
    void processFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void processFailedToStart();
    void programmerSilent();
    void stopProgrammer(const QString& reason);
    // A tool that never ran, or was stopped, was not refused the device.
    void fail(const QString& reason, bool explainAccess = true);
    void explainRefusedDevice();
    void refuseStart(const QString& reason);

    void readLaunchOutput();
    void launchFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void launchFailedToStart();
    void stopLauncher(const QString& reason);
    void failLaunch(const QString& reason);
    void setLaunchProblem(const QString& value);
    // SIGTERM now, SIGKILL when `process` is still there after the grace.
    void endProcess(QProcess* process, QTimer& killTimer);

    QUrl hexURL_;
    QString target_;
    QString dfuProgrammerTarget_;
    int busNumber_ = 0;
    int devAddress_ = 0;
    int vendorId_ = 0;
    int productId_ = 0;
    QProcess* task_ = nullptr;
    QString outputString_;
    Operation operation_ = Operation::Unknown;
    double progress_ = 0.0;
    Status status_ = Status::Idle;
    QString logFilePath_;
    QString accessProblem_;
    QString startRefusal_;
    LaunchPhase launchPhase_ = LaunchPhase::NotStarted;
    QString launchProblem_;
    int silenceLimit_ = kDefaultSilenceLimitMs;
    int launchTimeLimit_ = kDefaultLaunchTimeLimitMs;
    ProgressLineScanner scanner_;
    // Why the programmer tool is being ended; empty while nobody asked.
    QString stopReason_;
    // How the programmer tool's run ended when the tool did not end it by
    // itself with an exit status; empty otherwise.
    QString toolEnding_;
    QTimer silenceTimer_;
    QTimer programmerKillTimer_;
    QProcess* launcher_ = nullptr;
    // The launch tool's messages, for the failure log; only the end is kept.
    QByteArray launchOutput_;
    QString launchStopReason_;
    QTimer launchTimer_;
    QTimer launchKillTimer_;
    bool launchEnded_ = false;
    // Kept across chunks so that a character split between two reads is
    // decoded whole; bytes that are not UTF-8 become U+FFFD.
    QStringDecoder decoder_{QStringDecoder::Utf8};
    bool ended_ = false;
};
