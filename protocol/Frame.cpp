#include "Frame.h"

#include <algorithm>

namespace palaverix {

void appendFrame(QByteArray& out, std::uint8_t code, QByteArrayView field1, QByteArrayView field2) {
    // Grows by doubling: frames appended one by one to a long stream must
    // not copy the whole stream each time.
    const qsizetype needed = out.size() + field1.size() + field2.size() + 3;
    if (needed > out.capacity())
        out.reserve(std::max(needed, 2 * out.size()));
    out.append(char(code));
    out.append(field1);
    out.append('\0');
    out.append(field2);
    out.append('\0');
}

QByteArray buildFrame(std::uint8_t code, QByteArrayView field1, QByteArrayView field2) {
    QByteArray out;
    appendFrame(out, code, field1, field2);
    return out;
}

} // namespace palaverix
