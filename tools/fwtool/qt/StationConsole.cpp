/*
 * Shows a FlashStation's progress in one of two modes fixed at construction: a table redrawn in
 * place, or plain lines. The station's runChanged and deviceNotTaken signals drive both modes.
 * With the table, they only queue notes and set dirty_, and a 100 ms timer redraws when something
 * changed, taking messages queued by other threads under a mutex. Without it, each event prints at
 * once, and printed_ keeps the last phase and quarter shown per run so that repeated reports print
 * nothing new. finish stops the timer and draws the last table.
 */
#include "StationConsole.h"

#include "PrintableText.h"

#include "core/ControlCharacters.h"

#include <QMutexLocker>

#include <sys/ioctl.h>
#include <unistd.h>

namespace vornix::fwtool {

namespace {

// Timer period of the table; 100 ms allows at most ten redraws a second.
constexpr int kRedrawMs = 100;

// Words that follow a device's label once its run has ended; a run without a result gives an empty
// string. Failed and Skipped share the form "name: reason".
QString resultText(const StationRun& run) {
    switch (run.result) {
    case StationRun::Result::None:
        return {};
    case StationRun::Result::Succeeded:
        return QStringLiteral("succeeded (firmware %1)").arg(run.firmwareVersion);
    case StationRun::Result::WrittenNotStarted:
        return QStringLiteral("firmware %1 written, but the device could not be started: %2; "
                              "plug it in again")
            .arg(run.firmwareVersion, run.reason);
    case StationRun::Result::Failed:
    case StationRun::Result::Skipped:
        return QStringLiteral("%1: %2").arg(QString(StationRun::resultName(run.result)),
                                            run.reason);
    }
    // Reached only for a value outside the enumerators.
    return {};
}

} // namespace

StationConsole::StationConsole(const FlashStation& station, bool liveTable, std::FILE* out)
    : station_(station), liveTable_(liveTable), out_(out) {
    connect(&station_, &FlashStation::runChanged, this, &StationConsole::runChanged);
    connect(&station_, &FlashStation::deviceNotTaken, this, &StationConsole::deviceNotTaken);
    if (liveTable_) {
        redraw_.setInterval(kRedrawMs);
        // Redraws only when a run or note changed (dirty_) or another thread queued a message; the
        // lock is held just for the check, since draw takes it again to swap the list out.
        connect(&redraw_, &QTimer::timeout, this, [this] {
            bool pending;
            {
                QMutexLocker lock(&messagesMutex_);
                pending = !messages_.isEmpty();
            }
            if (dirty_ || pending)
                draw();
        });
        redraw_.start();
    }
}

StationConsole::~StationConsole() = default;

// Without a table these lines go to stderr, unlike note's, which go to out_.
void StationConsole::message(const QString& line) {
    if (!liveTable_) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(line));
        std::fflush(stderr);
        return;
    }
    // Only the queue is touched under the lock; dirty_ is left alone because the timer looks at
    // messages_ itself.
    QMutexLocker lock(&messagesMutex_);
    messages_ << line;
}

void StationConsole::note(const QString& line) {
    if (!liveTable_) {
        std::fprintf(out_, "%s\n", qUtf8Printable(line));
        std::fflush(out_);
        return;
    }
    // Unlike message, this touches notes_ and dirty_ without the mutex.
    notes_ << line;
    dirty_ = true;
}

// The timer is stopped before the last draw, so no tick draws after it.
void StationConsole::finish() {
    if (liveTable_) {
        redraw_.stop();
        draw();
    }
}

void StationConsole::runChanged(int index) {
    // The index is used unchecked as a position in station_.runs().
    const StationRun& run = station_.runs()[static_cast<size_t>(index)];
    if (liveTable_) {
        dirty_ = true;
        // What went wrong, whole, where it stays on the screen.
        if (run.result != StationRun::Result::None && run.result != StationRun::Result::Succeeded &&
            !endsNoted_.contains(index)) {
            // endsNoted_ keeps each ended, unsuccessful run to one note, however often runChanged
            // reports it afterwards.
            endsNoted_.insert(index);
            notes_ << QStringLiteral("%1: %2").arg(printableText(run.deviceLabel()),
                                                   printableText(resultText(run)));
        }
        return;
    }
    // printed_ grows on demand; a new slot holds quarter -1, meaning "nothing printed yet".
    // Example: a first report for index 3 with one slot present resizes it to four.
    if (printed_.size() <= static_cast<size_t>(index))
        printed_.resize(static_cast<size_t>(index) + 1, {StationRun::Phase::Ended, -1});
    auto& [phase, quarter] = printed_[static_cast<size_t>(index)];
    const QString label = printableText(run.deviceLabel());
    QString line;
    if (quarter < 0) {
        // First report of the run: it was taken up.
        quarter = 0;
        phase = StationRun::Phase::Waiting;
        // A run that already has a result on its first report skips "taken up" and prints only its
        // result.
        if (run.result == StationRun::Result::None)
            line = QStringLiteral("%1: taken up, firmware %2")
                       .arg(label, printableText(run.firmwareVersion));
    }
    if (run.result != StationRun::Result::None) {
        // Phase Ended in printed_ means the result line is out; later reports print nothing.
        if (phase == StationRun::Phase::Ended)
            return;
        phase = StationRun::Phase::Ended;
        if (!line.isEmpty())
            std::fprintf(out_, "%s\n", qUtf8Printable(line));
        line = QStringLiteral("%1: %2").arg(label, printableText(resultText(run)));
    } else if (run.phase != phase) {
        if (!line.isEmpty())
            std::fprintf(out_, "%s\n", qUtf8Printable(line));
        phase = run.phase;
        line = QStringLiteral("%1: %2").arg(label, QString(StationRun::phaseName(run.phase)));
        if (run.phase == StationRun::Phase::Starting)
            line = QStringLiteral("%1: written, starting the device").arg(label);
    } else if (run.phase == StationRun::Phase::Writing &&
               static_cast<int>(run.progress * 4) > quarter) {
        quarter = static_cast<int>(run.progress * 4);
        if (quarter < 4)
            line = QStringLiteral("%1: %2%").arg(label).arg(quarter * 25);
    }
    if (!line.isEmpty()) {
        std::fprintf(out_, "%s\n", qUtf8Printable(line));
        std::fflush(out_);
    }
}

