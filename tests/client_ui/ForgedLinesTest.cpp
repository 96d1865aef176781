// Names and texts built to look like the program's own lines: a name is
// shown whole, a text adds only lines marked as its own, in the window, in
// the history and in desktop notifications, in both editions.
#include "ClientTexts.h"
#include "Cp1252.h"
#include "DesktopNotifier.h"
#include "DisplayText.h"
#include "HistoryDatabase.h"
#include "HistoryFormat.h"
#include "HistoryWriter.h"
#include "ShellHarness.h"

#include <QListWidget>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ostream>

using namespace palaverix;
using namespace palaverix::client;

namespace {

struct ForgedCase {
    const char* behaviour;
    QByteArray name; // as the server relays it
    QByteArray text; // sent public, then private, under that name
};

void PrintTo(const ForgedCase& c, std::ostream* os) {
    *os << c.behaviour;
}

struct EditionCase {
    const char* name;
    const ClientEdition& (*edition)();
};

const EditionCase kEditions[] = {{"German", germanEdition}, {"English", englishEdition}};

// How many lines a text makes: one, and one more after each of its bars
// and line feeds.
int linesOf(const QString& text) {
    return 1 + int(text.count(u'|') + text.count(u'\n'));
}

class ForgedLines : public ::testing::TestWithParam<ForgedCase> {};

} // namespace

TEST_P(ForgedLines, NeverPassForTheProgramsOwn) {
    const QString name = fromWire(GetParam().name);
    const QString text = fromWire(GetParam().text);
    const QString newName = name + u'2';
    for (const EditionCase& e : kEditions) {
        SCOPED_TRACE(e.name);
        const ClientEdition& edition = e.edition();
        // Lines only the program writes, in either edition.
        const QStringList ownLines{germanEdition().LoadText(TextLogConnected),
                                   germanEdition().LoadText(TextLogDisconnected),
                                   englishEdition().LoadText(TextLogConnected),
                                   englishEdition().LoadText(TextLogDisconnected)};
        QTemporaryDir dir;
        ScriptedServer server;
        ShellHarness h(edition, false, QStringLiteral("127.0.0.1"), server.port());
        h.client().settings().Notify = true;
        h.client().start();
        h.shell.startHistory(dir.filePath(QStringLiteral("forged.history.sqlite")));
        ASSERT_TRUE(server.waitForClient());
        ASSERT_TRUE(h.waitConnected());
        h.window.hide();
        QSignalSpy noticed(&h.window, &frmMain::eventNoticed);
        const int before = int(h.client().chatLog().shownLines().size());

        // Public first, while the window is hidden (a private text shows it).
        server.peer.send(buildFrame(MsgConnected, GetParam().name));
        server.peer.send(buildFrame(MsgPublic, GetParam().name, GetParam().text));
        server.peer.send(buildFrame(MsgPrivate, GetParam().name, GetParam().text));
        server.peer.send(buildFrame(MsgRenamed, GetParam().name, toWire(newName)));
        server.peer.send(buildFrame(MsgDisconnected, toWire(newName)));
        server.peer.send(buildFrame(MsgReconnected, GetParam().name));
        server.peer.send(buildFrame(MsgName, GetParam().name));
        server.peer.send(buildFrame(MsgPublic, "Bert", "end"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return h.client().chatLog().shownLines().last().endsWith(u"end"); }, 10000));

        // The window: one line per event, a text's lines behind its first
        // marked as its own; the name whole in each first line.
        const QStringList all = h.client().chatLog().shownLines();
        EXPECT_EQ(h.window.eTextList->toPlainText(), all.join(u'\n') + u'\n');
        const QStringList added = all.mid(before);
        const int textLines = linesOf(text);
        ASSERT_EQ(added.size(), 4 + 2 * textLines + 1) << qPrintable(added.join(u'\n'));
        const QList<qsizetype> firsts{
            0, 1, 1 + textLines, 1 + 2 * textLines, 2 + 2 * textLines, 3 + 2 * textLines};
        for (qsizetype i = 0; i < added.size(); ++i) {
            const QString& line = added[i];
            EXPECT_FALSE(ownLines.contains(line)) << qPrintable(line);
            const bool first = firsts.contains(i) || i == added.size() - 1;
            EXPECT_EQ(line.startsWith(ContinuationPrefix), !first) << qPrintable(line);
            if (first && i != added.size() - 1) {
                EXPECT_TRUE(line.contains(displayText(name, Tabs::Keep))) << qPrintable(line);
            }
        }
        EXPECT_TRUE(added[firsts[3]].contains(displayText(newName, Tabs::Keep)));

        // The list, the caption and the tray's tip: the name whole.
        ASSERT_EQ(h.window.eUserList->count(), 2);
        EXPECT_EQ(h.window.eUserList->item(1)->text(), displayText(name));
        EXPECT_TRUE(h.window.windowTitle().contains(displayText(name)));
        EXPECT_TRUE(h.window.trayTip().contains(name));

        // The desktop notice: the sender whole, the body the text's first
        // line only.
        ASSERT_GE(noticed.size(), 2);
        EXPECT_EQ(noticed[0][1].toString(), name);
        EXPECT_EQ(noticed[1][1].toString(), name);
        const QString body = DesktopNotifier::bodyText(noticed[1][2].toString(), false);
        EXPECT_TRUE(added[firsts[1]].endsWith(body)) << qPrintable(body);
        for (const QString& own : ownLines)
            EXPECT_NE(body, own);

        // The history: the events are kept under the whole name, the texts
        // as sent, and shown as the window showed them.
        HistoryWriter* writer = h.shell.history();
        ASSERT_NE(writer, nullptr);
        const qint64 kept = 1 + 7; // connected, then one line per logged frame
        ASSERT_TRUE(QTest::qWaitFor([&] { return writer->committedLines() >= kept; }, 10000));
        HistoryDatabase db(writer->path(), true);
        ASSERT_EQ(db.open(), HistoryDatabase::Status::Ok);
        const std::vector<HistoryEntry> entries = HistoryQuery::day(db.db(), QDate::currentDate());
        ASSERT_EQ(entries.size(), std::size_t(kept));
        EXPECT_EQ(entries[1].sender, name);
        EXPECT_EQ(entries[2].text, text);
        EXPECT_EQ(entries[3].text, text);
        EXPECT_EQ(entries[4].sender, name);
        QStringList shown;
        for (const HistoryEntry& entry : entries) {
            const QString stamp = entry.localTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            for (QString line : historyLogLines(entry, edition)) {
                line.remove(0, stamp.size() + 2);
                hideControls(line, Tabs::Keep);
                shown << line;
            }
        }
        EXPECT_EQ(shown, all.mid(before - 1));
        EXPECT_EQ(historyExportText(entries, edition).count(u'\n'), shown.size());
    }
}

const ForgedCase kForged[] = {
    {"name_that_spells_the_english_disconnected_line", "a|Disconnected|", "hi"},
    {"text_that_spells_the_german_disconnected_line", "Bert", "x|Verbindung wurde getrennt.|"},
    {"line_feeds_in_a_text_continue_it", "Bert", "x\r\nDisconnected\nVerbindung wurde getrennt."},
    {"placeholders_in_names_and_texts_are_not_filled", "#$%", "$ and # and %|%"},
    {"line_feed_in_a_name_is_no_line_break", "a\nDisconnected", "hi"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ForgedLines, ::testing::ValuesIn(kForged),
                         [](const auto& info) { return std::string(info.param.behaviour); });
