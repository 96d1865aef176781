#pragma once

#include <QByteArray>
#include <QString>

namespace palaverix {

// The one conversion point between wire and file bytes (Windows-1252) and
// the QString that widgets show. Every byte value round-trips: the five bytes
// the code page leaves undefined map to the C1 control characters of the same
// value. A character the code page cannot hold is written as '?'.
QString fromWire(QByteArrayView bytes);
QByteArray toWire(QStringView text);

} // namespace palaverix
