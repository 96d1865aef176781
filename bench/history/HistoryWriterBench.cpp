// How many lines a second the history writer takes on its own, as the
// program runs it: lines kept on this thread, written by the writer's
// thread. First into an empty file up to the line bound, then as many lines
// again at the bound, where each transaction also deletes the oldest. Lines
// are kept as fast as the writer takes them, never more than half its queue
// ahead, so none is skipped. For both phases it prints lines per second of
// wall-clock time, and per CPU second of the process and of the writer's
// thread alone (which a loaded machine disturbs least).
//
//   bench_history_writer [--bound N] [--lines N]
//
// --bound is the line bound (default the settings' 2,000,000), --lines the
// lines kept at the bound (default 500,000).

#include "ChatLines.h"
#include "HistoryWriter.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>

#include <unistd.h>

using namespace palaverix::client;

namespace {

struct Phase {
    const char* name;
    qint64 lines;
};

// CPU seconds the writer's thread has used, from /proc (Linux).
double writerCpuSeconds() {
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "history writer")
            continue;
        QFile stat(tasks.filePath(tid + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        // Fields 14 and 15, utime and stime, follow the name in parentheses.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> f = line.mid(line.lastIndexOf(')') + 2).split(' ');
        return f.size() > 12
                   ? double(f[11].toLongLong() + f[12].toLongLong()) / double(sysconf(_SC_CLK_TCK))
                   : 0;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption boundOption(QStringLiteral("bound"), QString(), QStringLiteral("n"),
                                         QString::number(HistoryBounds::DefaultLines));
    const QCommandLineOption linesOption(QStringLiteral("lines"), QString(), QStringLiteral("n"),
                                         QStringLiteral("500000"));
    parser.addOptions({boundOption, linesOption});
    parser.process(app);

    QTemporaryDir dir;
    HistoryWriter writer(dir.filePath(QStringLiteral("bench.history.sqlite")));
    HistoryBounds bounds;
    bounds.lines = parser.value(boundOption).toInt();
    writer.setBounds(bounds);
    qint64 notKept = 0;
    QObject::connect(&writer, &HistoryWriter::notice, &app,
                     [&](HistoryNotice n, const QString& detail) {
                         if (n == HistoryNotice::Skipped)
                             notKept += detail.toLongLong();
                         else
                             std::printf("notice %d %s\n", int(n), qPrintable(detail));
                     });
    QObject::connect(&writer, &HistoryWriter::committed, &app, [](qint64) {});
    writer.start();

    const ChatLines chat;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    constexpr qint64 Chunk = 1000;
    qint64 kept = 0;
    for (const Phase& phase : {Phase{"empty file to the bound", bounds.lines},
                               Phase{"at the bound", parser.value(linesOption).toLongLong()}}) {
        const qint64 end = kept + phase.lines;
        QElapsedTimer wall;
        wall.start();
        const std::clock_t cpu = std::clock();
        const double writerCpu = writerCpuSeconds();
        while (writer.committedLines() < end) {
            if (kept < end && kept - writer.committedLines() < HistoryWriter::MaxPendingLines / 2) {
                for (qint64 i = 0; i < Chunk && kept < end; ++i, ++kept)
                    writer.keep(chat.line(kept, now));
                writer.flush();
                continue;
            }
            // Each commit posts an event here, so this wakes up for it.
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        const double cpuSeconds = double(std::clock() - cpu) / CLOCKS_PER_SEC;
        const double writerSeconds = writerCpuSeconds() - writerCpu;
        std::printf("%-24s %9lld lines  %8.0f lines/s  per CPU second: %8.0f (process)"
                    " %8.0f (writer thread)\n",
                    phase.name, static_cast<long long>(phase.lines), double(phase.lines) / seconds,
                    double(phase.lines) / cpuSeconds, double(phase.lines) / writerSeconds);
    }
    if (notKept > 0)
        std::printf("not kept: %lld lines\n", static_cast<long long>(notKept));
    return 0;
}
