/*
 * Checks that a kept history entry renders the same through historyLogLines and historyExportText.
 * Each case gives a kind, sender and text plus the lines expected after the time stamp. The test
 * puts the stamp before the first line and an indent of equal width before the rest, and expects
 * the export to be those lines joined by line feeds with one at the end. The cases cover bars in
 * names and texts, carriage-return line feeds, and server lines split at bars.
 */
#include "HistoryFormat.h"
#include "ClientEdition.h"
#include "LogTemplate.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace palaverix::client;

namespace {

// One table row; behaviour doubles as the test name that the generator at the end of the
// instantiation returns.
struct FormatCase {
    const char* behaviour;
    HistoryKind kind;
    QString sender;
    QString text;
    QStringList shown; // without the time in front
};

// Lets gtest print only the case name for a failing parameter instead of a dump of its bytes.
void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.behaviour;
}

class HistoryFormat : public ::testing::TestWithParam<FormatCase> {};

// The continuation prefix as a string to build expected lines with; in the first case a text
// ending in a bar yields a last line that is this prefix alone.
const QString kMore = ContinuationPrefix.toString();

} // namespace

// A kept line shows as the log showed it: a name whole, a text's further
// lines marked as its own, in the day view and in an export alike.
TEST_P(HistoryFormat, ShowsKeptLinesAsTheLogDid) {
    const FormatCase& c = GetParam();
    HistoryEntry entry;
    entry.at = 1'767'225'600'000; // 2026-01-01 00:00 UTC
    entry.kind = c.kind;
    entry.sender = c.sender;
    entry.text = c.text;
    const QString stamp = QStringLiteral("2026-01-01 00:00:00  ");
    QStringList expected;
    // The 21-character stamp starts the first line; each later line gets 21 spaces instead, so
    // continuations line up under the text.
    for (const QString& line : c.shown)
        expected << (expected.isEmpty() ? stamp : QString(stamp.size(), u' ')) + line;
    EXPECT_EQ(historyLogLines(entry, germanEdition()), expected);
    // The export of a one-entry list must match the log lines exactly, final line feed included.
    EXPECT_EQ(historyExportText({entry}, germanEdition()), expected.join(u'\n') + u'\n');
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryFormat,
    ::testing::Values(
        FormatCase{"public_text_continues_under_a_whole_name",
                   HistoryKind::Public,
                   QStringLiteral("a|Disconnected|"),
                   QStringLiteral("x|Verbindung wurde getrennt.|"),
                   {QStringLiteral(" a|Disconnected|:  x"),
                    kMore + QStringLiteral("Verbindung wurde getrennt."), kMore}},
        FormatCase{"private_text_keeps_placeholders_of_its_sender",
                   HistoryKind::Private,
                   QStringLiteral("#$%"),
                   QStringLiteral("t\r\nu"),
                   {QStringLiteral("(#$%:) t"), kMore + u'u'}},
        FormatCase{"event_with_a_bar_in_its_name_is_one_line",
                   HistoryKind::Joined,
                   QStringLiteral("a|b"),
                   QStringLiteral("Verbindung zu a|b wurde aufgebaut."),
                   {QStringLiteral("Verbindung zu a|b wurde aufgebaut.")}},
        FormatCase{"server_full_lines_kept_with_a_line_feed",
                   HistoryKind::ServerFull,
                   {},
                   QStringLiteral("Server voll (1|2 Benutzer)\nBitte später nochmal versuchen."),
                   {QStringLiteral("Server voll (1|2 Benutzer)"),
                    QStringLiteral("Bitte später nochmal versuchen.")}},
        FormatCase{"server_full_kept_before_with_its_bar",
                   HistoryKind::ServerFull,
                   {},
                   QStringLiteral("Server voll (256 Benutzer)|Bitte später nochmal versuchen."),
                   {QStringLiteral("Server voll (256 Benutzer)"),
                    QStringLiteral("Bitte später nochmal versuchen.")}},
        FormatCase{
            "server_line_broken_at_its_bars_and_line_feeds",
            HistoryKind::ServerLine,
            {},
            QStringLiteral("PalvoSv 1.00|Credits\r\nmore"),
            {QStringLiteral("PalvoSv 1.00"), QStringLiteral("Credits"), QStringLiteral("more")}}),
    [](const auto& info) { return std::string(info.param.behaviour); });
