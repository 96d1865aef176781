#include "Frame.h"

namespace palaverix {

void appendFrame(QByteArray& out, std::uint8_t code, QByteArrayView field1, QByteArrayView field2) {
    out.reserve(out.size() + field1.size() + field2.size() + 3);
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
