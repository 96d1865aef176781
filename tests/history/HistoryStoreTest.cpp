/*
 * Tests the history store: opening, appending, pruning, clearing and upgrading a file through
 * HistoryDatabase, searching and listing it through HistoryQuery, marking hits in a text with
 * hitRanges, and where the file lies and how it is protected. Most search tests are tables run
 * against one file per suite, filled once in SetUpTestSuite, so ids follow the order of the fixed
 * line lists. Results come back newest first, and the marking tests check that marks agree with
 * what the index finds. Bound tests append numbered lines and check what prune keeps; the upgrade
 * test builds an older file by hand.
 */
#include "HistoryFile.h"
#include "HistoryLocation.h"
#include "HistoryQuery.h"
#include "HistoryTime.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string_view>

using namespace palaverix::client;
using namespace Qt::StringLiterals;
using Status = HistoryDatabase::Status;

namespace {

// Builds one line at the given day and minute; every line comes from the same server, and the
// recipient stays empty unless one is passed, as for private lines.
HistoryLine line(int day, int minute, HistoryKind kind, const char* sender, const char* text,
                 const char* recipient = "") {
    return {at(day, minute),
            kind,
            QString::fromUtf8(sender),
            QString::fromUtf8(recipient),
            QStringLiteral("127.0.0.1"),
            QString::fromUtf8(text)};
}

// Ids 1 to 8: four lines on day 0, four on day 1.
const std::vector<HistoryLine>& conversation() {
    // Held in a function-local static so the table fixtures and the single tests append the very
    // same lines in this order.
    static const std::vector<HistoryLine> lines = {
        line(0, 1, HistoryKind::Public, "Bernd", "Der Raum ist 4.07 bei Müller"),
        line(0, 2, HistoryKind::Public, "Anna", "Straße gesperrt"),
        line(0, 3, HistoryKind::Private, "Bernd", "Geheimnis: Tür-Code 1234", "Anna"),
        line(0, 4, HistoryKind::Public, "Carla", "Crème brûlée zum Nachtisch"),
        line(1, 1, HistoryKind::Public, "Anna", "Wir treffen uns in Raum 5"),
        line(1, 2, HistoryKind::Joined, "Dieter", "Verbindung zu Dieter wurde aufgebaut."),
        line(1, 3, HistoryKind::Public, "Bernd", "ROOM NUMBER is unknown"),
        line(1, 4, HistoryKind::Public, "Anna", "the room number is 4.07"),
    };
    return lines;
}

// One search row: words and person as typed, an optional day range, and the ids expected.
struct SearchCase {
    const char* behaviour;
    const char* words;
    const char* person;
    int fromDay; // -1: open
    // Like fromDay, -1 leaves this end of the range open.
    int toDay;
    std::vector<qint64> ids; // newest first
};

void PrintTo(const SearchCase& c, std::ostream* os) {
    *os << c.behaviour;
}

const SearchCase kSearchCases[] = {
    {"UmlautFindsItself", "Müller", "", -1, -1, {1}},
    {"WithoutDiacriticsFindsUmlaut", "muller", "", -1, -1, {1}},
    {"DiacriticsInTextAndWordsIgnored", "crême brulée", "", -1, -1, {4}},
    {"LetterCaseIgnored", "room", "", -1, -1, {8, 7}},
    {"WordBeginningFindsLongerWord", "Nacht", "", -1, -1, {4}},
    {"WordInsideAnotherIsAHit", "tisch", "", -1, -1, {4}},
    {"AllWordsRequired", "raum müller", "", -1, -1, {1}},
    {"QuotedPhraseFindsThePhrase", "\"room number\"", "", -1, -1, {8, 7}},
    {"QuotedPhraseNeedsItsOrder", "\"number room\"", "", -1, -1, {}},
    {"PrivateLineFound", "geheimnis", "", -1, -1, {3}},
    {"EventLineFound", "dieter", "", -1, -1, {6}},
    {"SearchSyntaxIsPlainWords", "raum OR NOT*", "", -1, -1, {}},
    {"PunctuationAloneFindsNothing", "!!! \"\"", "", -1, -1, {}},
    {"NoWordsListsNewestFirst", "", "", -1, -1, {8, 7, 6, 5, 4, 3, 2, 1}},
    {"PersonAsSenderOrPrivateRecipient", "", "Anna", -1, -1, {8, 5, 3, 2}},
    {"PersonAndWords", "raum", "Bernd", -1, -1, {1}},
    {"PersonMatchesWholeName", "", "Ann", -1, -1, {}},
    {"DateRangeKeepsItsDays", "", "", 1, 1, {8, 7, 6, 5}},
    {"DateRangeWithWords", "4.07", "", 0, 0, {1}},
    {"OpenEndedRange", "raum", "", 1, -1, {5}},
};

// The conversation in one file for a whole table.
class ConversationFile : public ::testing::Test {
protected:
    // Runs once before the first test of each suite derived from this class, so a table's rows
    // share one filled file instead of writing it per row.
    static void SetUpTestSuite() {
        file = new HistoryFile;
        ASSERT_EQ(file->db.open(), Status::Ok);
        ASSERT_EQ(file->db.append(conversation(), {}), Status::Ok);
    }
    // Deletes the file after the suite's last test and clears the pointer for the next derived
    // suite.
    static void TearDownTestSuite() {
        delete file;
        file = nullptr;
    }
    // A static pointer because the file has to outlive single tests; it is null between suites.
    static HistoryFile* file;
};
HistoryFile* ConversationFile::file = nullptr;

class HistorySearchTable : public ConversationFile,
                           public ::testing::WithParamInterface<SearchCase> {};

TEST_P(HistorySearchTable, FindsTheLinesNewestFirst) {
    const SearchCase& c = GetParam();
    HistorySearch s;
    s.words = QString::fromUtf8(c.words);
    s.person = QString::fromUtf8(c.person);
    // The day offsets count from the date that at() counts day 0 from; a bound left unset leaves
    // that side of the range open.
    if (c.fromDay >= 0)
        s.from = QDate(2026, 1, 10).addDays(c.fromDay);
    if (c.toDay >= 0)
        s.to = QDate(2026, 1, 10).addDays(c.toDay);
    std::vector<qint64> ids;
    for (const HistoryEntry& e : HistoryQuery::search(file->db.db(), s))
        ids.push_back(e.id);
    // Compared as a sequence, so the newest-first order is checked as well as which lines were
    // found.
    EXPECT_EQ(ids, c.ids);
}

INSTANTIATE_TEST_SUITE_P(Table, HistorySearchTable, ::testing::ValuesIn(kSearchCases),
                         [](const auto& info) { return std::string(info.param.behaviour); });

// Characters the index cannot take, typed or pasted: dropped from the
// query, never an error that finds nothing.
struct ControlCase {
    const char* behaviour;
    // A string view with explicit length, because a character pointer would stop at the first NUL.
    std::u16string_view words; // may hold NUL
    std::vector<qint64> ids;
};

void PrintTo(const ControlCase& c, std::ostream* os) {
    *os << c.behaviour;
}

using namespace std::string_view_literals;
const ControlCase kControlCases[] = {
    {"NulInsideAWord", u"Mül\0ler"sv, {1}},
    {"NulAfterAWord", u"geheimnis\0"sv, {3}},
    {"NulInsideAPhrase", u"\"room\0 number\""sv, {8, 7}},
    {"NulInAnUnclosedQuote", u"\"crème\0"sv, {4}},
    {"OtherControlsInsideAWord", u"Ra\x01u\x1bm\x7f\x9b"sv, {5, 1}},
    {"TabStillPartsWords", u"raum\tmüller"sv, {1}},
    {"OnlyControlsListNewestFirst", u"\0\x01"sv, {8, 7, 6, 5, 4, 3, 2, 1}},
};

class HistoryControlSearch : public ConversationFile,
                             public ::testing::WithParamInterface<ControlCase> {};

TEST_P(HistoryControlSearch, DropsWhatTheIndexCannotTake) {
    const ControlCase& c = GetParam();
    HistorySearch s;
    // The length is passed along so NULs inside the view reach the search instead of ending the
    // string.
    s.words = QString::fromUtf16(c.words.data(), qsizetype(c.words.size()));
    std::vector<qint64> ids;
    for (const HistoryEntry& e : HistoryQuery::search(file->db.db(), s)) {
        ids.push_back(e.id);
        // The marks follow the same words.
        if (c.ids.size() < 8) {
            EXPECT_FALSE(hitRanges(e.text, s.words).isEmpty()) << e.id;
        }
    }
    EXPECT_EQ(ids, c.ids);
}

INSTANTIATE_TEST_SUITE_P(Table, HistoryControlSearch, ::testing::ValuesIn(kControlCases),
                         [](const auto& info) { return std::string(info.param.behaviour); });

// Parts of words: compounds, infixes with umlauts, and the one or two
// letters typed first.
const std::vector<HistoryLine>& compounds() {
    // Appended into an empty file in this order, so ids run from 1 to 6.
    static const std::vector<HistoryLine> lines = {
        line(0, 1, HistoryKind::Public, "Anna", "Treffen im Besprechungsraum um 10"),
        line(0, 2, HistoryKind::Public, "Bernd", "Der Abfallmüller kommt morgen"),
        line(0, 3, HistoryKind::Public, "Carla", "Raumplanung für die Straßenbahn"),
        line(0, 4, HistoryKind::Public, "Anna", "Müll bitte trennen!"),
        line(0, 5, HistoryKind::Public, "Bernd", "Der Kühlschrank ist leer"),
        line(0, 6, HistoryKind::Private, "Carla", "Übermorgen im Großraumbüro", "Anna"),
    };
    return lines;
}

struct PartCase {
    const char* behaviour;
    const char* words;
    std::vector<qint64> ids; // newest first
};

void PrintTo(const PartCase& c, std::ostream* os) {
    *os << c.behaviour;
}

const PartCase kPartCases[] = {
    {"CompoundEnd", "raum", {6, 3, 1}},
    {"CompoundMiddle", "sprechungs", {1}},
    {"UmlautInfix", "müll", {4, 2}},
    {"UmlautInfixTypedWithout", "mull", {4, 2}},
    {"UmlautInfixInCapitals", "MÜLLER", {2}},
    {"InfixAfterAnUmlaut", "uhlsch", {5}},
    {"SharpSInsideAWord", "aßenb", {3}},
    {"ThreeLettersAnywhere", "üro", {6}},
    {"OneLetterBeginsWords", "k", {5, 2}},
    {"OneUmlautBeginsWords", "ü", {6, 1}},
    {"TwoLettersBeginWords", "ra", {3}},
    {"TwoLettersWithUmlautBeginWords", "Mü", {4}},
    {"TwoDigitsBeginNumbers", "10", {1}},
    {"PartAndShortWordTogether", "raum um", {1}},
    {"PhraseAcrossWords", "\"raum um\"", {1}},
    {"PhraseNeedsItsOrder", "\"um raum\"", {}},
    {"PunctuationIsNoPartOfAWord", "trennen!", {4}},
    {"NoSuchPart", "raumx", {}},
};

// Same pattern as ConversationFile, but with its own file of compounds so their ids do not mix
// with the conversation's.
class HistoryPartTable : public ::testing::TestWithParam<PartCase> {
protected:
    static void SetUpTestSuite() {
        file = new HistoryFile;
        ASSERT_EQ(file->db.open(), Status::Ok);
        ASSERT_EQ(file->db.append(compounds(), {}), Status::Ok);
    }
    static void TearDownTestSuite() {
        delete file;
        file = nullptr;
    }
    static HistoryFile* file;
};
HistoryFile* HistoryPartTable::file = nullptr;

TEST_P(HistoryPartTable, FindsPartsOfWords) {
    const PartCase& c = GetParam();
    HistorySearch s;
    s.words = QString::fromUtf8(c.words);
    std::vector<qint64> ids;
    for (const HistoryEntry& e : HistoryQuery::search(file->db.db(), s))
        ids.push_back(e.id);
    EXPECT_EQ(ids, c.ids);
}

// What the window paints is what the index found: a line is marked
// exactly when the search gave it, and each mark holds what was typed.
TEST_P(HistoryPartTable, MarksWhatTheIndexFinds) {
    const PartCase& c = GetParam();
    HistorySearch s;
    s.words = QString::fromUtf8(c.words);
    std::vector<qint64> found;
    for (const HistoryEntry& e : HistoryQuery::search(file->db.db(), s))
        found.push_back(e.id);
    // For one word a mark and a hit must agree both ways; with several words a line can hold a
    // mark for one of them without containing all, so only a hit implies a mark.
    const bool oneWord = !s.words.contains(u' ');
    for (std::size_t i = 0; i < compounds().size(); ++i) {
        const QString& text = compounds()[i].text;
        const QList<HitRange> marks = hitRanges(text, s.words);
        // Line i of the list has id i + 1, since the suite's file holds just these lines.
        const bool wasFound = std::find(found.begin(), found.end(), qint64(i + 1)) != found.end();
        if (oneWord) {
            EXPECT_EQ(!marks.isEmpty(), wasFound) << qPrintable(text);
        } else if (wasFound) {
            EXPECT_FALSE(marks.isEmpty()) << qPrintable(text);
        }
        for (const HitRange& m : marks) {
            const QString marked = text.mid(m.start, m.length);
            // Each marked span, searched again on its own, must still match the words, so a mark
            // never covers text the words do not reach.
            EXPECT_FALSE(hitRanges(marked, s.words).isEmpty()) << qPrintable(marked);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HistoryPartTable, ::testing::ValuesIn(kPartCases),
                         [](const auto& info) { return std::string(info.param.behaviour); });

TEST(HistorySearchResult, CarriesEverythingKeptAboutTheLine) {
    HistoryFile f;
    ASSERT_EQ(f.db.open(), Status::Ok);
    ASSERT_EQ(f.db.append(conversation(), {}), Status::Ok);
    HistorySearch s;
    s.words = QStringLiteral("geheimnis");
    // Exactly one line, Bernd's private one, holds the word, and every field kept for it must come
    // back.
    const auto hits = HistoryQuery::search(f.db.db(), s);
    ASSERT_EQ(hits.size(), 1u);
    const HistoryEntry& e = hits.front();
    EXPECT_EQ(e.kind, HistoryKind::Private);
    EXPECT_EQ(e.sender, QStringLiteral("Bernd"));
    EXPECT_EQ(e.recipient, QStringLiteral("Anna"));
    EXPECT_EQ(e.server, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(e.at, at(0, 3));
    // at(0, 3) reads 12:03 in local time.
    EXPECT_EQ(e.localTime().time(), QTime(12, 3));

    // With the extra arguments 7 and 1 the query for day 1 yields three of its four lines, ids 6
    // to 8 in rising order; without them day 0 yields all four.
    const auto day = HistoryQuery::day(f.db.db(), QDate(2026, 1, 11), 7, 1);
    ASSERT_EQ(day.size(), 3u);
    EXPECT_EQ(day[0].id, 6);
    EXPECT_EQ(day[2].id, 8);
    EXPECT_EQ(HistoryQuery::day(f.db.db(), QDate(2026, 1, 10)).size(), 4u);
    // Every sender appears once, Dieter through his join event.
    EXPECT_EQ(HistoryQuery::people(f.db.db(), 100),
              (QStringList{u"Anna"_s, u"Bernd"_s, u"Carla"_s, u"Dieter"_s}));
}

// ---- marking the hits -------------------------------------------------------------

struct MarkCase {
    // ranges hold start and length in UTF-16 units of the text.
    const char* behaviour;
    const char* text;
    const char* words;
    QList<HitRange> ranges;
};

void PrintTo(const MarkCase& c, std::ostream* os) {
    *os << c.behaviour;
}

// Example: in Müller und muller, Müller takes units 0 to 5 and muller starts at 11, after und and
// two spaces; na marks the whole words Nachtisch and nah it begins but not Anna; the combining
// diaeresis makes the word seven units long, all of them marked.
const MarkCase kMarkCases[] = {
    {"EveryOccurrenceMarked", "Müller und muller", "muller", {{0, 6}, {11, 6}}},
    {"LettersFoundAreMarked", "Nachtisch", "nach", {{0, 4}}},
    {"WordInsideAnotherMarked", "Besprechungsraum", "RAUM", {{12, 4}}},
    {"UmlautInsideAWordMarked", "Abfallmüller", "mull", {{6, 4}}},
    {"OneOrTwoLettersMarkTheWordsTheyBegin", "Nachtisch nah Anna", "na", {{0, 9}, {10, 3}}},
    {"CombiningMarkBelongsToItsLetter", "Mu\u0308ller", "mu", {{0, 7}}},
    {"PhraseMarkedWithWhatLiesBetween", "room, number 5", "\"room number\"", {{0, 12}}},
    {"MarkupInTextIsJustText", "<b>fett</b>", "fett", {{3, 4}}},
    {"NothingToSearchMarksNothing", "text", "", {}},
};

class HistoryHitMarks : public ::testing::TestWithParam<MarkCase> {};

TEST_P(HistoryHitMarks, CoverTheWordsTheSearchFinds) {
    const MarkCase& c = GetParam();
    EXPECT_EQ(hitRanges(QString::fromUtf8(c.text), QString::fromUtf8(c.words)), c.ranges);
}

INSTANTIATE_TEST_SUITE_P(Table, HistoryHitMarks, ::testing::ValuesIn(kMarkCases),
                         [](const auto& info) { return std::string(info.param.behaviour); });

// ---- bounds -----------------------------------------------------------------------

std::vector<HistoryLine> numbered(int from, int count, qint64 when, int width = 0) {
    // Builds count lines reading line N from N = from on, all at the same time and from sender A;
    // a width pads the text with x to that length, so width 1000 gives 1000-character lines.
    std::vector<HistoryLine> out;
    for (int i = from; i < from + count; ++i) {
        QString text = QStringLiteral("line %1").arg(i);
        if (width > 0)
            text = text.leftJustified(width, u'x');
        out.push_back({when, HistoryKind::Public, QStringLiteral("A"), {}, {}, text});
    }
    return out;
}

// Tables of the letter index in the file.
int wordIndexParts(HistoryFile& f) {
    // GLOB also matches the ordinary shadow tables a full-text table keeps beside it, so the LIKE
    // on the stored CREATE statement counts only the virtual tables; -1 means the query failed.
    QSqlQuery q(f.db.db());
    return q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table'"
                                 " AND name GLOB 'line_gram_*' AND sql LIKE 'CREATE VIRTUAL%'")) &&
                   q.next()
               ? q.value(0).toInt()
               : -1;
}

TEST(HistoryBounds, LineBoundKeepsTheNewestLines) {
    HistoryFile f;
    ASSERT_EQ(f.db.open(), Status::Ok);
    HistoryBounds bounds;
    bounds.lines = 100;
    // Twenty appends of 30 lines each, 600 lines in all, against a bound of 100.
    for (int i = 0; i < 600; i += 30)
        ASSERT_EQ(f.db.append(numbered(i, 30, at(0, 0)), bounds), Status::Ok);
    // Appending lets the file hold a hundredth more; pruning cuts exactly.
    EXPECT_LE(FileCheck(f.path()).texts().size(), 101);
    ASSERT_EQ(f.db.prune(bounds, at(0, 0)), Status::Ok);
    FileCheck check(f.path());
    const QStringList texts = check.texts();
    ASSERT_EQ(texts.size(), 100);
    EXPECT_EQ(texts.front(), QStringLiteral("line 500"));
    EXPECT_EQ(texts.back(), QStringLiteral("line 599"));
    // The pruned lines are not found, and the index does not keep growing
    // with them.
    HistorySearch s;
    s.words = QStringLiteral("\"line 4\"");
    EXPECT_TRUE(HistoryQuery::search(f.db.db(), s).empty());
    s.words = QStringLiteral("\"line 599\"");
    EXPECT_EQ(HistoryQuery::search(f.db.db(), s).size(), 1u);
    // The letter index stays within TextParts + 1 virtual tables however many lines were appended
    // and pruned.
    EXPECT_LE(wordIndexParts(f), HistoryDatabase::TextParts + 1);
    EXPECT_EQ(check.integrity(), QStringLiteral("ok"));
}

TEST(HistoryBounds, FilePrunedEmptyFindsOnlyWhatCameAfter) {
    HistoryFile f;
    ASSERT_EQ(f.db.open(), Status::Ok);
    ASSERT_EQ(f.db.append({line(0, 1, HistoryKind::Public, "Anna", "alpha")}, {}), Status::Ok);
    // Default bounds at day 400 drop the day-0 line; the line appended afterwards must still be
    // found while the pruned one must not.
    ASSERT_EQ(f.db.prune({}, at(400, 0)), Status::Ok);
    ASSERT_EQ(f.db.append({line(400, 1, HistoryKind::Public, "Anna", "beta")}, {}), Status::Ok);
    HistorySearch s;
    s.words = QStringLiteral("alpha");
    EXPECT_TRUE(HistoryQuery::search(f.db.db(), s).empty());
    s.words = QStringLiteral("beta");
    EXPECT_EQ(HistoryQuery::search(f.db.db(), s).size(), 1u);
}

TEST(HistoryBounds, DayBoundDropsOlderLinesAtPrune) {
    HistoryFile f;
    ASSERT_EQ(f.db.open(), Status::Ok);
    const qint64 now = at(400, 0);
    ASSERT_EQ(f.db.append(numbered(0, 3, at(0, 0)), {}), Status::Ok);   // 400 days old
    ASSERT_EQ(f.db.append(numbered(3, 3, at(36, 0)), {}), Status::Ok);  // 364 days old
    ASSERT_EQ(f.db.append(numbered(6, 3, at(399, 0)), {}), Status::Ok); // yesterday
    ASSERT_EQ(f.db.prune(HistoryBounds{}, now), Status::Ok);
    EXPECT_EQ(FileCheck(f.path()).texts().size(), 6);
    HistoryBounds week;
    week.days = 7;
    // A bound of seven days keeps only yesterday's three lines.
    ASSERT_EQ(f.db.prune(week, now), Status::Ok);
    EXPECT_EQ(FileCheck(f.path()).texts(), (QStringList{u"line 6"_s, u"line 7"_s, u"line 8"_s}));
}

TEST(HistoryBounds, TextBoundKeepsLongLinesFromFillingTheDisk) {
    HistoryFile f;
    ASSERT_EQ(f.db.open(), Status::Ok);
    HistoryBounds bounds;
    bounds.textChars = 10'000;
    // Ten appends of twenty 1000-character lines, 200,000 characters against a bound of 10,000.
    for (int i = 0; i < 200; i += 20)
        ASSERT_EQ(f.db.append(numbered(i, 20, at(0, 0), 1000), bounds), Status::Ok);
    ASSERT_EQ(f.db.prune(bounds, at(0, 0)), Status::Ok);
    EXPECT_LE(f.db.textChars(), 10'000);
    const QStringList texts = FileCheck(f.path()).texts();
    ASSERT_FALSE(texts.isEmpty());
    // However much is dropped, the newest line survives.
    EXPECT_TRUE(texts.back().startsWith(QStringLiteral("line 199")));
}

TEST(HistoryBounds, ClearLeavesAnEmptyWorkingFile) {
    HistoryFile f;
    ASSERT_EQ(f.db.open(), Status::Ok);
    ASSERT_EQ(f.db.append(conversation(), {}), Status::Ok);
    ASSERT_EQ(f.db.clear(), Status::Ok);
    EXPECT_TRUE(FileCheck(f.path()).texts().isEmpty());
    // The character count the database keeps drops to zero with the lines.
    EXPECT_EQ(f.db.textChars(), 0);
    ASSERT_EQ(f.db.append(numbered(0, 1, at(0, 0)), {}), Status::Ok);
    HistorySearch s;
    s.words = QStringLiteral("line");
    EXPECT_EQ(HistoryQuery::search(f.db.db(), s).size(), 1u);
    // The old texts are gone from the file itself, not just unlisted.
    QFile raw(f.path());
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    // The raw bytes are read, so a deleted text still lying in the file would fail this.
    EXPECT_FALSE(raw.readAll().contains("Geheimnis"));
}

// ---- a file from before the letter index -------------------------------------------

// A file as the word index left it (version 1): lines, one word-index part.
void writeVersionOneFile(const QString& path, int lines) {
    // A named connection of its own, used in an inner block so the database and query objects are
    // destroyed before removeDatabase drops the connection.
    const QString name = QStringLiteral("version-one");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        // The older schema: lines, a word index whose prefixes of one to three characters find
        // word beginnings, one text_part row and a character count in meta.
        for (const char* sql : {
                 "PRAGMA journal_mode=WAL",
                 "CREATE TABLE line(id INTEGER PRIMARY KEY, at INTEGER NOT NULL,"
                 " utc_offset INTEGER NOT NULL, kind INTEGER NOT NULL, sender TEXT NOT NULL,"
                 " recipient TEXT NOT NULL, server TEXT NOT NULL, text TEXT NOT NULL)",
                 "CREATE INDEX line_at ON line(at)",
                 "CREATE INDEX line_sender ON line(sender)",
                 "CREATE INDEX line_recipient ON line(recipient) WHERE recipient <> ''",
                 "CREATE TABLE meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL)",
                 "CREATE TABLE text_part(part INTEGER PRIMARY KEY, first_id INTEGER NOT NULL,"
                 " chars INTEGER NOT NULL)",
                 "CREATE VIRTUAL TABLE line_text_1 USING fts5(text, content='line',"
                 " content_rowid='id', columnsize=0, tokenize='unicode61 remove_diacritics 2',"
                 " prefix='1 2 3')",
                 "BEGIN",
             })
            ASSERT_TRUE(q.exec(QString::fromLatin1(sql))) << sql;
        q.prepare(QStringLiteral("INSERT INTO line(at, utc_offset, kind, sender, recipient,"
                                 " server, text) VALUES (?, 0, 1, 'Anna', '', '', ?)"));
        for (int i = 1; i <= lines; ++i) {
            q.bindValue(0, at(0, 0));
            // Every thousandth line holds a compound ending in raum; the others read line N.
            q.bindValue(1, i % 1000 == 0 ? QStringLiteral("Besprechungsraum %1").arg(i)
                                         : QStringLiteral("line %1").arg(i));
            ASSERT_TRUE(q.exec());
        }
        // The word index is filled after the lines and the version is set last, after the commit.
        for (const char* sql : {
                 "INSERT INTO line_text_1(rowid, text) SELECT id, text FROM line",
                 "INSERT INTO text_part VALUES (1, 1, (SELECT sum(length(text)) FROM line))",
                 "INSERT INTO meta VALUES ('text_chars', (SELECT sum(length(text)) FROM line))",
                 "COMMIT",
                 "PRAGMA user_version=1",
             })
            ASSERT_TRUE(q.exec(QString::fromLatin1(sql))) << sql;
    }
    QSqlDatabase::removeDatabase(name);
}

// Ids of the lines a search for the words finds, newest first.
std::vector<qint64> found(HistoryDatabase& db, const char* words) {
    HistorySearch s;
    s.words = QString::fromUtf8(words);
    std::vector<qint64> ids;
    for (const HistoryEntry& e : HistoryQuery::search(db.db(), s))
        ids.push_back(e.id);
    return ids;
}

TEST(HistoryUpgrade, OlderFileGainsTheLetterIndexInStepsAndIsSearchedThroughout) {
    HistoryFile f;
    // 10,000 lines in the old format; the line appended after them gets id 10,001.
    writeVersionOneFile(f.path(), 10'000);
    ASSERT_EQ(f.db.open(), Status::Ok);
    ASSERT_TRUE(f.db.upgradePending());
    ASSERT_EQ(f.db.append({line(1, 1, HistoryKind::Public, "Bernd", "Großraumbüro")}, {}),
              Status::Ok);
    // Not yet given to the letter index, the old lines are found by their
    // word beginnings; a new line at once by a part of a word.
    const std::vector<qint64> everyThousandth{10'000, 9'000, 8'000, 7'000, 6'000,
                                              5'000,  4'000, 3'000, 2'000, 1'000};
    EXPECT_EQ(found(f.db, "besprechungsraum"), everyThousandth);
    // raum lies inside Besprechungsraum, which the word index finds only from the word's
    // beginning, so at first just the new line matches.
    EXPECT_EQ(found(f.db, "raum"), std::vector<qint64>{10'001});

    // One step takes a bounded run of the newest old lines.
    bool more = false;
    ASSERT_EQ(f.db.upgradeStep(&more), Status::Ok);
    EXPECT_TRUE(more);
    const std::vector<qint64> afterOne = found(f.db, "raum");
    EXPECT_GT(afterOne.size(), 1u);
    // After one step more than the new line but fewer than all eleven match, so a step indexes
    // only part of the old lines.
    EXPECT_LT(afterOne.size(), 11u);
    EXPECT_EQ(found(f.db, "besprechungsraum"), everyThousandth);

    int steps = 1;
    // At most 100 steps, so a step that keeps reporting more cannot hang the test.
    while (more && steps < 100) {
        ASSERT_EQ(f.db.upgradeStep(&more), Status::Ok);
        ++steps;
    }
    EXPECT_FALSE(more);
    EXPECT_FALSE(f.db.upgradePending());
    std::vector<qint64> all{10'001};
    all.insert(all.end(), everyThousandth.begin(), everyThousandth.end());
    // Once done, all ten compounds are found by their part, after the new line in newest-first
    // order.
    EXPECT_EQ(found(f.db, "raum"), all);
    EXPECT_EQ(found(f.db, "\"line 9999\""), std::vector<qint64>{9'999});
    // The word index is gone whole.
    QSqlQuery q(f.db.db());
    // No table of the word index and no text_part list may remain.
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name GLOB"
                                      " 'line_text_*' OR name = 'text_part'")) &&
                q.next());
    EXPECT_EQ(q.value(0).toInt(), 0);
    EXPECT_EQ(FileCheck(f.path()).integrity(), QStringLiteral("ok"));
}

// ---- the file ----------------------------------------------------------------------

TEST(HistoryFileRules, IsTheUsersAloneAndInWal) {
    HistoryFile f;
    ASSERT_EQ(f.db.open(), Status::Ok);
    // The mask keeps QFileDevice's owner, group and other bits and leaves out the separate user
    // bits; of those, only read and write for the owner may be set.
    EXPECT_EQ(QFileInfo(f.path()).permissions() & 0x7077,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QSqlQuery q(f.db.db());
    ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA journal_mode")) && q.next());
    EXPECT_EQ(q.value(0).toString(), QStringLiteral("wal"));
}

TEST(HistoryFileRules, LiesBesideTheSettingsFileOnlyWhereThatIsBesideTheProgram) {
    // When the settings file is the one beside the program, the history file replaces .ini with
    // .history.sqlite in the same folder; otherwise it goes into a subfolder of the data folder
    // given as third argument.
    EXPECT_EQ(historyLocation(QStringLiteral("/opt/chat/PalvoGer.ini"),
                              QStringLiteral("/opt/chat/PalvoGer.ini"), QStringLiteral("/d")),
              QStringLiteral("/opt/chat/PalvoGer.history.sqlite"));
    EXPECT_EQ(historyLocation(QStringLiteral("/home/u/.config/palaverix/Palvo.ini"),
                              QStringLiteral("/usr/bin/Palvo.ini"),
                              QStringLiteral("/home/u/.local/share")),
              QStringLiteral("/home/u/.local/share/palaverix/Palvo.history.sqlite"));
}

TEST(HistoryFileRules, ReaderNeverCreatesTheFile) {
    HistoryFile f;
    // Opened with the second argument true, the database must fail rather than create a missing
    // file.
    HistoryDatabase reader(f.path(), true);
    EXPECT_NE(reader.open(), Status::Ok);
    EXPECT_FALSE(QFileInfo::exists(f.path()));
}

TEST(HistoryFileRules, DamagedFileIsRecognisedAndMovedAsideWhole) {
    HistoryFile f;
    {
        QFile garbage(f.path());
        ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
        // 8192 bytes of x are no database, so open must report the file as damaged.
        garbage.write(QByteArray(8192, 'x'));
    }
    EXPECT_EQ(f.db.open(), Status::Damaged);
    // The file is renamed, with the given time built into the new name, not deleted.
    const QString moved =
        HistoryDatabase::moveAside(f.path(), QDateTime(QDate(2026, 3, 1), QTime(14, 22, 5)));
    EXPECT_EQ(QFileInfo(moved).fileName(),
              QStringLiteral("PalvoGer.history.sqlite.damaged-2026-03-01-142205"));
    QFile kept(moved);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The damaged bytes are kept exactly as they were.
    EXPECT_EQ(kept.readAll(), QByteArray(8192, 'x'));
    // With the old file out of the way, open starts a fresh one.
    EXPECT_EQ(f.db.open(), Status::Ok);
}

} // namespace
