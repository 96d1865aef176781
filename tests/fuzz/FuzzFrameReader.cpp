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
        qsizetype nuls = 0, j = i + 1;
        while (j < s.size() && nuls < 2) {
            if (s[j] == '\0')
                ++nuls;
            ++j;
        }
        if (nuls < 2)
            break;
        if (j - i > MaxFrameSize) {
            ++r.skipped;
        } else {
            const QByteArrayView f = s.sliced(i, j - i);
            const qsizetype z = f.indexOf('\0', 1);
            r.frames.push_back({std::uint8_t(f[0]), f.sliced(1, z - 1).toByteArray(),
                                f.sliced(z + 1, f.size() - z - 2).toByteArray()});
        }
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
    // The first bytes choose the chunk sizes; the rest is the stream. Sizes
    // are scaled up now and then so that the oversize path is reached.
    const std::size_t nSizes = data[0] % 8;
    if (size < 1 + nSizes)
        return 0;
    std::vector<qsizetype> sizes;
    for (std::size_t i = 0; i < nSizes; ++i)
        sizes.push_back(1 + data[1 + i] * ((data[1 + i] & 1) ? 1 : 97));
    QByteArray stream(reinterpret_cast<const char*>(data + 1 + nSizes),
                      qsizetype(size - 1 - nSizes));
    // Inflate some inputs beyond the frame limit without needing huge corpora.
    if (!stream.isEmpty() && std::uint8_t(stream[0]) == 0xFE)
        stream = stream.repeated(
            qMax<qsizetype>(1, (MaxFrameSize * 2) / qMax<qsizetype>(1, stream.size())));

    const Result expected = reference(stream);
    const Result whole = chunked(stream, {});
    const Result pieces = chunked(stream, sizes);
    if (!(whole.frames == expected.frames) || whole.skipped != expected.skipped)
        std::abort();
    if (!(pieces.frames == expected.frames) || pieces.skipped != expected.skipped)
        std::abort();
    return 0;
}
