#include "ChatLog.h"

#include "DisplayText.h"

namespace palaverix::client {

namespace {

bool endsStoredLine(QChar c) {
    return c == u'|' || c == u'\n';
}

// Where the last `keep` stored lines of text[0, end) begin: just after the
// line end that precedes them, or 0 when text holds no more than that.
// text[end] is the "|" that ends the last piece.
qsizetype startOfLastLines(QStringView text, qsizetype end, int keep) {
    int complete = 0;
    for (qsizetype i = end - 1; i >= 0; --i) {
        if (endsStoredLine(text[i]) && ++complete == keep)
            return i + 1;
    }
    return 0;
}

} // namespace

QString ChatLog::shown(const QString& storedLine) {
    QString line = storedLine;
    if (line.endsWith(u'\r'))
        line.chop(1);
    hideControls(line, Tabs::Keep);
    return line;
}

LogChange ChatLog::setBanner(const QString& versionLine, const QString& copyright) {
    dropAll();
    pushPiece(versionLine);
    pushPiece(copyright);
    pushPiece(QStringView());
    m_logLines = 4;
    return takeChange();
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
    while (m_parts.size() > size_t(MaxStoredLines))
        dropOldest();
}

void ChatLog::pushLine(QString&& line) {
    // Filled lines hold no LF: a field's is a stand-in or a line break.
    Q_ASSERT(!line.contains(u'\n'));
    line += u'\r';
    m_parts.push_back(std::move(line));
    if (m_parts.size() > size_t(MaxStoredLines))
        dropOldest();
}

void ChatLog::dropOldest() {
    m_parts.pop_front();
    if (m_viewKept > 0) {
        --m_viewKept;
        ++m_viewDropped;
    }
}

void ChatLog::dropAll() {
    m_viewDropped += m_viewKept;
    m_viewKept = 0;
    m_parts.clear();
}

void ChatLog::append(QStringView text) {
    const qsizetype lastBar = text.lastIndexOf(u'|');
    if (lastBar < 0)
        return;
    m_logLines = int(std::min<qsizetype>(MaxLogLines, m_logLines + text.count(u'|')));

    // Only the newest MaxStoredLines lines of a long text can stay, and they
    // push out everything older: store just those, so a text of many line
    // ends costs what is kept, not what was received.
    qsizetype start = startOfLastLines(text, lastBar, MaxStoredLines);
    if (start > 0)
        dropAll();
    for (;;) {
        const qsizetype bar = text.indexOf(u'|', start);
        if (bar < 0)
            break;
        pushPiece(text.sliced(start, bar - start));
        start = bar + 1;
    }
}

void ChatLog::appendFilled(QStringView logTemplate, LogFields fields) {
    const qsizetype lines = filledLineCount(logTemplate, fields);
    m_logLines = int(std::min<qsizetype>(MaxLogLines, m_logLines + lines));
    // As in append(): a text of more lines than the log holds costs what is
    // kept, not what was received.
    const qsizetype skip = std::max<qsizetype>(0, lines - MaxStoredLines);
    if (skip > 0)
        dropAll();
    fillLogLines(
        logTemplate, fields, [this](QString&& line) { pushLine(std::move(line)); }, skip);
}

LogChange ChatLog::takeChange() {
    LogChange change;
    change.dropped = m_viewDropped;
    for (auto it = m_parts.begin() + m_viewKept; it != m_parts.end(); ++it)
        change.added.append(shown(*it));
    m_viewKept = int(m_parts.size());
    m_viewDropped = 0;
    return change;
}

LogChange ChatLog::AppendLog(QStringView text) {
    append(text);
    return takeChange();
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
