#include "HistoryQuery.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <limits>

namespace palaverix::client {

namespace {

struct Term {
    QString text;
    bool phrase = false;
};

bool searchable(QStringView s) {
    return std::any_of(s.begin(), s.end(), [](QChar c) { return c.isLetterOrNumber(); });
}

// Bare words and "quoted phrases"; an unclosed quote runs to the end.
QList<Term> terms(const QString& words) {
    QList<Term> out;
    qsizetype i = 0;
    const qsizetype n = words.size();
    while (i < n) {
        if (words[i].isSpace()) {
            ++i;
            continue;
        }
        if (words[i] == u'"') {
            const qsizetype close = words.indexOf(u'"', i + 1);
            const qsizetype end = close < 0 ? n : close;
            out.append({words.mid(i + 1, end - i - 1), true});
            i = end + 1;
            continue;
        }
        qsizetype end = i;
        while (end < n && !words[end].isSpace() && words[end] != u'"')
            ++end;
        out.append({words.mid(i, end - i), false});
        i = end;
    }
    out.removeIf([](const Term& t) { return !searchable(t.text); });
    return out;
}

QString quoted(const QString& s) {
    QString q = s;
    q.replace(u'"', QStringLiteral("\"\""));
    return u'"' + q + u'"';
}

// A character as the index compares it: without diacritics, case folded.
QChar folded(QChar c) {
    const QString decomposed = c.decomposition();
    if (!decomposed.isEmpty() && !decomposed[0].isMark())
        c = decomposed[0];
    return c.toCaseFolded();
}

bool isWordChar(QChar c) {
    return c.isLetterOrNumber() || c.isMark();
}

// The words of text as the index cuts them, folded, with where each is.
struct Word {
    qsizetype start;
    qsizetype length;
    QString folded;
};

QList<Word> words(QStringView text) {
    QList<Word> out;
    qsizetype i = 0;
    while (i < text.size()) {
        if (!isWordChar(text[i])) {
            ++i;
            continue;
        }
        Word w{i, 0, {}};
        while (i < text.size() && isWordChar(text[i])) {
            if (!text[i].isMark())
                w.folded += folded(text[i]);
            ++i;
        }
        w.length = i - w.start;
        out.append(w);
    }
    return out;
}

HistoryEntry entryFrom(const QSqlQuery& q) {
    HistoryEntry e;
    e.id = q.value(0).toLongLong();
    e.at = q.value(1).toLongLong();
    e.utcOffset = q.value(2).toInt();
    e.kind = HistoryKind(q.value(3).toInt());
    e.sender = q.value(4).toString();
    e.recipient = q.value(5).toString();
    e.server = q.value(6).toString();
    e.text = q.value(7).toString();
    return e;
}

const QString kColumns =
    QStringLiteral("l.id, l.at, l.utc_offset, l.kind, l.sender, l.recipient, l.server, l.text");

std::vector<HistoryEntry> run(QSqlDatabase& db, const QString& sql, const QVariantList& binds) {
    std::vector<HistoryEntry> out;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(sql))
        return out;
    for (int i = 0; i < binds.size(); ++i)
        q.bindValue(i, binds[i]);
    if (!q.exec())
        return out;
    while (q.next())
        out.push_back(entryFrom(q));
    return out;
}

qint64 startOf(QDate day) {
    return day.startOfDay().toMSecsSinceEpoch();
}

// The first and the last id of a range of days (ids grow with time).
qint64 firstIdFrom(QSqlDatabase& db, qint64 atLeast) {
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT id FROM line WHERE at >= ? ORDER BY at LIMIT 1"));
    q.bindValue(0, atLeast);
    return q.exec() && q.next() ? q.value(0).toLongLong() : std::numeric_limits<qint64>::max();
}

qint64 lastIdBefore(QSqlDatabase& db, qint64 before) {
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT id FROM line WHERE at < ? ORDER BY at DESC LIMIT 1"));
    q.bindValue(0, before);
    return q.exec() && q.next() ? q.value(0).toLongLong() : 0;
}

} // namespace

QString ftsQuery(const QString& words) {
    QStringList parts;
    for (const Term& t : terms(words))
        parts << (t.phrase ? quoted(t.text) : quoted(t.text) + u'*');
    return parts.join(u' ');
}

QList<HitRange> hitRanges(const QString& text, const QString& search) {
    QStringList prefixes;
    QStringList whole;
    for (const Term& t : terms(search)) {
        for (const Word& w : words(t.text))
            (t.phrase ? whole : prefixes) << w.folded;
    }
    QList<HitRange> out;
    if (prefixes.isEmpty() && whole.isEmpty())
        return out;
    for (const Word& w : words(text)) {
        const bool hit = whole.contains(w.folded) ||
                         std::any_of(prefixes.begin(), prefixes.end(),
                                     [&w](const QString& p) { return w.folded.startsWith(p); });
        if (hit)
            out.append({w.start, w.length});
    }
    return out;
}

