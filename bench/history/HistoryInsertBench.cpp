// How fast the history file takes lines: one transaction per batch of
// 1, 64, 1,024 and 16,384 chat lines (ChatLines.h), on a real file in a
// temporary folder, with the line bound of the default settings.

#include "ChatLines.h"
#include "HistoryDatabase.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace palaverix::client;

namespace {

void BM_InsertBatch(benchmark::State& state) {
    QTemporaryDir dir;
    HistoryDatabase db(dir.filePath(QStringLiteral("bench.history.sqlite")));
    if (db.open() != HistoryDatabase::Status::Ok) {
        state.SkipWithError("cannot open");
        return;
    }
    static const ChatLines chat;
    const auto batch = std::size_t(state.range(0));
    std::vector<HistoryLine> lines(batch);
    qint64 n = 0;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (auto _ : state) {
        state.PauseTiming();
        for (HistoryLine& l : lines)
            l = chat.line(n++, now);
        state.ResumeTiming();
        if (db.append(lines, {}) != HistoryDatabase::Status::Ok) {
            state.SkipWithError("append failed");
            return;
        }
    }
    state.SetItemsProcessed(qint64(state.iterations()) * qint64(batch));
}
BENCHMARK(BM_InsertBatch)->Arg(1)->Arg(64)->Arg(1024)->Arg(16384)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
