#pragma once

#include <QByteArray>

// The port in the first "listening on port N (...)" line that the server
// program wrote to standard error; 0 until that much of the line has come.
inline quint16 listeningPortIn(const QByteArray& said) {
    const QByteArray mark = "listening on port ";
    const qsizetype at = said.indexOf(mark);
    if (at < 0)
        return 0;
    const qsizetype from = at + mark.size();
    const qsizetype end = said.indexOf(' ', from);
    return end < 0 ? 0 : quint16(said.mid(from, end - from).toUInt());
}
