// How fast the history file takes lines: one transaction per batch of
// 1, 64, 1,024 and 16,384 chat lines (texts of about 60 characters from a
// small vocabulary), on a real file in a temporary folder, with the line
// bound of the default settings.

#include "HistoryDatabase.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace palaverix::client;

namespace {

const char* const kWords[] = {"Raum",   "morgen",  "Kaffee", "Besprechung", "Müller", "heute",
                              "gleich", "Drucker", "kaputt", "Mittag",      "wer",    "kommt",
                              "Straße", "Café",    "Zug",    "Verspätung"};

QString chatText(quint64 n) {
    QString t = QStringLiteral("n=%1").arg(n);
    quint64 x = n * 2654435761u;
    for (int i = 0; i < 8; ++i) {
        t += u' ';
        t += QString::fromUtf8(kWords[(x >> (i * 4)) & 15]);
    }
    return t;
}

void BM_InsertBatch(benchmark::State& state) {
    QTemporaryDir dir;
    HistoryDatabase db(dir.filePath(QStringLiteral("bench.history.sqlite")));
    if (db.open() != HistoryDatabase::Status::Ok) {
        state.SkipWithError("cannot open");
        return;
    }
    const auto batch = std::size_t(state.range(0));
    std::vector<HistoryLine> lines(batch);
    quint64 n = 0;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (auto _ : state) {
        state.PauseTiming();
        for (HistoryLine& l : lines) {
            l = {now, HistoryKind::Public,        QStringLiteral("Bernd"),
                 {},  QStringLiteral("10.0.0.1"), chatText(++n)};
        }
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
