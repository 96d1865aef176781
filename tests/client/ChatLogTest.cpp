/*
 * Checks ChatLog, the client's bounded text log, against a plain-string reference that models the
 * same rules. The log counts lines from a banner of four and stores each bar-ended piece of text
 * as a CRLF line, keeping at most MaxStoredLines stored lines. Each setBanner and AppendLog
 * returns a LogChange: the lines to add and how many oldest lines to drop. A view that applies
 * every change must match shownLines. The append and takeChange pair gathers several appends into
 * one change.
 */
#include "ChatLog.h"

#include <gtest/gtest.h>

#include <ostream>

using palaverix::client::ChatLog;
using palaverix::client::LogChange;

namespace {

// The log as the behaviour states it, one string and plain string
// operations, to hold the fast log against; on top of that, a log that
// holds more than 1023 stored lines (line feeds received inside texts)
// loses its oldest ones until it holds 1023.
struct ReferenceLog {
    // The whole log as one string, each line ended by CRLF.
    QString LogText;
    // The line count runs one above the number of stored lines, starting at 4 for three banner
    // lines.
    int LogLines = 0;

    // Three banner lines: the two given strings and an empty one.
    void banner(const QString& v, const QString& c) {
        LogText = v + QStringLiteral("\r\n") + c + QStringLiteral("\r\n\r\n");
        LogLines = 4;
    }
    // Takes a copy, so the text cut off on each pass does not touch the caller's string.
    void AppendLog(QString rest) {
        // Only bar-ended pieces are stored. Text after the last bar is dropped and is not carried
        // into the next call.
        while (rest.contains(u'|')) {
            const qsizetype bar = rest.indexOf(u'|');
            LogText += rest.left(bar) + QStringLiteral("\r\n");
            rest = rest.mid(bar + 1);
            // Once the count has reached 1024, each new piece drops the oldest stored line up to
            // its first LF and the count stays put.
            if (LogLines == 1024)
                LogText.remove(0, LogText.indexOf(u'\n') + 1);
            else
                ++LogLines;
            // LFs inside texts start stored lines of their own, so more leading lines are cut
            // until the LF count is back at the bound.
            while (LogText.count(u'\n') > ChatLog::MaxStoredLines)
                LogText.remove(0, LogText.indexOf(u'\n') + 1);
        }
    }
};

// A log with the banner V, C and an empty line, counting 4.
ChatLog bannerLog() {
    ChatLog log;
    log.setBanner(QStringLiteral("V"), QStringLiteral("C"));
    return log;
}

} // namespace

TEST(ChatLog, BannerIsThreeLinesAndCountsFour) {
    ChatLog log;
    // The returned change lists the three banner lines, the last one empty.
    const LogChange change = log.setBanner(QStringLiteral("V"), QStringLiteral("C"));
    EXPECT_EQ(log.LogText(), QStringLiteral("V\r\nC\r\n\r\n"));
    EXPECT_EQ(log.LogLines(), 4);
    EXPECT_EQ(change.added, (QStringList{QStringLiteral("V"), QStringLiteral("C"), QString()}));
}

struct AppendCase {
    const char* behaviour;
    QString text;
    QStringList added;
    // Suffix that the log's text gains beyond the banner.
    QString tail; // what LogText ends with afterwards
};

// Failures and CTest name the row rather than dumping its bytes.
void PrintTo(const AppendCase& c, std::ostream* os) {
    *os << c.behaviour;
}

// One run per row of the table below.
class ChatLogAppend : public ::testing::TestWithParam<AppendCase> {};

TEST_P(ChatLogAppend, AddsExactlyTheBarEndedPieces) {
    ChatLog log = bannerLog();
    const QString before = log.LogText();
    const LogChange change = log.AppendLog(GetParam().text);
    EXPECT_EQ(change.added, GetParam().added);
    EXPECT_EQ(change.dropped, 0);
    // Below the bound nothing is dropped, and each bar adds exactly one to the count.
    EXPECT_EQ(log.LogText(), before + GetParam().tail);
    EXPECT_EQ(log.LogLines(), 4 + int(GetParam().text.count(u'|')));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChatLogAppend,
    ::testing::Values(AppendCase{"empty_piece_adds_an_empty_line",
                                 QStringLiteral("a||b|"),
                                 {QStringLiteral("a"), QString(), QStringLiteral("b")},
                                 QStringLiteral("a\r\n\r\nb\r\n")},
                      AppendCase{
                          "text_without_bar_adds_nothing", QStringLiteral("abc"), {}, QString()},
                      AppendCase{"rest_after_last_bar_not_added",
                                 QStringLiteral("a|b"),
                                 {QStringLiteral("a")},
                                 QStringLiteral("a\r\n")},
                      AppendCase{"lf_inside_line_starts_a_stored_line",
                                 QStringLiteral("x\ny|"),
                                 {QStringLiteral("x"), QStringLiteral("y")},
                                 QStringLiteral("x\ny\r\n")},
                      AppendCase{"cr_inside_line_shown_as_a_mark",
                                 QStringLiteral("x\ry|"),
                                 {QStringLiteral("x") + ChatLog::CarriageReturnMark + u'y'},
                                 QStringLiteral("x\ry\r\n")}),
    [](const auto& info) { return std::string(info.param.behaviour); });

