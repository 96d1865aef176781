#pragma once

#include "HistorySink.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

class QSqlDatabase;

namespace palaverix::client {

// One stored line as read back.
struct HistoryEntry {
    qint64 id = 0;
    qint64 at = 0;
    int utcOffset = 0; // seconds east of UTC when the line came
    HistoryKind kind = HistoryKind::ClientLine;
    QString sender;
    QString recipient;
    QString server;
    QString text;

    // The clock time the user saw when the line came.
    QDateTime localTime() const {
        return QDateTime::fromMSecsSinceEpoch(at, Qt::OffsetFromUTC, utcOffset);
    }
};

// What the history window asks for.
struct HistorySearch {
    static constexpr int DefaultLimit = 500;

    // As typed: words, each of which also finds the words it is part of
    // (one or two letters: the words it begins), and "quoted phrases";
    // letter case and diacritics do not count.
    QString words;
    // Lines this person sent or privately received; empty: anybody.
    QString person;
    // Local days, both included; a null date leaves that end open.
    QDate from;
    QDate to;
    int limit = DefaultLimit;
};

// A span of a text to mark as a hit.
struct HitRange {
    qsizetype start = 0;
    qsizetype length = 0;
    friend bool operator==(const HitRange&, const HitRange&) = default;
};

// The word-index query for what the user typed: each word a quoted prefix,
// each quoted phrase a phrase, all of them required. Empty when the text
// holds no letter or digit to look for. Asked only of the lines a file
// from before the letter index has not yet given to it.
QString ftsQuery(const QString& words);
// The letter-index query (trigrams over foldForIndex): each word and each
// quoted phrase, folded, anywhere in a text ("raum" finds
// "Besprechungsraum"); one or two letters find the words they begin. All
// of them required; empty as ftsQuery.
QString gramQuery(const QString& words);

// Where the words of a search occur in text, by the rule the letter index
// follows: anywhere, letter case and diacritics not counted; a word of one
// or two letters marks the whole words it begins.
QList<HitRange> hitRanges(const QString& text, const QString& words);

// Reading the history file; every call works on an open connection of the
// calling thread and gives nothing when the file cannot be read.
namespace HistoryQuery {

// Newest first, at most search.limit lines.
std::vector<HistoryEntry> search(QSqlDatabase& db, const HistorySearch& search);
// The lines of one local day in order: all of them (radius 0), or at most
// radius lines before and after the line around.
std::vector<HistoryEntry> day(QSqlDatabase& db, QDate date, qint64 around = 0, int radius = 0);
// Senders and recipients of the newest lines, sorted.
QStringList people(QSqlDatabase& db, int newestLines);

} // namespace HistoryQuery

} // namespace palaverix::client
