/*
 * Tests HistoryReader, which runs a question against the history file on its own thread and hands
 * the result to a callback in the context of a receiver object. The fixture writes two public
 * lines into a fresh file, and searchFor turns words into such a question, which gets a null
 * database pointer when there is no connection. The tests cover channels, where a newer question
 * replaces a waiting one, receivers destroyed before the answer, and a file that does not exist.
 */
#include "HistoryReader.h"
#include "HistoryFile.h"
#include "HistoryQuery.h"
#include "HistoryTime.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace palaverix::client;

namespace {

struct ReaderFile : ::testing::Test {
    void SetUp() override {
        // Both lines are appended in one call, so eins gets id 1 and zwei id 2.
        ASSERT_EQ(file.db.open(), HistoryDatabase::Status::Ok);
        ASSERT_EQ(file.db.append({{at(0, 1),
                                   HistoryKind::Public,
                                   QStringLiteral("Anna"),
                                   {},
                                   {},
                                   QStringLiteral("eins")},
                                  {at(0, 2),
                                   HistoryKind::Public,
                                   QStringLiteral("Bernd"),
                                   {},
                                   {},
                                   QStringLiteral("zwei")}},
                                 {}),
                  HistoryDatabase::Status::Ok);
    }
    // The texts a search for words finds, as the reader's thread reads them.
    static auto searchFor(const char* words) {
        HistorySearch s;
        s.words = QString::fromUtf8(words);
        // s is captured by value because the question runs later on the reader's thread, after
        // this function has returned.
        return [s](QSqlDatabase* db) {
            QStringList texts;
            // Without a connection the answer is an empty list rather than a failure.
            if (db) {
                for (const HistoryEntry& e : HistoryQuery::search(*db, s))
                    texts << e.text;
            }
            return texts;
        };
    }
    HistoryFile file;
    // Lives as long as the test, so answers addressed to it are delivered.
    QObject receiver;
};

TEST_F(ReaderFile, OnAChannelOnlyTheNewestQuestionIsAnswered) {
    HistoryReader reader(file.path());
    QStringList answers;
    auto note = [&answers](const QStringList& texts) { answers << texts.join(u'+'); };
    reader.ask(&receiver, searchFor("eins"), note, HistoryReader::SearchChannel);
    reader.ask(&receiver, searchFor("zwei"), note, HistoryReader::SearchChannel);
    // Another channel, and no channel, are answered each.
    reader.ask(&receiver, searchFor("eins"), note, HistoryReader::DayChannel);
    reader.ask(&receiver, searchFor(""), note);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.size() >= 3; }, 10000));
    // A short extra wait lets a fourth answer that should have been dropped arrive and fail the
    // comparison below.
    QTest::qWait(50);
    // The first search-channel question is replaced by the second, so the answers are zwei, then
    // eins from the day channel, then both lines newest first for the empty search.
    EXPECT_EQ(answers, (QStringList{QStringLiteral("zwei"), QStringLiteral("eins"),
                                    QStringLiteral("zwei+eins")}));
}

TEST_F(ReaderFile, NoAnswerReachesAReceiverThatIsGone) {
    HistoryReader reader(file.path());
    bool answered = false;
    bool witness = false;
    {
        QObject gone;
        reader.ask(&gone, searchFor("eins"), [&answered](const QStringList&) { answered = true; });
    }
    // The witness is asked after the destroyed receiver; once its answer has come, the test takes
    // the earlier answer as having had its chance to arrive.
    reader.ask(&receiver, searchFor("eins"), [&witness](const QStringList&) { witness = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return witness; }, 10000));
    EXPECT_FALSE(answered);
}

TEST_F(ReaderFile, AMissingFileIsAskedWithoutAConnection) {
    HistoryReader reader(file.dir.filePath(QStringLiteral("none.history.sqlite")));
    int asked = 0;
    // The question reports whether it was given a null database; 1 means no connection was opened
    // for the missing file, 2 that one was.
    reader.ask(
        &receiver, [](QSqlDatabase* db) { return db == nullptr; },
        [&asked](bool without) { asked = without ? 1 : 2; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked != 0; }, 10000));
    EXPECT_EQ(asked, 1);
}

} // namespace
