#pragma once

// Shared by the two window start-up programs: ends the process right after a
// window's first paint, or, with --rss, waits until the window has been idle
// for a moment and prints the resident set size (kB) before ending
// (VORNIX_BENCH_RSS_DETAIL=FILE also saves /proc/self/smaps there and prints
// the anonymous and file-backed shares on stderr).

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstring>

namespace firstpaint {

inline long residentKilobytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Anonymous, file-backed and shared parts of the resident set.
inline QByteArray detail() {
    {
        QFile maps(QStringLiteral("/proc/self/smaps"));
        QFile out(qEnvironmentVariable("VORNIX_BENCH_RSS_DETAIL"));
        if (maps.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly))
            out.write(maps.readAll());
    }
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return {};
    QByteArray out;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("Rss") || line.startsWith("Threads"))
            out += line.simplified() + "  ";
    return out;
}

class Watcher : public QObject {
public:
    Watcher(bool reportRss) : reportRss_(reportRss) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !painted_) {
            painted_ = true;
            watched->removeEventFilter(this);
            const int idle = reportRss_ ? 500 : 0;
            QTimer::singleShot(idle, qApp, [this] {
                if (reportRss_) {
                    std::printf("%ld\n", residentKilobytes());
                    if (qEnvironmentVariableIsSet("VORNIX_BENCH_RSS_DETAIL"))
                        std::fprintf(stderr, "%s\n", detail().constData());
                }
                QApplication::quit();
            });
        }
        return false;
    }

private:
    bool reportRss_;
    bool painted_ = false;
};

inline bool wantsRss(int argc, char** argv) {
    return argc > 1 && std::strcmp(argv[1], "--rss") == 0;
}

} // namespace firstpaint
