#include "HistoryDatabase.h"

#include "HistoryFold.h"
#include "PrivateFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>

namespace palaverix::client {

namespace {

// 2: the letter index (gram_part, line_gram_N) in place of the word index
// (text_part, line_text_N), which a file of version 1 keeps for the lines
// below meta.gram_from until they are in the letter index too.
constexpr int SchemaVersion = 2;
// Lines of a version 1 file given to the letter index in one transaction.
constexpr qint64 UpgradeChunk = 4'000;
constexpr qint64 DayMs = 24 * 60 * 60 * 1000;
// Lines deleted in one transaction while pruning.
constexpr qint64 PruneChunk = 10'000;
constexpr qint64 OffsetSlotMs = 15 * 60 * 1000;

QString nextConnectionName() {
    static std::atomic<int> counter{0};
    return QStringLiteral("palaverix-history-%1").arg(++counter);
}

// The lines table, its indexes (by time for days and day views, by person
// for the person filter; private lines only for the recipient), the count
// of text kept and the parts of the letter index. The letter index is fed
// by append() itself, with the folded text: a trigger would make it flush
// its buffer to the file for every line, six times the cost.
const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS line("
    " id INTEGER PRIMARY KEY,"
    " at INTEGER NOT NULL,"
    " utc_offset INTEGER NOT NULL,"
    " kind INTEGER NOT NULL,"
    " sender TEXT NOT NULL,"
    " recipient TEXT NOT NULL,"
    " server TEXT NOT NULL,"
    " text TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS line_at ON line(at)",
    "CREATE INDEX IF NOT EXISTS line_sender ON line(sender)",
    "CREATE INDEX IF NOT EXISTS line_recipient ON line(recipient) WHERE recipient <> ''",
    "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL)",
    "INSERT OR IGNORE INTO meta(key, value) VALUES ('text_chars', 0)",
    "CREATE TABLE IF NOT EXISTS gram_part("
    " part INTEGER PRIMARY KEY, first_id INTEGER NOT NULL, chars INTEGER NOT NULL)",
};

// One part of the letter index: every three characters of the folded text
// (foldForIndex), so that a word is found inside another ("raum" in
// "Besprechungsraum") and "  r" finds the words beginning with r. The text
// is folded already, so the tokenizer need not fold case. It keeps no
// text (searches join the lines table), and results go by time, never by
// rank, so no sizes are kept for ranking.
const char* const kPartSchema =
    "CREATE VIRTUAL TABLE %1 USING fts5("
    " text, content='', columnsize=0, tokenize='trigram case_sensitive 1')";
// Index data is buffered in memory up to this size before it goes to the
// file: fewer, larger segments to merge later.
constexpr int PartBufferBytes = 16 << 20;
// Segments of one size merged at a time (SQLite's default). A search asks
// every segment for each trigram of what was typed: with 16 at a time the
// p99 over a million lines was four times as long.
constexpr int PartMergeWidth = 4;

// Characters as SQLite's length() counts them: a surrogate pair is one.
qint64 characters(const QString& text) {
    return text.size() -
           std::count_if(text.begin(), text.end(), [](QChar c) { return c.isLowSurrogate(); });
}

} // namespace

HistoryDatabase::HistoryDatabase(QString path, bool readOnly, int busyTimeoutMs)
    : m_path(std::move(path)), m_connection(nextConnectionName()), m_readOnly(readOnly),
      m_busyTimeoutMs(busyTimeoutMs) {}

HistoryDatabase::~HistoryDatabase() {
    close();
}

void HistoryDatabase::close() {
    if (m_db.isValid()) {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connection);
    }
    m_open = false;
}

HistoryDatabase::Status HistoryDatabase::classify(const QSqlError& error) {
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok ? classify(code) : Status::Unwritable;
}

HistoryDatabase::Status HistoryDatabase::classify(int sqliteCode) {
    switch (sqliteCode & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return Status::Damaged;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return Status::InUse;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    default:
        return Status::Unwritable;
    case SQLITE_OK:
        return Status::Ok;
    }
}

