/*
 * Turns SIGINT, SIGTERM and SIGHUP into Qt signals through a socket pair. The handler writes the
 * signal number as one byte into one end. A QSocketNotifier on the other end wakes the event loop,
 * and readSignals() emits received() per byte. The atomic handlerSocket gives the handler its end
 * and also marks that an object is active. firstReceived keeps the first signal for code without
 * an event loop.
 */
#include "core/TerminationSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// Read by the signal handler, so lock-free atomics only.
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> handlerSocket{-1};
std::atomic<int> firstReceived{0};

extern "C" void onTerminationSignal(int signal) {
    // write() may change errno, and the interrupted code may be about to read it.
    const int savedErrno = errno;
    int none = 0;
    // The exchange succeeds only while the value is still 0. After SIGTERM (15) and then SIGINT
    // (2), it stays 15.
    firstReceived.compare_exchange_strong(none, signal);
    const int fd = handlerSocket.load();
    if (fd >= 0) {
        // Signal numbers fit a byte. A full socket loses the byte, not the
        // signal: firstSignal() has it, and the reader is behind anyway.
        const auto byte = static_cast<unsigned char>(signal);
        // The socket is non-blocking, so this write never stalls inside the handler.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

void take(int signal, struct sigaction& earlier) {
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls go on: the program's own reads and writes
    // should not fail because somebody pressed Ctrl+C.
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, &earlier);
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    // A non-negative handlerSocket means another object holds the signals. notifier_ stays null,
    // so isActive() is false.
    if (handlerSocket.load() >= 0) {
        error_ = QStringLiteral("the termination signals are taken already");
        return;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sockets_) != 0) {
        error_ = QStringLiteral("socketpair: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        sockets_[0] = sockets_[1] = -1;
        return;
    }
    // Clears the first signal that an earlier object may have recorded.
    firstReceived.store(0);
    // Published before the handlers are installed, so even the first signal finds a socket.
    handlerSocket.store(sockets_[1]);
    notifier_ = new QSocketNotifier(sockets_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::readSignals);
    take(SIGINT, earlierInterrupt_);
    take(SIGTERM, earlierTerminate_);
    take(SIGHUP, earlierHangUp_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &earlierPipe_);
}

TerminationSignals::~TerminationSignals() {
    // Without a notifier, nothing was taken, and handlerSocket may belong to another object, so it
    // must not be reset.
    if (!notifier_)
        return;
    ::sigaction(SIGINT, &earlierInterrupt_, nullptr);
    ::sigaction(SIGTERM, &earlierTerminate_, nullptr);
    ::sigaction(SIGHUP, &earlierHangUp_, nullptr);
    ::sigaction(SIGPIPE, &earlierPipe_, nullptr);
    // The earlier dispositions are back first, so no new handler call should pick up the socket
    // that is about to close.
    handlerSocket.store(-1);
    delete notifier_;
    ::close(sockets_[0]);
    ::close(sockets_[1]);
}

int TerminationSignals::firstSignal() {
    return firstReceived.load();
}

QString TerminationSignals::signalName(int signal) {
    // sigabbrev_np gives null for a number with no name. 2 gives "INT", shown as "SIGINT".
    if (const char* abbreviation = ::sigabbrev_np(signal))
        return QStringLiteral("SIG") + QLatin1String(abbreviation);
    return QStringLiteral("signal %1").arg(signal);
}

void TerminationSignals::readSignals() {
    unsigned char bytes[16];
    for (;;) {
        const ssize_t count = ::read(sockets_[0], bytes, sizeof bytes);
        // A non-blocking read gives -1 once the socket is drained, which ends the loop. Up to 16
        // bytes are handled per read, each emitted in order.
        if (count <= 0)
            return;
        for (ssize_t i = 0; i < count; ++i)
            emit received(bytes[i]);
    }
}
