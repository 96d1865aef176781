#include "HistoryQuery.h"

#include "HistoryDatabase.h"
#include "HistoryFold.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <iterator>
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

// What was typed without the characters the index cannot take: a NUL
// would end the query inside a quote and make it an error, other control
// characters are no part of any word. Those that are blanks (tab, line
// feed) still part words.
QString withoutControls(const QString& typed) {
    QString out;
    out.reserve(typed.size());
    for (QChar c : typed) {
        if (c.category() != QChar::Other_Control || c.isSpace())
            out += c;
    }
    return out;
}

// Bare words and "quoted phrases"; an unclosed quote runs to the end.
QList<Term> terms(const QString& typed) {
    const QString words = withoutControls(typed);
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

// A term as the letter index looks for it: folded, without the blanks
// around it. Shorter than a trigram it is the beginning of a word, found
// after the two blanks that stand before every word.
QString gramNeedle(const QString& term) {
    const QString folded = foldForIndex(term).trimmed();
    return folded.size() < 3 ? QStringLiteral("  ") + folded : folded;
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

struct Span {
    qint64 lo;
    qint64 hi;
};

// The letter index in its parts, newest first, each over the lines it
// holds; every part's hits come newest first and stop at what is still
// missing from the limit. Lines a file from before the letter index has
// not yet given it (below gram_from) are looked up in the word index part
// of the same lines. One read transaction, so that a writer dropping a
// spent part meanwhile changes nothing here.
std::vector<HistoryEntry> searchWords(QSqlDatabase& db, const QString& words, const QString& person,
                                      Span ids, Span at, int limit) {
    struct Part {
        qint64 number;
        qint64 first;
    };
    std::vector<Part> parts;
    std::vector<HistoryEntry> out;
    db.transaction();
    QSqlQuery q(db);
    q.setForwardOnly(true);
    const bool letters =
        q.exec(QStringLiteral("SELECT part, first_id FROM gram_part ORDER BY part DESC"));
    if (letters ||
        q.exec(QStringLiteral("SELECT part, first_id FROM text_part ORDER BY part DESC"))) {
        while (q.next())
            parts.push_back({q.value(0).toLongLong(), q.value(1).toLongLong()});
    }
    q.finish();
    qint64 gramFrom = std::numeric_limits<qint64>::max();
    if (letters) {
        gramFrom =
            q.exec(QStringLiteral("SELECT value FROM meta WHERE key = 'gram_from'")) && q.next()
                ? q.value(0).toLongLong()
                : 0;
        q.finish();
    }
    const QString gramMatch = gramQuery(words);
    const QString wordMatch = ftsQuery(words);
    auto ask = [&](const QString& table, const QString& match, qint64 lo, qint64 hi) {
        QString sql = QStringLiteral("SELECT ") + kColumns +
                      QStringLiteral(" FROM %1 JOIN line l ON l.id = %1.rowid"
                                     " WHERE %1 MATCH ? AND %1.rowid BETWEEN ? AND ?"
                                     " AND l.at >= ? AND l.at < ?")
                          .arg(table);
        QVariantList binds{match, lo, hi, at.lo, at.hi};
        if (!person.isEmpty()) {
            sql += QStringLiteral(" AND (l.sender = ? OR l.recipient = ?)");
            binds << person << person;
        }
        sql += QStringLiteral(" ORDER BY %1.rowid DESC LIMIT ?").arg(table);
        binds << qint64(limit) - qint64(out.size());
        std::vector<HistoryEntry> found = run(db, sql, binds);
        out.insert(out.end(), std::make_move_iterator(found.begin()),
                   std::make_move_iterator(found.end()));
    };
    qint64 end = std::numeric_limits<qint64>::max(); // the next part's first line
    for (const Part& part : parts) {
        const qint64 lo = std::max(ids.lo, part.first);
        const qint64 hi = std::min(ids.hi, end - 1);
        end = part.first;
        if (lo > hi)
            continue;
        if (hi >= gramFrom)
            ask(HistoryDatabase::partTable(part.number), gramMatch, std::max(lo, gramFrom), hi);
        if (lo < gramFrom && qsizetype(out.size()) < limit)
            ask(HistoryDatabase::wordPartTable(part.number), wordMatch, lo,
                std::min(hi, gramFrom - 1));
        if (qsizetype(out.size()) >= limit)
            break;
    }
    db.commit();
    return out;
}

} // namespace

QString ftsQuery(const QString& words) {
    QStringList parts;
    for (const Term& t : terms(words))
        parts << (t.phrase ? quoted(t.text) : quoted(t.text) + u'*');
    return parts.join(u' ');
}

QString gramQuery(const QString& words) {
    QStringList parts;
    for (const Term& t : terms(words))
        parts << u'"' + gramNeedle(t.text) + u'"';
    return parts.join(u' ');
}

QList<HitRange> hitRanges(const QString& text, const QString& search) {
    QStringList needles;
    for (const Term& t : terms(search))
        needles << gramNeedle(t.text);
    QList<HitRange> out;
    if (needles.isEmpty())
        return out;
    std::vector<FoldOrigin> origin;
    const QString folded = foldForIndex(text, &origin);
    // Every place a needle occurs, as characters of the text: the folded
    // text has no blank inside a word, so a word beginning found by its
    // two blanks is marked as the whole word, as before.
    std::vector<bool> hit(std::size_t(text.size()) + 1, false);
    for (const QString& needle : needles) {
        const bool wordStart = needle.startsWith(QLatin1String("  "));
        for (qsizetype at = folded.indexOf(needle); at >= 0; at = folded.indexOf(needle, at + 1)) {
            qsizetype from = at;
            qsizetype to = at + needle.size();
            if (wordStart) {
                from += 2;
                while (to < folded.size() && folded[to] != u' ')
                    ++to;
            }
            for (qsizetype i = origin[std::size_t(from)].start; i < origin[std::size_t(to - 1)].end;
                 ++i)
                hit[std::size_t(i)] = true;
        }
    }
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!hit[std::size_t(i)])
            continue;
        if (!out.isEmpty() && out.back().start + out.back().length == i)
            ++out.back().length;
        else
            out.append({i, 1});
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
    if (!withoutControls(s.words).trimmed().isEmpty() && match.isEmpty())
        return {};

    if (!match.isEmpty())
        return searchWords(db, s.words, s.person, {lo, hi}, {fromMs, toMs}, limit);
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