namespace HistoryQuery {

std::vector<HistoryEntry> search(QSqlDatabase& db, const HistorySearch& s) {
    qint64 lo = 0;
    qint64 hi = std::numeric_limits<qint64>::max();
    qint64 fromMs = std::numeric_limits<qint64>::min();
    qint64 toMs = std::numeric_limits<qint64>::max();
    if (s.from.isValid()) {
        fromMs = startOf(s.from);
        lo = firstIdFrom(db, fromMs);
    }
    if (s.to.isValid()) {
        toMs = startOf(s.to.addDays(1));
        hi = lastIdBefore(db, toMs);
    }
    if (lo > hi)
        return {};

    const QString match = ftsQuery(s.words);
    const int limit = std::max(1, s.limit);
    if (!s.words.trimmed().isEmpty() && match.isEmpty())
        return {};

    if (!match.isEmpty()) {
        // The word index walks its hits newest first and stops at the limit.
        QString sql = QStringLiteral("SELECT ") + kColumns +
                      QStringLiteral(" FROM line_text JOIN line l ON l.id = line_text.rowid"
                                     " WHERE line_text MATCH ? AND line_text.rowid BETWEEN ? AND ?"
                                     " AND l.at >= ? AND l.at < ?");
        QVariantList binds{match, lo, hi, fromMs, toMs};
        if (!s.person.isEmpty()) {
            sql += QStringLiteral(" AND (l.sender = ? OR l.recipient = ?)");
            binds << s.person << s.person;
        }
        sql += QStringLiteral(" ORDER BY line_text.rowid DESC LIMIT ?");
        binds << limit;
        return run(db, sql, binds);
    }
    if (!s.person.isEmpty()) {
        // Each index gives its newest lines of the person; the union of the
        // two is cut to the limit again.
        const QString sql =
            QStringLiteral("SELECT ") + kColumns +
            QStringLiteral(" FROM line l WHERE l.id IN ("
                           " SELECT id FROM (SELECT id FROM line WHERE sender = ?"
                           "  AND id BETWEEN ? AND ? ORDER BY id DESC LIMIT ?)"
                           " UNION SELECT id FROM (SELECT id FROM line WHERE recipient = ?"
                           "  AND recipient <> '' AND id BETWEEN ? AND ? ORDER BY id DESC LIMIT ?))"
                           " AND l.at >= ? AND l.at < ? ORDER BY l.id DESC LIMIT ?");
        return run(db, sql,
                   {s.person, lo, hi, limit, s.person, lo, hi, limit, fromMs, toMs, limit});
    }
    const QString sql = QStringLiteral("SELECT ") + kColumns +
                        QStringLiteral(" FROM line l WHERE l.id BETWEEN ? AND ?"
                                       " AND l.at >= ? AND l.at < ? ORDER BY l.id DESC LIMIT ?");
    return run(db, sql, {lo, hi, fromMs, toMs, limit});
}

std::vector<HistoryEntry> day(QSqlDatabase& db, QDate date, qint64 around, int radius) {
    const qint64 start = startOf(date);
    const qint64 end = startOf(date.addDays(1));
    const QString base = QStringLiteral("SELECT ") + kColumns +
                         QStringLiteral(" FROM line l WHERE l.at >= ? AND l.at < ?");
    if (radius <= 0)
        return run(db, base + QStringLiteral(" ORDER BY l.id"), {start, end});
    std::vector<HistoryEntry> before =
        run(db, base + QStringLiteral(" AND l.id < ? ORDER BY l.id DESC LIMIT ?"),
            {start, end, around, radius});
    std::reverse(before.begin(), before.end());
    const std::vector<HistoryEntry> after =
        run(db, base + QStringLiteral(" AND l.id >= ? ORDER BY l.id LIMIT ?"),
            {start, end, around, radius + 1});
    before.insert(before.end(), after.begin(), after.end());
    return before;
}

QStringList people(QSqlDatabase& db, int newestLines) {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral(
        "SELECT sender FROM line WHERE id > (SELECT max(id) FROM line) - ? AND sender <> ''"
        " UNION SELECT recipient FROM line WHERE id > (SELECT max(id) FROM line) - ?"
        " AND recipient <> ''"));
    q.bindValue(0, newestLines);
    q.bindValue(1, newestLines);
    QStringList names;
    if (q.exec()) {
        while (q.next())
            names << q.value(0).toString();
    }
    names.sort(Qt::CaseInsensitive);
    return names;
}

} // namespace HistoryQuery

} // namespace palaverix::client