HistoryDatabase::Status HistoryDatabase::exec(const QString& sql) {
    QSqlQuery q(m_db);
    if (q.exec(sql))
        return Status::Ok;
    return classify(q.lastError());
}

// One write transaction for a scope: begun at once (BEGIN IMMEDIATE, so
// that waiting for the lock happens here and not halfway through), rolled
// back when the scope ends without a commit, whichever way it ends. Local
// queries of the scope must be declared after it, so that they are done
// before the rollback.
class HistoryDatabase::Transaction {
public:
    explicit Transaction(HistoryDatabase& db)
        : m_db(db), m_begun(db.exec(QStringLiteral("BEGIN IMMEDIATE"))) {}
    ~Transaction() {
        if (m_begun == Status::Ok && !m_committed)
            m_db.exec(QStringLiteral("ROLLBACK"));
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    Status begun() const { return m_begun; }
    Status commit() {
        const Status s = m_db.exec(QStringLiteral("COMMIT"));
        m_committed = s == Status::Ok;
        return s;
    }

private:
    HistoryDatabase& m_db;
    Status m_begun;
    bool m_committed = false;
};

namespace {

// What a failed step inside a transaction reports: never Ok.
HistoryDatabase::Status failed(HistoryDatabase::Status s) {
    return s == HistoryDatabase::Status::Ok ? HistoryDatabase::Status::Unwritable : s;
}

} // namespace

qint64 HistoryDatabase::scalar(const QString& sql, bool* ok) {
    QSqlQuery q(m_db);
    const bool done = q.exec(sql) && q.next();
    if (ok)
        *ok = done;
    return done ? q.value(0).toLongLong() : 0;
}

QString HistoryDatabase::foreignFile(const QString& path) {
    // The rollback journal too: a hot one left there would be played into
    // the file.
    for (const QString& name : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm"),
                                path + QStringLiteral("-journal")}) {
        if (fileState(name) == FileState::Foreign)
            return name;
    }
    return {};
}

HistoryDatabase::Status HistoryDatabase::open() {
    close();
    m_refused.clear();
    // SQLite would follow a link and take any file it finds: look first.
    if (const QString foreign = foreignFile(m_path); !foreign.isEmpty()) {
        m_refused = foreign;
        return Status::Foreign;
    }
    if (m_readOnly) {
        if (fileState(m_path) == FileState::Missing)
            return Status::Unwritable;
    } else {
        if (!QDir().mkpath(QFileInfo(m_path).absolutePath()))
            return Status::Unwritable;
        // Made here (or narrowed to the user), so that they are the user's
        // alone from their first byte; SQLite keeps files it finds and
        // gives any it makes later the mode of the database file.
        for (const QString& name :
             {m_path, m_path + QStringLiteral("-wal"), m_path + QStringLiteral("-shm")}) {
            if (fileState(name) == FileState::Missing ? createPrivateFile(name)
                                                      : narrowToOwner(name))
                continue;
            if (fileState(name) == FileState::Foreign) {
                // Something came in between: left as it is.
                m_refused = name;
                return Status::Foreign;
            }
            return Status::Unwritable;
        }
    }

    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    m_db.setDatabaseName(m_path);
    QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(m_busyTimeoutMs);
    if (m_readOnly)
        options += QStringLiteral(";QSQLITE_OPEN_READONLY");
    m_db.setConnectOptions(options);
    if (!m_db.open()) {
        const Status status = classify(m_db.lastError());
        close();
        return status == Status::Ok ? Status::Unwritable : status;
    }

    // Reading the header tells a database from anything else.
    bool ok = false;
    const qint64 version = scalar(QStringLiteral("PRAGMA user_version"), &ok);
    Status status = Status::Ok;
    if (!ok) {
        QSqlQuery q(m_db);
        q.exec(QStringLiteral("PRAGMA user_version"));
        status = classify(q.lastError());
        if (status == Status::Ok)
            status = Status::Damaged;
    } else if (m_readOnly) {
        // A file of version 1 is searched through its word index.
        if (version < 1 || version > SchemaVersion)
            status = Status::Unwritable;
    } else if (version > SchemaVersion) {
        // A later program's file: left alone.
        status = Status::Unwritable;
    } else {
        QSqlQuery q(m_db);
        // WAL: a reader never waits for the writer, and a killed writer
        // loses only what it had not committed.
        if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !q.next()) {
            status = classify(q.lastError());
            if (status == Status::Ok)
                status = Status::Unwritable;
        } else if (q.value(0).toString().compare(u"wal", Qt::CaseInsensitive) != 0) {
            status = Status::Unwritable;
        } else {
            q.finish();
            exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
            exec(QStringLiteral("PRAGMA journal_size_limit=67108864"));
            status = createTables(version);
        }
    }
    if (status != Status::Ok) {
        close();
        return status;
    }
    m_open = true;
    return Status::Ok;
}

