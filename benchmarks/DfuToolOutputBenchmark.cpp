// The programmer route reading its tool's error output: 1, 10 and 100 MB,
// as one endless line (no line break at all) and as ordinary lines. The
// time per byte has to stay the same from 1 MB to 100 MB; when every chunk
// made the flasher look at all output so far, 100 MB without line breaks
// never finished.
//
// BM_FlasherReadsToolOutput: the whole flasher against a stand-in tool
// that copies a file to its error output, read through the pipe in the
// chunks QProcess delivers (at most 64 KiB, the pipe's size). With a tool
// that exits 1 the failure log, all of that output in it, is written too.
//
// BM_ScanToolOutput: what the flasher does with each chunk (decode, keep,
// scan the last line), fed in chunks of a fixed size, without a process.

#include "core/DebugLog.h"
#include "flash/dfu/ProgressLineScanner.h"
#include "flash/dfu/VXFirmwareFlash.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>

namespace {

constexpr qsizetype kMB = 1000 * 1000;

void ensureApplication() {
    static int argc = 1;
    static char name[] = "bench-dfu-tool-output";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance())
        return;
    new QCoreApplication(argc, argv);
    // Each run says on the system log that it has no launch target; keep
    // the benchmark's table readable.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
}

// `size` bytes of what avrdude prints: with line breaks, its writing bar
// line after line; without, one bar that never ends, its marks among dots.
QByteArray toolOutput(qsizetype size, bool lineBreaks) {
    const QByteArray unit = lineBreaks
                                ? QByteArray("Writing | ") + QByteArray(50, '#') + " | 100% 0.01s\n"
                                : QByteArray("#########.");
    QByteArray out = lineBreaks ? QByteArray() : QByteArray("\nWriting | ");
    out.reserve(size);
    while (out.size() < size)
        out += unit;
    out.truncate(size);
    return out;
}

// One resource directory with the stand-in tool and one output file per
// size and kind, made once: writing 100 MB is not what is measured.
class Setup {
public:
    static Setup& get() {
        static Setup setup;
        return setup;
    }

    QString outputFile(qsizetype size, bool lineBreaks) {
        const QString path = dir_.filePath(QStringLiteral("output-%1-%2").arg(size).arg(lineBreaks));
        if (!QFile::exists(path)) {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(toolOutput(size, lineBreaks)) != size)
                return {};
        }
        return path;
    }
    QString image() const { return dir_.filePath(QStringLiteral("image.hex")); }
    QString home() const { return dir_.filePath(QStringLiteral("home")); }

private:
    Setup() {
        ensureApplication();
        QDir(dir_.path()).mkpath(QStringLiteral("home"));
        const QString tool = dir_.filePath(QLatin1String(VXFirmwareFlash::kProgrammerTool));
        QFile script(tool);
        script.open(QIODevice::WriteOnly);
        script.write("#!/bin/sh\ncat \"$VORNIX_BENCH_OUTPUT\" >&2\nexit \"$VORNIX_BENCH_EXIT\"\n");
        script.close();
        QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QFile hex(image());
        hex.open(QIODevice::WriteOnly);
        hex.write(":0400000001020304F2\n:00000001FF\n");
        hex.close();
        qputenv("VORNIX_UPDATER_RESOURCES", dir_.path().toLocal8Bit());
        qputenv("HOME", home().toLocal8Bit());
    }

    QTemporaryDir dir_;
};

// Arguments: megabytes, line breaks (0/1), the tool's exit status.
void BM_FlasherReadsToolOutput(benchmark::State& state) {
    const qsizetype size = state.range(0) * kMB;
    const bool lineBreaks = state.range(1) != 0;
    const int exitStatus = int(state.range(2));
    Setup& setup = Setup::get();
    const QString output = setup.outputFile(size, lineBreaks);
    if (output.isEmpty()) {
        state.SkipWithError("cannot write the tool's output");
        return;
    }
    qputenv("VORNIX_BENCH_OUTPUT", output.toLocal8Bit());
    qputenv("VORNIX_BENCH_EXIT", QByteArray::number(exitStatus));
    const VXFirmwareFlash::Status expected = exitStatus == 0 ? VXFirmwareFlash::Status::FlashOK
                                                             : VXFirmwareFlash::Status::FlashNOK;

    for (auto _ : state) {
        DebugLog::clear();
        // No launch target: the run ends with the programmer tool.
        VXFirmwareFlash flash(QUrl::fromLocalFile(setup.image()), QStringLiteral("x128a4u"));
        QEventLoop loop;
        QObject::connect(&flash, &VXFirmwareFlash::flashStatusChanged, &loop,
                         [&](VXFirmwareFlash::Status s) {
                             if (s != VXFirmwareFlash::Status::Running)
                                 loop.quit();
                         });
        flash.start();
        loop.exec();
        if (flash.flashStatus() != expected || flash.outputString().size() != size) {
            state.SkipWithError("the flash did not end as expected");
            break;
        }
        state.PauseTiming();
        for (const QString& log : QDir(setup.home()).entryList(QDir::Files))
            QFile::remove(QDir(setup.home()).filePath(log));
        state.ResumeTiming();
    }
    DebugLog::clear();
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["time_per_byte"] = benchmark::Counter(
        double(state.iterations()) * double(size),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FlasherReadsToolOutput)
    ->ArgNames({"MB", "breaks", "exit"})
    ->Args({1, 0, 0})
    ->Args({10, 0, 0})
    ->Args({100, 0, 0})
    ->Args({1, 1, 0})
    ->Args({10, 1, 0})
    ->Args({100, 1, 0})
    ->Args({1, 0, 1})
    ->Args({10, 0, 1})
    ->Args({100, 0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);

// Arguments: megabytes, chunk size in KiB, line breaks (0/1).
void BM_ScanToolOutput(benchmark::State& state) {
    const qsizetype size = state.range(0) * kMB;
    const qsizetype chunk = state.range(1) * 1024;
    const bool lineBreaks = state.range(2) != 0;
    static std::map<std::pair<qsizetype, bool>, QByteArray> outputs;
    QByteArray& bytes = outputs[{size, lineBreaks}];
    if (bytes.isEmpty())
        bytes = toolOutput(size, lineBreaks);

    for (auto _ : state) {
        QStringDecoder decoder(QStringDecoder::Utf8);
        QString kept;
        ProgressLineScanner scanner;
        qsizetype marks = 0;
        for (qsizetype at = 0; at < size; at += chunk) {
            kept += decoder.decode(QByteArrayView(bytes.constData() + at, qMin(chunk, size - at)));
            if (const auto ended = scanner.feed(QStringView(kept).mid(scanner.scannedLength())))
                marks += *ended;
            marks += scanner.lastLineMarks();
        }
        benchmark::DoNotOptimize(marks);
    }
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["time_per_byte"] = benchmark::Counter(
        double(state.iterations()) * double(size),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScanToolOutput)
    ->ArgNames({"MB", "chunkKiB", "breaks"})
    ->ArgsProduct({{1, 10, 100}, {4, 64}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
