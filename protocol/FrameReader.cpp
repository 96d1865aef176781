#include "FrameReader.h"

namespace palaverix {

FrameView FrameReader::decode(QByteArrayView f) {
    // f is a whole frame: code, field 1, NUL, field 2, NUL.
    FrameView v;
    v.code = std::uint8_t(f.at(0));
    const qsizetype firstNul = f.indexOf('\0', 1);
    v.field1 = f.sliced(1, firstNul - 1);
    v.field2 = f.sliced(firstNul + 1, f.size() - firstNul - 2);
    return v;
}

void FrameReader::reset() {
    m_tail = QByteArray();
    m_tailNuls = 0;
    m_skipping = false;
    m_skipNuls = 0;
}

} // namespace palaverix