void StationConsole::deviceNotTaken(const PluggedDevice& device, const QString& why) {
    // A StationRun is built only to reuse deviceLabel for a device that has no run.
    StationRun shown;
    shown.device = device;
    const QString line =
        QStringLiteral("%1: not taken up: %2").arg(printableText(shown.deviceLabel()), why);
    if (liveTable_)
        notes_ << line;
    else
        std::fprintf(out_, "%s\n", qUtf8Printable(line));
    // Without a table nothing reads dirty_, since the timer is never started.
    dirty_ = true;
}

int StationConsole::terminalWidth() const {
    winsize size{};
    // Falls back to 80 columns when out_ is not a terminal or reports zero columns.
    if (::ioctl(fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

// Negative field widths pad on the right and positive ones on the left, matching the header's
// columns; bus and address are zero-padded, so bus 1, address 12 shows "001:012". Progress is
// blank once a run has ended.
QString StationConsole::tableLine(const StationRun& run) const {
    const bool ended = run.result != StationRun::Result::None;
    const QString progress =
        ended ? QString() : QStringLiteral("%1%").arg(int(run.progress * 100), 3);
    const QString state = ended ? QString(StationRun::resultName(run.result))
                                : QString(StationRun::phaseName(run.phase));
    // The whole reason is printed above the table when the run ends; the
    // table keeps to a line a run.
    QString result;
    if (run.succeeded())
        result = QStringLiteral("firmware %1").arg(run.firmwareVersion);
    if (!run.reason.isEmpty())
        result = result.isEmpty() ? run.reason : result + QStringLiteral(": ") + run.reason;
    return QStringLiteral("%1  %2  %3  %4:%5  %6  %7  %8")
        .arg(run.number, 3)
        .arg(printableText(run.device.portPath), -8)
        .arg(printableText(run.device.record.deviceName), -14)
        .arg(run.device.record.busNumber, 3, 10, QLatin1Char('0'))
        .arg(run.device.record.devAddress, 3, 10, QLatin1Char('0'))
        .arg(state, -19)
        .arg(progress, 4)
        .arg(printableText(result));
}

QString StationConsole::tally() const {
    const StationTally tally = station_.tally();
    return QStringLiteral("%1 succeeded, %2 failed, %3 skipped")
        .arg(tally.succeeded)
        .arg(tally.failed)
        .arg(tally.skipped);
}

QString StationConsole::summaryLine() const {
    // The summary is the table's last line: runs still writing, the tally, and how to stop.
    QString line = QStringLiteral("%1 writing, %2").arg(station_.runningCount()).arg(tally());
    line += station_.isStopping() ? QStringLiteral("; stopping after the writes")
                                  : QStringLiteral("; Ctrl+C stops");
    return line;
}

// Moves the cursor up over the previous table, clears to the end of the screen, then writes the
// messages, which stay above, and a fresh table. drawnLines_ counts only table lines, so messages
// are never erased. Example: three runs give header, three lines and summary, so the next draw
// sends ESC[5A.
void StationConsole::draw() {
    QStringList messages;
    {
        QMutexLocker lock(&messagesMutex_);
        messages.swap(messages_);
    }
    // Notes come before messages in each drawing.
    messages = notes_ + messages;
    notes_.clear();
    dirty_ = false;
    // Lines longer than the terminal would wrap, and the table would no
    // longer be where the cursor goes back to.
    const int width = terminalWidth() - 1;
    QByteArray screen;
    if (drawnLines_ > 0)
        screen += "\x1b[" + QByteArray::number(drawnLines_) + "A";
    screen += "\r\x1b[J";
    // Messages quote devices, servers and files; a control character among
    // them would move the cursor and redraw the table to its liking.
    for (const QString& message : std::as_const(messages))
        for (const QString& line : message.split(QLatin1Char('\n')))
            screen += ControlCharacters::escaped(line).toUtf8() + '\n';
    QStringList table{QStringLiteral("  #  %1  %2  bus:adr  %3  done  result")
                          .arg(QStringLiteral("port"), -8)
                          .arg(QStringLiteral("product"), -14)
                          .arg(QStringLiteral("phase"), -19)};
    for (const StationRun& run : station_.runs())
        table << tableLine(run);
    table << summaryLine();
    for (const QString& line : std::as_const(table))
        screen += line.left(width).toUtf8() + '\n';
    drawnLines_ = static_cast<int>(table.size());
    std::fwrite(screen.constData(), 1, static_cast<size_t>(screen.size()), out_);
    std::fflush(out_);
}

} // namespace vornix::fwtool