HistoryDatabase::Status HistoryDatabase::createTables(qint64 version) {
    Transaction transaction(*this);
    if (transaction.begun() != Status::Ok)
        return transaction.begun();
    for (const char* sql : kSchema) {
        if (Status s = exec(QString::fromLatin1(sql)); s != Status::Ok)
            return (s);
    }
    if (version == 1) {
        // The letter index gets parts over the same lines as the word
        // index's, empty for now: new lines go to them at once, and
        // upgradeStep() gives them the older lines, newest first, while
        // searches ask the word index below gram_from.
        QSqlQuery old(m_db);
        if (!old.exec(QStringLiteral("SELECT part, first_id, chars FROM text_part")))
            return (classify(old.lastError()));
        std::vector<std::array<qint64, 3>> parts;
        while (old.next())
            parts.push_back(
                {old.value(0).toLongLong(), old.value(1).toLongLong(), old.value(2).toLongLong()});
        old.finish();
        for (const auto& [part, firstId, chars] : parts) {
            if (Status s = createPart(part, firstId, chars); s != Status::Ok)
                return (s);
        }
        if (Status s = exec(QStringLiteral("INSERT OR REPLACE INTO meta(key, value) VALUES"
                                           " ('gram_from', (SELECT coalesce(max(id), 0) + 1"
                                           " FROM line))"));
            s != Status::Ok)
            return (s);
    }
    exec(QStringLiteral("PRAGMA user_version=%1").arg(SchemaVersion));
    return transaction.commit();
}

HistoryDatabase::Status HistoryDatabase::createPart(qint64 part, qint64 firstId, qint64 chars) {
    const QString table = partTable(part);
    Status s = exec(QString::fromLatin1(kPartSchema).arg(table));
    if (s == Status::Ok)
        s = exec(QStringLiteral("INSERT INTO %1(%1, rank) VALUES('hashsize', %2)")
                     .arg(table)
                     .arg(PartBufferBytes));
    if (s == Status::Ok)
        s = exec(QStringLiteral("INSERT INTO %1(%1, rank) VALUES('automerge', %2)")
                     .arg(table)
                     .arg(PartMergeWidth));
    if (s == Status::Ok)
        s = exec(QStringLiteral("INSERT INTO gram_part(part, first_id, chars) VALUES(%1, %2, %3)")
                     .arg(part)
                     .arg(firstId)
                     .arg(chars));
    return s;
}

bool HistoryDatabase::upgradePending() {
    bool ok = false;
    const qint64 from =
        scalar(QStringLiteral("SELECT value FROM meta WHERE key = 'gram_from'"), &ok);
    return ok && from > 0;
}

