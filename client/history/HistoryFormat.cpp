/*
 * Renders kept history entries as the chat log showed them: historyLogLines splits an entry into
 * lines by its kind, then puts the local date and time before the first line and blanks of the
 * same width before the rest; historyExportText joins every entry's lines, each ended by a line
 * feed.
 */
#include "HistoryFormat.h"

#include "ClientTexts.h"
#include "LogTemplate.h"

namespace palaverix::client {

namespace {

// A server's lines as the log shows them: cut at every bar and line feed.
QStringList serverLines(const QString& text) {
    QStringList lines;
    qsizetype from = 0;
    // Running on to i == size emits the last piece too, so an empty text gives one empty line; a
    // carriage return just before a line feed is dropped, so "a|b\r\nc" gives a, b and c.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != u'|' && text[i] != u'\n')
            continue;
        qsizetype end = i;
        if (i < text.size() && text[i] == u'\n' && end > from && text[end - 1] == u'\r')
            --end;
        lines << text.sliced(from, end - from);
        from = i + 1;
    }
    return lines;
}

} // namespace

QStringList historyLogLines(const HistoryEntry& entry, const ClientEdition& edition) {
    QStringList shown;
    switch (entry.kind) {
    case HistoryKind::Public:
    case HistoryKind::Private:
        shown = fillLogLines(edition.LoadText(logTemplateText(int(entry.kind))),
                             frameFields(entry.sender, entry.text, true));
        break;
    case HistoryKind::ServerLine:
        shown = serverLines(entry.text);
        break;
    default:
        // Lines kept before names could hold a bar have one only where the
        // server-full template breaks its line.
        if (entry.kind == HistoryKind::ServerFull && !entry.text.contains(u'\n'))
            shown = entry.text.split(u'|');
        else
            shown = entry.text.split(u'\n');
        break;
    }
    const QString stamp =
        entry.localTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral("  ");
    // The stamp is 19 characters plus two blanks, so continuation lines begin 21 columns in.
    const QString indent(stamp.size(), u' ');
    for (qsizetype i = 0; i < shown.size(); ++i)
        shown[i].prepend(i == 0 ? stamp : indent);
    return shown;
}

QString historyExportText(const std::vector<HistoryEntry>& entries, const ClientEdition& edition) {
    QString out;
    for (const HistoryEntry& e : entries) {
        for (const QString& line : historyLogLines(e, edition)) {
            out += line;
            out += u'\n';
        }
    }
    return out;
}

} // namespace palaverix::client
