#pragma once

#include "HistorySink.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>

#include <vector>

class QSqlError;

namespace palaverix::client {

// How much history is kept: no line older than days, at most lines lines,
// and at most textChars characters of text in all, oldest first. The last
// bound is no setting: it keeps a flood of long texts from filling the disk
// within the line bound (2,000,000 lines of 64 KiB would be 128 GB).
struct HistoryBounds {
    static constexpr int DefaultDays = 365;
    static constexpr int DefaultLines = 2'000'000;
    static constexpr qint64 DefaultTextChars = qint64(256) << 20;

    int days = DefaultDays;
    int lines = DefaultLines;
    qint64 textChars = DefaultTextChars;
};

// One connection to the history file, used on one thread only. Every call
// that writes is one transaction; a failed one leaves the file as it was.
class HistoryDatabase {
public:
    enum class Status {
        Ok,
        // Not a database, or damaged inside: move it aside.
        Damaged,
        // Another program holds the lock longer than the busy timeout.
        InUse,
        // Cannot be created or written: read-only folder, full disk.
        Unwritable,
        // The file or one of its journal files is not the user's own
        // (refusedFile()): left untouched, never opened.
        Foreign,
    };

    static constexpr int DefaultBusyTimeoutMs = 2000;

    // readOnly connections never create the file nor write.
    explicit HistoryDatabase(QString path, bool readOnly = false,
                             int busyTimeoutMs = DefaultBusyTimeoutMs);
    ~HistoryDatabase();
    HistoryDatabase(const HistoryDatabase&) = delete;
    HistoryDatabase& operator=(const HistoryDatabase&) = delete;

    // Opens the file, creating it and its tables when missing. Before
    // SQLite sees it, the file and its -wal and -shm are regular files of
    // the user with mode 0600 (created so when missing, narrowed to it
    // when the user's own, never through a link); anything else is
    // Foreign, and nothing is opened and nothing touched.
    Status open();
    void close();
    bool isOpen() const { return m_open; }

    // The lines in one transaction. Within it the oldest lines go once the
    // file holds more than bounds.lines plus a margin (a hundredth of it):
    // a full file deletes in chunks, not a few lines with every append.
    Status append(const std::vector<HistoryLine>& lines, const HistoryBounds& bounds);
    // Drops the lines beyond every bound exactly, older than bounds.days
    // before now (ms since the epoch) included, in short transactions so
    // that writers and readers are not held up.
    Status prune(const HistoryBounds& bounds, qint64 now);
    // Every line gone, and the file shrunk so that the texts are gone from
    // the disk as well.
    Status clear();

    // Renames the file (and its journal files) to a name with the date, so
    // a fresh one can start; returns the new name, empty when that failed.
    static QString moveAside(const QString& path, const QDateTime& when);

    static Status classify(const QSqlError& error);
    static Status classify(int sqliteCode);
    QSqlDatabase& db() { return m_db; }
    const QString& path() const { return m_path; }
    // The file that made open() give Foreign.
    const QString& refusedFile() const { return m_refused; }
    // The first of the file and its journal files that is there and is not
    // a regular file of the user with one name that nobody else may write
    // (open() takes away the others' right to read); empty when none.
    static QString foreignFile(const QString& path);

    // Characters of text the file holds, as counted at every change.
    qint64 textChars();

    // A file from before the letter index gives it its lines in steps of a
    // few thousand, newest first, each step one short transaction; true
    // while lines are left (then more is set by upgradeStep()).
    bool upgradePending();
    Status upgradeStep(bool* more);

    // The letter index is cut into parts of consecutive lines, each a table
    // of its own, a part being about this share of the bounds.
    static constexpr int TextParts = 8;
    // The table name of letter-index part n, and of the word-index part
    // over the same lines that a file from before the letter index has.
    static QString partTable(qint64 n);
    static QString wordPartTable(qint64 n);

private:
    class Transaction;
    Status createTables(qint64 version);
    // clear() up to the shrinking, in one transaction.
    Status clearLines();
    Status createPart(qint64 part, qint64 firstId, qint64 chars);
    Status exec(const QString& sql);
    // The part new lines go to, begun afresh when the last one is full.
    Status currentPart(const HistoryBounds& bounds, qint64 nextId, qint64* part);
    // Deletes every line up to id cut, counts their text out and drops
    // the word-index parts that no longer hold a line.
    Status deleteThrough(qint64 cut);
    Status dropSpentParts();
    // Within a transaction: the bounds on lines and text, with margin
    // lines of slack on the line bound.
    Status enforceSize(const HistoryBounds& bounds, qint64 margin, qint64 chunk);
    qint64 scalar(const QString& sql, bool* ok = nullptr);
    int utcOffsetAt(qint64 at);

    QString m_path;
    QString m_refused;
    QString m_connection;
    bool m_readOnly;
    int m_busyTimeoutMs;
    bool m_open = false;
    QSqlDatabase m_db;
    // The local time's offset is looked up once per quarter hour of lines.
    qint64 m_offsetSlot = -1;
    int m_offset = 0;
};

} // namespace palaverix::client