HistoryDatabase::Status HistoryDatabase::upgradeStep(bool* more) {
    *more = false;
    if (!m_open)
        return Status::Unwritable;
    Transaction transaction(*this);
    if (transaction.begun() != Status::Ok)
        return transaction.begun();
    const auto fail = failed;
    bool pending = false;
    const qint64 from =
        scalar(QStringLiteral("SELECT value FROM meta WHERE key = 'gram_from'"), &pending);
    const qint64 first = scalar(QStringLiteral("SELECT coalesce(min(id), 0) FROM line"));
    if (!pending || from <= 0)
        return Status::Ok;
    const qint64 hi = from - 1;
    if (first == 0 || hi < first) {
        // Every line is in the letter index: the word index goes whole.
        QSqlQuery old(m_db);
        QList<qint64> parts;
        if (old.exec(QStringLiteral("SELECT part FROM text_part"))) {
            while (old.next())
                parts << old.value(0).toLongLong();
        }
        old.finish();
        for (qint64 part : parts) {
            if (Status s = exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(wordPartTable(part)));
                s != Status::Ok)
                return fail(s);
        }
        Status s = exec(QStringLiteral("DROP TABLE IF EXISTS text_part"));
        if (s == Status::Ok)
            s = exec(QStringLiteral("DELETE FROM meta WHERE key = 'gram_from'"));
        if (s == Status::Ok)
            s = transaction.commit();
        return s == Status::Ok ? s : fail(s);
    }
    // The newest lines not yet in the letter index, within one part.
    QSqlQuery holder(m_db);
    holder.prepare(QStringLiteral(
        "SELECT part, first_id FROM gram_part WHERE first_id <= ? ORDER BY part DESC LIMIT 1"));
    holder.bindValue(0, hi);
    if (!holder.exec())
        return fail(classify(holder.lastError()));
    if (!holder.next()) {
        // Lines no part holds (cannot be, short of a damaged file): they
        // stay out of the index rather than hold the upgrade up for good.
        holder.finish();
        Status s =
            exec(QStringLiteral("UPDATE meta SET value = %1 WHERE key = 'gram_from'").arg(first));
        if (s == Status::Ok)
            s = transaction.commit();
        *more = s == Status::Ok;
        return s == Status::Ok ? s : fail(s);
    }
    const qint64 part = holder.value(0).toLongLong();
    const qint64 lo = std::max({holder.value(1).toLongLong(), first, hi - UpgradeChunk + 1});
    holder.finish();
    QSqlQuery lines(m_db);
    lines.setForwardOnly(true);
    lines.prepare(QStringLiteral("SELECT id, text FROM line WHERE id BETWEEN ? AND ?"));
    lines.bindValue(0, lo);
    lines.bindValue(1, hi);
    if (!lines.exec())
        return fail(classify(lines.lastError()));
    QSqlQuery index(m_db);
    index.prepare(QStringLiteral("INSERT INTO %1(rowid, text) VALUES(?, ?)").arg(partTable(part)));
    while (lines.next()) {
        index.bindValue(0, lines.value(0));
        index.bindValue(1, foldForIndex(lines.value(1).toString()));
        if (!index.exec())
            return fail(classify(index.lastError()));
    }
    lines.finish();
    Status s = exec(QStringLiteral("UPDATE meta SET value = %1 WHERE key = 'gram_from'").arg(lo));
    if (s == Status::Ok)
        s = transaction.commit();
    *more = s == Status::Ok;
    return s == Status::Ok ? s : fail(s);
}

int HistoryDatabase::utcOffsetAt(qint64 at) {
    const qint64 slot = at / OffsetSlotMs;
    if (slot != m_offsetSlot) {
        m_offsetSlot = slot;
        m_offset = QDateTime::fromMSecsSinceEpoch(at).offsetFromUtc();
    }
    return m_offset;
}

QString HistoryDatabase::partTable(qint64 n) {
    return QStringLiteral("line_gram_%1").arg(n);
}

QString HistoryDatabase::wordPartTable(qint64 n) {
    return QStringLiteral("line_text_%1").arg(n);
}

