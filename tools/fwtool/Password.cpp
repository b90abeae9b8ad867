/*
 * Reads a secret key's password, either as the first line of a piped stdin or from /dev/tty with
 * echo off, and holds it in SecretText. SecretText zeroes its string's storage when it is moved
 * from or destroyed. readPassword chooses the source. readFromTerminal saves the terminal settings
 * and installs handlers that restore them if a signal arrives, then turns echo off, prompts, reads
 * through readLine and puts everything back. In confirm mode the password is read twice and
 * compared. echoOffFd and savedSettings are file-level so the signal handler can reach them.
 */
#include "Password.h"

#include "formats/FileDescriptor.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

namespace vornix::fwtool {

// The source is wiped after the move, so any storage it still holds is zeroed.
SecretText::SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) {
    other.wipe();
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    // Without this guard, a self-move would wipe the text before moving it into itself.
    if (this != &other) {
        wipe();
        text_ = std::move(other.text_);
        other.wipe();
    }
    return *this;
}

SecretText::~SecretText() {
    wipe();
}

void SecretText::wipe() {
    // The whole buffer, not just the current length.
    text_.resize(text_.capacity());
    explicit_bzero(text_.data(), text_.size());
    text_.clear();
}

namespace {

// One line from `fd`, without its line break (and a "\r" before it). False
// at an error, at end of input before any byte, or for a line too long.
bool readLine(int fd, SecretText& secret, std::string& error) {
    // Reads one byte at a time, so nothing past the newline is taken from `fd`. The up-front
    // reserve of kMaxPasswordBytes + 1 means the string never reallocates and never leaves an
    // unwiped old buffer behind.
    std::string& line = secret.buffer();
    line.clear();
    line.reserve(kMaxPasswordBytes + 1);
    bool any = false;
    while (true) {
        char c;
        const ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = std::string("cannot read the password: ") + std::strerror(errno);
            return false;
        }
        if (got == 0) {
            // End of input after some bytes still counts as a line: "abc" followed by end of input
            // returns true with "abc".
            if (!any)
                error = "no password given";
            return any;
        }
        any = true;
        if (c == '\n')
            break;
        // The test comes before the append, so exactly 1024 bytes are accepted and a 1025th fails.
        // A trailing "\r" counts toward the limit before it is removed.
        if (line.size() == kMaxPasswordBytes) {
            error = "the password is longer than " + std::to_string(kMaxPasswordBytes) + " bytes";
            return false;
        }
        line += c;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

// The terminal's settings while echo is off, put back also when a signal
// ends the process meanwhile.
volatile sig_atomic_t echoOffFd = -1;
termios savedSettings;

// Puts the saved settings back, then restores the default action and raises the signal again, so
// the process still ends by that signal.
extern "C" void restoreEchoAndDie(int signal) {
    if (echoOffFd >= 0)
        ::tcsetattr(echoOffFd, TCSAFLUSH, &savedSettings);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

std::optional<SecretText> readFromTerminal(int tty, const char* prompt, std::string& error) {
    if (::tcgetattr(tty, &savedSettings) != 0) {
        error = std::string("cannot use the terminal: ") + std::strerror(errno);
        return std::nullopt;
    }
    termios quiet = savedSettings;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ECHONL keeps the newline echoed while the typed characters are hidden, so the cursor still
    // moves on after Enter.
    quiet.c_lflag |= ECHONL;
    struct sigaction restore {};
    restore.sa_handler = restoreEchoAndDie;
    sigemptyset(&restore.sa_mask);
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    struct sigaction previous[std::size(signals)];
    for (std::size_t i = 0; i < std::size(signals); ++i)
        ::sigaction(signals[i], &restore, &previous[i]);
    // The handlers and echoOffFd are set before echo goes off, so at every moment echo is off a
    // signal will restore it.
    echoOffFd = tty;
    ::tcsetattr(tty, TCSAFLUSH, &quiet);

    const std::size_t promptLength = std::strlen(prompt);
    const bool prompted = ::write(tty, prompt, promptLength) == static_cast<ssize_t>(promptLength);
    SecretText line;
    // Reading starts only if the whole prompt was written.
    const bool read = prompted && readLine(tty, line, error);
    if (!prompted)
        error = std::string("cannot use the terminal: ") + std::strerror(errno);

    ::tcsetattr(tty, TCSAFLUSH, &savedSettings);
    // After the settings are back, echoOffFd is cleared before the old handlers are restored, so a
    // late signal does not apply the settings a second time.
    echoOffFd = -1;
    for (std::size_t i = 0; i < std::size(signals); ++i)
        ::sigaction(signals[i], &previous[i], nullptr);
    if (!read)
        return std::nullopt;
    return line;
}

} // namespace

std::optional<SecretText> readPassword(const char* prompt, bool confirm, std::string& error) {
    // With stdin not a terminal, one line is read with no prompt and `confirm` is ignored.
    if (!::isatty(STDIN_FILENO)) {
        SecretText line;
        if (!readLine(STDIN_FILENO, line, error))
            return std::nullopt;
        return line;
    }
    FileDescriptor tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!tty.isValid()) {
        error = std::string("cannot open the terminal for the password: ") + std::strerror(errno);
        return std::nullopt;
    }
    auto first = readFromTerminal(tty.get(), prompt, error);
    if (!first || !confirm)
        return first;
    auto second = readFromTerminal(tty.get(), "Password (again): ", error);
    if (!second)
        return std::nullopt;
    // On a mismatch both texts go out of scope and are wiped; on a match `first` is returned.
    if (first->text() != second->text()) {
        error = "the two passwords differ";
        return std::nullopt;
    }
    return first;
}

} // namespace vornix::fwtool
