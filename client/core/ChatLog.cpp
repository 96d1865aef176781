#include "ChatLog.h"

namespace palaverix::client {

QString ChatLog::shown(const QString& storedLine) {
    QString line = storedLine;
    if (line.endsWith(u'\r'))
        line.chop(1);
    line.replace(u'\r', CarriageReturnMark);
    return line;
}

LogChange ChatLog::setBanner(const QString& versionLine, const QString& copyright) {
    LogChange change;
    change.dropped = int(m_parts.size());
    m_parts.clear();
    pushPiece(versionLine);
    pushPiece(copyright);
    pushPiece(QStringView());
    m_logLines = 4;
    for (const QString& part : m_parts)
        change.added.append(shown(part));
    return change;
}

void ChatLog::pushPiece(QStringView piece) {
    // piece, CR, LF: every LF inside piece ends a part of its own.
    qsizetype start = 0;
    for (;;) {
        const qsizetype lf = piece.indexOf(u'\n', start);
        if (lf < 0)
            break;
        m_parts.push_back(piece.sliced(start, lf - start).toString());
        start = lf + 1;
    }
    m_parts.push_back(piece.sliced(start).toString() + u'\r');
}

LogChange ChatLog::AppendLog(QStringView text) {
    const int before = int(m_parts.size());
    int popped = 0;
    qsizetype start = 0;
    for (;;) {
        const qsizetype bar = text.indexOf(u'|', start);
        if (bar < 0)
            break;
        pushPiece(text.sliced(start, bar - start));
        start = bar + 1;
        if (m_logLines == MaxLogLines) {
            m_parts.pop_front();
            ++popped;
        } else {
            ++m_logLines;
        }
    }

    // Lines added and dropped in the same call never reach the view.
    LogChange change;
    change.dropped = std::min(popped, before);
    const int survivors = int(m_parts.size()) - (before - change.dropped);
    for (auto it = m_parts.end() - survivors; it != m_parts.end(); ++it)
        change.added.append(shown(*it));
    return change;
}

QString ChatLog::LogText() const {
    QString text;
    for (const QString& part : m_parts) {
        text += part;
        text += u'\n';
    }
    return text;
}

QStringList ChatLog::shownLines() const {
    QStringList lines;
    for (const QString& part : m_parts)
        lines.append(shown(part));
    return lines;
}

} // namespace palaverix::client