HistoryDatabase::Status HistoryDatabase::currentPart(const HistoryBounds& bounds, qint64 nextId,
                                                     qint64* part) {
    QSqlQuery last(m_db);
    if (!last.exec(QStringLiteral(
            "SELECT part, first_id, chars FROM gram_part ORDER BY part DESC LIMIT 1")))
        return classify(last.lastError());
    const bool any = last.next();
    if (any && nextId - last.value(1).toLongLong() < std::max(1, bounds.lines / TextParts) &&
        last.value(2).toLongLong() < std::max<qint64>(1, bounds.textChars / TextParts)) {
        *part = last.value(0).toLongLong();
        return Status::Ok;
    }
    *part = any ? last.value(0).toLongLong() + 1 : 1;
    last.finish();
    return createPart(*part, nextId, 0);
}

HistoryDatabase::Status HistoryDatabase::append(const std::vector<HistoryLine>& lines,
                                                const HistoryBounds& bounds) {
    if (!m_open)
        return Status::Unwritable;
    if (lines.empty())
        return Status::Ok;
    Transaction transaction(*this);
    if (transaction.begun() != Status::Ok)
        return transaction.begun();
    const auto fail = failed;

    const qint64 before = scalar(QStringLiteral("SELECT coalesce(max(id), 0) FROM line"));
    qint64 part = 0;
    if (Status s = currentPart(bounds, before + 1, &part); s != Status::Ok)
        return fail(s);
    // The lines go in through SQLite itself: binding them through Qt's
    // variants costs more than storing them.
    const QVariant handle = m_db.driver()->handle();
    if (qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return fail(Status::Unwritable);
    sqlite3* raw = *static_cast<sqlite3* const*>(handle.constData());
    sqlite3_stmt* insert = nullptr;
    int rc = sqlite3_prepare_v2(raw,
                                "INSERT INTO line(at, utc_offset, kind, sender, recipient, "
                                "server, text) VALUES (?, ?, ?, ?, ?, ?, ?)",
                                -1, &insert, nullptr);
    // The letter index takes each line's folded text as it goes in.
    sqlite3_stmt* index = nullptr;
    if (rc == SQLITE_OK) {
        const QByteArray sql = QStringLiteral("INSERT INTO %1(rowid, text) VALUES (?, ?)")
                                   .arg(partTable(part))
                                   .toLatin1();
        rc = sqlite3_prepare_v2(raw, sql.constData(), -1, &index, nullptr);
    }
    auto bindText = [](sqlite3_stmt* statement, int column, const QString& text) {
        // Never NULL: an empty text is stored as empty. The length is
        // given, so constData() serves; utf16() would copy every literal.
        static const char16_t empty = 0;
        const void* data = text.isNull() ? static_cast<const void*>(&empty) : text.constData();
        sqlite3_bind_text16(statement, column, data, int(text.size() * 2), SQLITE_STATIC);
    };
    qint64 chars = 0;
    QString folded;
    for (std::size_t i = 0; rc == SQLITE_OK && i < lines.size(); ++i) {
        const HistoryLine& line = lines[i];
        sqlite3_bind_int64(insert, 1, line.at);
        sqlite3_bind_int(insert, 2, utcOffsetAt(line.at));
        sqlite3_bind_int(insert, 3, int(line.kind));
        bindText(insert, 4, line.sender);
        bindText(insert, 5, line.recipient);
        bindText(insert, 6, line.server);
        bindText(insert, 7, line.text);
        rc = sqlite3_step(insert);
        rc = rc == SQLITE_DONE ? sqlite3_reset(insert) : rc;
        if (rc != SQLITE_OK)
            break;
        folded = foldForIndex(line.text);
        sqlite3_bind_int64(index, 1, sqlite3_last_insert_rowid(raw));
        bindText(index, 2, folded);
        rc = sqlite3_step(index);
        rc = rc == SQLITE_DONE ? sqlite3_reset(index) : rc;
        chars += characters(line.text);
    }
    sqlite3_finalize(insert);
    sqlite3_finalize(index);
    if (rc != SQLITE_OK)
        return fail(classify(rc));
    Status s = exec(
        QStringLiteral("UPDATE meta SET value = value + %1 WHERE key = 'text_chars'").arg(chars));
    if (s == Status::Ok)
        s = exec(QStringLiteral("UPDATE gram_part SET chars = chars + %1 WHERE part = %2")
                     .arg(chars)
                     .arg(part));
    if (s == Status::Ok)
        s = enforceSize(bounds, bounds.lines / 100, std::numeric_limits<qint64>::max());
    if (s == Status::Ok)
        s = transaction.commit();
    return s == Status::Ok ? s : fail(s);
}

qint64 HistoryDatabase::textChars() {
    return scalar(QStringLiteral("SELECT value FROM meta WHERE key = 'text_chars'"));
}

HistoryDatabase::Status HistoryDatabase::deleteThrough(qint64 cut) {
    QSqlQuery sum(m_db);
    sum.prepare(QStringLiteral("SELECT coalesce(sum(length(text)), 0) FROM line WHERE id <= ?"));
    sum.bindValue(0, cut);
    if (!sum.exec() || !sum.next())
        return classify(sum.lastError());
    const qint64 chars = sum.value(0).toLongLong();
    sum.finish();
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("DELETE FROM line WHERE id <= ?"));
    q.bindValue(0, cut);
    if (!q.exec())
        return classify(q.lastError());
    if (Status s = exec(
            QStringLiteral("UPDATE meta SET value = max(0, value - %1) WHERE key = 'text_chars'")
                .arg(chars));
        s != Status::Ok)
        return s;
    return dropSpentParts();
}

