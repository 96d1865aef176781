#include "HistoryFormat.h"

#include "ClientTexts.h"
#include "LogTemplate.h"

namespace palaverix::client {

QStringList historyLogLines(const HistoryEntry& entry, const ClientEdition& edition) {
    QString shown;
    switch (entry.kind) {
    case HistoryKind::Public:
    case HistoryKind::Private:
        shown = fillLogTemplate(edition.LoadText(logTemplateText(int(entry.kind))), entry.sender,
                                entry.text);
        shown.chop(1); // the bar that ends the line
        break;
    default:
        shown = entry.text;
        break;
    }
    const QString stamp =
        entry.localTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral("  ");
    const QString indent(stamp.size(), u' ');
    QStringList lines;
    for (const QString& piece : shown.split(u'|'))
        lines << (lines.isEmpty() ? stamp : indent) + piece;
    return lines;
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
