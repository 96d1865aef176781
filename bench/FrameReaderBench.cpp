// Google Benchmark of the stream reader: the stream a busy client sees (relayed
// 64-byte public texts with a keep-alive now and then) fed in reads of
// several sizes, down to one byte per read.

#include "Frame.h"
#include "FrameReader.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <algorithm>

namespace {

using palaverix::FrameReader;
using palaverix::FrameView;

// About 1 MiB: well beyond the caches' hot set for small chunks, small
// enough to build once.
QByteArray relayStream(int* frames) {
    QByteArray stream;
    QByteArray text(64, 'x');
    int n = 0;
    while (stream.size() < (1 << 20)) {
        for (int i = 0; i < 8; ++i)
            text[i] = char('a' + (n >> (i * 3) & 7));
        palaverix::appendFrame(stream, palaverix::MsgPublic, "#" + QByteArray::number(1 + n % 256),
                               text);
        ++n;
        if (n % 256 == 0) {
            palaverix::appendFrame(stream, palaverix::MsgKeepAlive, {});
            ++n;
        }
    }
    *frames = n;
    return stream;
}

void feedInChunks(benchmark::State& state) {
    static int framesPerStream = 0;
    static const QByteArray stream = relayStream(&framesPerStream);
    const auto chunk = qsizetype(state.range(0));
    std::uint64_t fieldBytes = 0;
    int frames = 0;
    for (auto _ : state) {
        FrameReader reader;
        frames = 0;
        for (qsizetype at = 0; at < stream.size(); at += chunk) {
            const qsizetype len = std::min(chunk, stream.size() - at);
            reader.feed(QByteArrayView(stream.constData() + at, len), [&](const FrameView& f) {
                fieldBytes += std::uint64_t(f.field1.size() + f.field2.size());
                ++frames;
            });
        }
        benchmark::DoNotOptimize(fieldBytes);
    }
    if (frames != framesPerStream)
        state.SkipWithError("the reader lost or invented frames");
    state.SetBytesProcessed(std::int64_t(state.iterations()) * stream.size());
    state.counters["frames"] = benchmark::Counter(double(state.iterations()) * framesPerStream,
                                                  benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(feedInChunks)->Name("FrameReader/feed/chunk")->Arg(1)->Arg(100)->Arg(4096)->Arg(65536);

BENCHMARK_MAIN();