HistoryDatabase::Status HistoryDatabase::dropSpentParts() {
    // A part is spent when the next one begins at or before the oldest
    // line; with no line left every part is. Its index entries of deleted
    // lines found nothing meanwhile: searches join the lines table. The
    // word index part of the same lines, left from before the letter
    // index, goes with it.
    QSqlQuery spent(m_db);
    if (!spent.exec(
            QStringLiteral("SELECT p.part FROM gram_part p WHERE NOT EXISTS (SELECT 1 FROM line)"
                           " OR (SELECT min(q.first_id) FROM gram_part q WHERE q.part > p.part)"
                           " <= (SELECT min(id) FROM line)")))
        return classify(spent.lastError());
    QList<qint64> parts;
    while (spent.next())
        parts << spent.value(0).toLongLong();
    spent.finish();
    const bool words =
        scalar(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'text_part'")) > 0;
    for (qint64 part : parts) {
        Status s = exec(QStringLiteral("DROP TABLE %1").arg(partTable(part)));
        if (s == Status::Ok)
            s = exec(QStringLiteral("DELETE FROM gram_part WHERE part = %1").arg(part));
        if (s == Status::Ok && words)
            s = exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(wordPartTable(part)));
        if (s == Status::Ok && words)
            s = exec(QStringLiteral("DELETE FROM text_part WHERE part = %1").arg(part));
        if (s != Status::Ok)
            return s;
    }
    return Status::Ok;
}

HistoryDatabase::Status HistoryDatabase::enforceSize(const HistoryBounds& bounds, qint64 margin,
                                                     qint64 chunk) {
    // Ids grow with every line and only the oldest are ever deleted, so the
    // lines held are those from the smallest id to the largest.
    const qint64 first = scalar(QStringLiteral("SELECT min(id) FROM line"));
    const qint64 last = scalar(QStringLiteral("SELECT max(id) FROM line"));
    if (last == 0)
        return Status::Ok;
    qint64 cut = 0;
    if (last - first + 1 > qint64(bounds.lines) + margin)
        cut = last - bounds.lines;
    if (textChars() > bounds.textChars) {
        // A twentieth of the lines at a time, until the text fits.
        cut = std::max(cut, first - 1 + std::max<qint64>(1, (last - first + 1) / 20));
    }
    if (cut < first)
        return Status::Ok;
    return deleteThrough(cut - first < chunk ? cut : first - 1 + chunk);
}

