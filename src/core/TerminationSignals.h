#pragma once

// The signals that ask a process to end: SIGINT (Ctrl+C at its terminal),
// SIGTERM (kill, systemd, the end of a session) and SIGHUP (its terminal
// closed). Their default action ends the process wherever it is, in the
// middle of writing a device too. While an object of this class exists they
// end nothing by themselves: each one arrives as received() on the event
// loop of the thread that made the object (and in firstSignal(), for code
// that waits without an event loop), and the program ends when it is safe.
//
// SIGPIPE is ignored meanwhile: an output closed by its reader (`| head`, a
// `tee` that Ctrl+C ended) makes writes to it fail, which is no reason to
// stop writing devices.
//
// The programmer tools run in process groups of their own
// (VXFirmwareFlash), so the terminal's Ctrl+C and a SIGTERM to the whole
// group reach only the program, which decides when the tools stop.
//
// One object per process at a time; the earlier dispositions come back when
// it goes.

#include <QObject>
#include <QString>

#include <csignal>

class QSocketNotifier;

class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // False when the signals could not be taken over (no socket pair, or
    // another object has them); they keep their default action then, and
    // error() says why.
    bool isActive() const { return notifier_ != nullptr; }
    QString error() const { return error_; }
    // The first of the signals that arrived while this object exists; 0 for
    // none.
    static int firstSignal();
    // "SIGINT" for SIGINT; "signal N" for a number without a name.
    static QString signalName(int signal);

signals:
    // On the event loop, once per signal, in the order they came.
    void received(int signal);

private:
    void readSignals();

    int sockets_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
    struct sigaction earlierInterrupt_ {};
    struct sigaction earlierTerminate_ {};
    struct sigaction earlierHangUp_ {};
    struct sigaction earlierPipe_ {};
    QString error_;
};
