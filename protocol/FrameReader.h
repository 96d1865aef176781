#pragma once

#include "Frame.h"

#include <QByteArray>
#include <cstring>

namespace palaverix {

// Cuts one connection's byte stream into frames. A frame is the code byte,
// then everything up to and including the second NUL after it. Bytes of an
// incomplete frame wait for the next read, so a frame split by TCP is handled
// once and whole. A frame longer than MaxFrameSize is skipped up to its second
// NUL and the stream goes on with the frame after it.
class FrameReader {
public:
    // Calls onFrame(const FrameView&) for every complete frame in order. The
    // views are valid only during the call.
    template <typename OnFrame> void feed(QByteArrayView data, OnFrame&& onFrame);

    // Bytes of an incomplete frame held for the next read.
    qsizetype pendingBytes() const { return m_tail.size(); }
    bool isSkipping() const { return m_skipping; }
    quint64 skippedFrames() const { return m_skippedFrames; }
    void reset();

    static FrameView decode(QByteArrayView wholeFrame);

private:
    // Returns the index just past the n-th NUL in data from 'from', or -1.
    static qsizetype afterNuls(QByteArrayView data, qsizetype from, int n, int* found);

    QByteArray m_tail;  // code byte and what followed of an incomplete frame
    int m_tailNuls = 0; // NULs after the code byte in m_tail (0 or 1)
    bool m_skipping = false;
    int m_skipNuls = 0; // NULs seen after the skipped frame's code byte
    quint64 m_skippedFrames = 0;
};

inline qsizetype FrameReader::afterNuls(QByteArrayView data, qsizetype from, int n, int* found) {
    *found = 0;
    const char* base = data.data();
    qsizetype pos = from;
    while (*found < n) {
        if (pos >= data.size())
            return -1;
        const void* z = std::memchr(base + pos, 0, size_t(data.size() - pos));
        if (!z)
            return -1;
        pos = static_cast<const char*>(z) - base + 1;
        ++*found;
    }
    return pos;
}

template <typename OnFrame> void FrameReader::feed(QByteArrayView data, OnFrame&& onFrame) {
    qsizetype i = 0;
    const qsizetype n = data.size();

    if (m_skipping) {
        int found = 0;
        const qsizetype end = afterNuls(data, 0, 2 - m_skipNuls, &found);
        if (end < 0) {
            m_skipNuls += found;
            return;
        }
        m_skipping = false;
        ++m_skippedFrames;
        i = end;
    } else if (!m_tail.isEmpty()) {
        int found = 0;
        const qsizetype end = afterNuls(data, 0, 2 - m_tailNuls, &found);
        if (end < 0) {
            if (m_tail.size() + n > MaxFrameSize) {
                m_skipping = true;
                m_skipNuls = m_tailNuls + found;
                m_tail = QByteArray();
                m_tailNuls = 0;
            } else {
                m_tail.append(data);
                m_tailNuls += found;
            }
            return;
        }
        if (m_tail.size() + end > MaxFrameSize) {
            ++m_skippedFrames;
        } else {
            m_tail.append(data.first(end));
            onFrame(decode(m_tail));
        }
        m_tail.clear();
        m_tailNuls = 0;
        i = end;
    }

    while (i < n) {
        int found = 0;
        const qsizetype end = afterNuls(data, i + 1, 2, &found);
        if (end < 0) {
            const qsizetype rest = n - i;
            if (rest > MaxFrameSize) {
                m_skipping = true;
                m_skipNuls = found;
            } else {
                m_tail.append(data.sliced(i));
                m_tailNuls = found;
            }
            return;
        }
        if (end - i > MaxFrameSize)
            ++m_skippedFrames;
        else
            onFrame(decode(data.sliced(i, end - i)));
        i = end;
    }
}

} // namespace palaverix