HistoryDatabase::Status HistoryDatabase::prune(const HistoryBounds& bounds, qint64 now) {
    if (!m_open)
        return Status::Unwritable;
    // Lines by arrival: the newest line older than the bound ends the cut.
    QSqlQuery old(m_db);
    old.prepare(QStringLiteral("SELECT id FROM line WHERE at < ? ORDER BY at DESC LIMIT 1"));
    old.bindValue(0, now - qint64(bounds.days) * DayMs);
    if (!old.exec())
        return classify(old.lastError());
    const qint64 expired = old.next() ? old.value(0).toLongLong() : 0;
    old.finish();

    for (;;) {
        const qint64 first = scalar(QStringLiteral("SELECT min(id) FROM line"));
        {
            Transaction transaction(*this);
            Status s = transaction.begun();
            if (s == Status::Ok && first == 0)
                s = dropSpentParts();
            else if (s == Status::Ok && expired >= first)
                s = deleteThrough(expired - first < PruneChunk ? expired : first - 1 + PruneChunk);
            if (s == Status::Ok)
                s = enforceSize(bounds, 0, PruneChunk);
            if (s == Status::Ok)
                s = transaction.commit();
            if (s != Status::Ok)
                return s;
        }
        if (first == 0 || scalar(QStringLiteral("SELECT min(id) FROM line")) == first)
            return Status::Ok;
    }
}

HistoryDatabase::Status HistoryDatabase::clear() {
    if (!m_open)
        return Status::Unwritable;
    if (Status s = clearLines(); s != Status::Ok)
        return s;
    // The freed pages still hold the texts; rewriting the file and emptying
    // the journal takes them off the disk. A reader that holds the file open
    // may keep the journal from emptying now; the next checkpoint does it.
    exec(QStringLiteral("VACUUM"));
    exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    return Status::Ok;
}

HistoryDatabase::Status HistoryDatabase::clearLines() {
    Transaction transaction(*this);
    if (transaction.begun() != Status::Ok)
        return transaction.begun();
    // The letter index is dropped whole: deleting its entries line by line
    // would cost as much as writing them did.
    Status s = exec(QStringLiteral("DELETE FROM line"));
    if (s == Status::Ok)
        s = dropSpentParts();
    if (s == Status::Ok)
        s = exec(QStringLiteral("DROP TABLE IF EXISTS text_part"));
    if (s == Status::Ok)
        s = exec(QStringLiteral("DELETE FROM meta"));
    for (const char* sql : kSchema) {
        if (s == Status::Ok)
            s = exec(QString::fromLatin1(sql));
    }
    return s == Status::Ok ? transaction.commit() : s;
}

QString HistoryDatabase::moveAside(const QString& path, const QDateTime& when) {
    const QString stamp = when.toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
    QString target = path + QStringLiteral(".damaged-") + stamp;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = path + QStringLiteral(".damaged-") + stamp + u'-' + QString::number(n);
    // The write-ahead journal belongs to the damaged file and goes with it;
    // left beside a fresh file SQLite would replay it there.
    const QString wal = path + QStringLiteral("-wal");
    const QString movedWal = target + QStringLiteral("-wal");
    if (QFileInfo::exists(wal) && !QFile::rename(wal, movedWal))
        return {};
    if (QFileInfo::exists(path) && !QFile::rename(path, target)) {
        QFile::rename(movedWal, wal);
        return {};
    }
    // The shared-memory index holds nothing of the texts.
    const QString shm = path + QStringLiteral("-shm");
    if (QFileInfo::exists(shm) && !QFile::rename(shm, target + QStringLiteral("-shm")))
        QFile::remove(shm);
    return target;
}

} // namespace palaverix::client
