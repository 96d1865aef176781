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
// Where the first character is that the code page cannot hold (and toWire
// would write as '?'), or -1 when it holds them all. A surrogate pair counts
// as one character.
qsizetype firstOutsideCodePage(QStringView text);

} // namespace palaverix