// 1020 pieces plus the banner give a count of 1024 and 1023 shown lines, with the version line
// still first.
TEST(ChatLog, FullLogDropsTheOldestLineFromTheBannerOn) {
    ChatLog log = bannerLog();
    for (int i = 0; i < 1020; ++i)
        log.AppendLog(QStringLiteral("l%1|").arg(i));
    EXPECT_EQ(log.LogLines(), 1024);
    EXPECT_EQ(log.shownLines().size(), 1023);
    EXPECT_EQ(log.shownLines().front(), QStringLiteral("V"));

    // With the count full, one more piece drops exactly one line, the version line, so C comes
    // first.
    const LogChange change = log.AppendLog(QStringLiteral("next|"));
    EXPECT_EQ(change.dropped, 1);
    EXPECT_EQ(change.added, QStringList{QStringLiteral("next")});
    EXPECT_EQ(log.shownLines().size(), 1023);
    EXPECT_EQ(log.shownLines().front(), QStringLiteral("C"));
}

// The piece "p" then LF then "q" is counted once but stored as two lines, so the first stored line
// to go that ends at an LF is cut there rather than at a CRLF.
TEST(ChatLog, OldestLineHoldingAnLfIsCutAtThatLf) {
    ChatLog log = bannerLog();
    log.AppendLog(QStringLiteral("p\nq|"));
    for (int i = 0; i < 1019; ++i)
        log.AppendLog(QStringLiteral("l|"));
    // "p" and "q" are two stored lines, so the log is full one call earlier
    // and the version line is gone already; the two other banner lines go
    // next, then only "p" and its LF.
    EXPECT_TRUE(log.LogText().startsWith(QStringLiteral("C\r\n")));
    // Three more pieces remove the other banner lines and p, which leaves q first.
    for (int i = 0; i < 3; ++i)
        log.AppendLog(QStringLiteral("n|"));
    EXPECT_TRUE(log.LogText().startsWith(QStringLiteral("q\r\nl\r\n")));
}

TEST(ChatLog, OneCallWithMoreLinesThanTheBoundKeepsOnlyTheNewest) {
    ChatLog log = bannerLog();
    // 3000 pieces in one call: the change drops all three banner lines and adds only the newest
    // 1023.
    const LogChange change = log.AppendLog(QStringLiteral("z|").repeated(3000));
    EXPECT_EQ(change.dropped, 3);
    EXPECT_EQ(change.added.size(), 1023);
    EXPECT_EQ(log.shownLines(), QStringList(1023, QStringLiteral("z")));
}

TEST(ChatLog, MatchesThePlainStringAlgorithmAcrossTheBound) {
    ChatLog log;
    QStringList shown = log.setBanner(QStringLiteral("V"), QStringLiteral("C")).added;
    ReferenceLog reference;
    reference.banner(QStringLiteral("V"), QStringLiteral("C"));
    // Pieces mix bars, lone LFs, CRLF and text after the last bar. Cycling through them 2500 times
    // crosses the bound many times.
    const QString pieces[] = {QStringLiteral("a|"),       QStringLiteral("b\nc|d|"),
                              QStringLiteral("e"),        QStringLiteral("|\n|"),
                              QStringLiteral("f\r\ng|h"), QStringLiteral("\n\n\n\n|x\n|")};
    for (int i = 0; i < 2500; ++i) {
        const QString& text = pieces[i % std::size(pieces)];
        const LogChange change = log.AppendLog(text);
        // Applies the change the way a view would: drop from the front, then append.
        shown.remove(0, change.dropped);
        shown.append(change.added);
        reference.AppendLog(text);
        // The count is compared after every call, so the first call that differs is named.
        ASSERT_EQ(log.LogLines(), reference.LogLines) << "after call " << i;
    }
    EXPECT_EQ(log.LogText(), reference.LogText);
    // A view that applies every change shows the same lines.
    EXPECT_EQ(shown, log.shownLines());
}

TEST(ChatLog, LineFeedsInTextsNeverTakeTheLogPastItsBound) {
    ChatLog log = bannerLog();
    int viewLines = 3;
    // One text of more line feeds than the log holds, then many smaller ones:
    // the stored lines and what a view shows both stay at the bound.
    const QString flood = QString(65000, u'\n') + QStringLiteral("last|");
    for (int i = 0; i < 20; ++i) {
        const LogChange change =
            log.AppendLog(i % 2 ? flood : QStringLiteral("a\nb\nc|").repeated(40));
        // Tracks a view's line count using only the changes.
        viewLines += int(change.added.size()) - change.dropped;
        ASSERT_LE(log.shownLines().size(), ChatLog::MaxStoredLines);
        ASSERT_EQ(viewLines, log.shownLines().size());
        // A single change never lists more lines than the log can hold.
        ASSERT_LE(change.added.size(), ChatLog::MaxStoredLines);
    }
    EXPECT_EQ(log.shownLines().size(), ChatLog::MaxStoredLines);
    EXPECT_EQ(log.shownLines().back(), QStringLiteral("last"));
    // The count sees only bars, 10 floods of one and 10 rounds of 40, so it stays at 414 while the
    // stored lines are held at the bound by the LFs alone.
    EXPECT_EQ(log.LogLines(), 4 + 10 * 1 + 10 * 40);
}

TEST(ChatLog, ChangesCollectedOverSeveralAppendsShowTheSameLines) {
    ChatLog log;
    QStringList shown = log.setBanner(QStringLiteral("V"), QStringLiteral("C")).added;
    for (int round = 0; round < 30; ++round) {
        for (int i = 0; i < 97; ++i)
            log.append(QStringLiteral("r%1 l%2|").arg(round).arg(i));
        const LogChange change = log.takeChange();
        shown.remove(0, change.dropped);
        shown.append(change.added);
        ASSERT_EQ(shown, log.shownLines()) << "round " << round;
    }
}
