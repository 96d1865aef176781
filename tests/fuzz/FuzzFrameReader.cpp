// The stream reader fed the same bytes in arbitrary chunk sizes yields
// exactly the frames of a straightforward cut of the whole input.
#include "Frame.h"
#include "FrameReader.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace palaverix;

namespace {

struct Result {
    std::vector<Frame> frames;
    quint64 skipped = 0;
};

// Reference: walk the whole stream, a frame is the code byte and everything
// up to the second NUL after it; longer than MaxFrameSize is skipped.
Result reference(QByteArrayView s) {
    Result r;
    qsizetype i = 0;
    while (i < s.size()) {
        const qsizetype first = i + 1 < s.size() ? s.indexOf('\0', i + 1) : -1;
        const qsizetype second = first < 0 ? -1 : s.indexOf('\0', first + 1);
        if (second < 0)
            break;
        const qsizetype j = second + 1;
        if (j - i > MaxFrameSize)
            ++r.skipped;
        else
            r.frames.push_back({std::uint8_t(s[i]), s.sliced(i + 1, first - i - 1).toByteArray(),
                                s.sliced(first + 1, second - first - 1).toByteArray()});
        i = j;
    }
    return r;
}

Result chunked(QByteArrayView s, const std::vector<qsizetype>& sizes) {
    Result r;
    FrameReader reader;
    qsizetype i = 0;
    std::size_t k = 0;
    while (i < s.size()) {
        const qsizetype n =
            qMin(sizes.empty() ? s.size() : sizes[k++ % sizes.size()], s.size() - i);
        reader.feed(s.sliced(i, n),
                    [&](const FrameView& f) { r.frames.push_back(Frame::fromView(f)); });
        i += n;
    }
    r.skipped = reader.skippedFrames();
    if (reader.pendingBytes() > MaxFrameSize)
        std::abort();
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    // The first bytes choose the chunk sizes; the rest is the stream.
    const std::size_t nSizes = data[0] % 8;
    if (size < 1 + nSizes)
        return 0;
    QByteArray stream(reinterpret_cast<const char*>(data + 1 + nSizes),
                      qsizetype(size - 1 - nSizes));
    // Some inputs get a run of filler bytes just longer than a frame may be,
    // at a place the input chooses, so the oversize path is reached without
    // huge corpora; such streams are cut in large pieces to keep runs short.
    const bool inflated = stream.size() >= 2 && std::uint8_t(stream[0]) == 0xFE;
    if (inflated) {
        const qsizetype at = 1 + std::uint8_t(stream[1]) % (stream.size() - 1);
        stream.insert(at, QByteArray(MaxFrameSize, 'f'));
    }
    std::vector<qsizetype> sizes;
    for (std::size_t i = 0; i < nSizes; ++i)
        sizes.push_back(1 + data[1 + i] * ((inflated || !(data[1 + i] & 1)) ? 97 : 1));

    const Result expected = reference(stream);
    const Result whole = chunked(stream, {});
    const Result pieces = chunked(stream, sizes);
    if (!(whole.frames == expected.frames) || whole.skipped != expected.skipped)
        std::abort();
    if (!(pieces.frames == expected.frames) || pieces.skipped != expected.skipped)
        std::abort();
    return 0;
}
