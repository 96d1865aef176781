// Strings from the network and from announcements reach the windows as the
// characters they hold: never as markup, never with a control character
// that breaks a row, a title or a tip.
#include "ClientTray.h"
#include "Cp1252.h"
#include "DisplayText.h"
#include "HistoryDatabase.h"
#include "ServerSource.h"
#include "ShellHarness.h"
#include "frmHistory.h"
#include "frmInfo.h"
#include "frmSetup.h"

#include <QListWidget>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTreeWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include <ostream>

using namespace palaverix;
using namespace palaverix::client;

namespace {

struct HostileCase {
    const char* behaviour;
    QString text;
};

void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.behaviour;
}

// A document that records a request for an image instead of reading it.
class ProbeDocument : public QTextDocument {
public:
    bool resourceAsked = false;

protected:
    QVariant loadResource(int, const QUrl&) override {
        resourceAsked = true;
        return {};
    }
};

// The characters a reader sees of what a widget was given: a plain text as
// it is; what Qt would take for rich text as the document it makes of it,
// which must hold no image, heading or colour.
QString seen(const QString& given) {
    if (!Qt::mightBeRichText(given))
        return given;
    ProbeDocument doc;
    doc.setHtml(given);
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        EXPECT_EQ(block.blockFormat().headingLevel(), 0) << qPrintable(given);
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            EXPECT_FALSE(format.isImageFormat()) << qPrintable(given);
            EXPECT_FALSE(format.hasProperty(QTextFormat::ForegroundBrush)) << qPrintable(given);
        }
    }
    EXPECT_FALSE(doc.resourceAsked) << qPrintable(given);
    return doc.toPlainText();
}

bool holdsHiddenControl(QStringView text, Tabs tabs = Tabs::Replace) {
    return std::any_of(text.begin(), text.end(),
                       [tabs](QChar c) { return isHiddenControl(c, tabs); });
}

// What a text becomes on the way over the wire (Windows-1252).
QString overTheWire(const QString& text) {
    return fromWire(toWire(text));
}

class FakeServerSource : public ServerSource {
public:
    void start() override {}
    void announce(const QString& name, const QString& host) {
        emit found(FoundServer{name, name, host, QStringLiteral("127.0.1.1"), 316});
    }
};

struct EditionCase {
    const char* name;
    const ClientEdition& (*edition)();
};

const EditionCase kEditions[] = {{"German", germanEdition}, {"English", englishEdition}};

class HostileText : public ::testing::TestWithParam<HostileCase> {
protected:
    void TearDown() override {
        frmSetup::unloadSetup();
        frmInfo::unloadAbout();
        frmHistory::unloadHistory();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        frmSetup::setServerSourceFactory({});
    }
};

} // namespace

// The found-servers list of the settings dialog: the announced host in the
// row, the service name in the row's tip.
TEST_P(HostileText, ShowsAsTypedInTheFoundServersList) {
    const QString& text = GetParam().text;
    for (const EditionCase& e : kEditions) {
        SCOPED_TRACE(e.name);
        FakeServerSource* source = nullptr;
        frmSetup::setServerSourceFactory([&source] {
            auto s = std::make_unique<FakeServerSource>();
            source = s.get();
            return s;
        });
        ShellHarness h(e.edition(), false, QStringLiteral("127.0.0.1"));
        h.draw = 0;
        h.client().start();
        frmSetup* setup = frmSetup::showSetup(h.window);
        ASSERT_NE(source, nullptr);
        source->announce(text, text);
        ASSERT_EQ(setup->serverList->count(), 1);
        const QListWidgetItem* item = setup->serverList->item(0);
        EXPECT_EQ(item->text(), displayText(text) + QStringLiteral(" (127.0.1.1)"));
        EXPECT_EQ(seen(item->toolTip()), displayText(text));
        frmSetup::unloadSetup();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The main window: names in the user list, the own name in the title and
// the tray's tip, texts in the chat log.
TEST_P(HostileText, ShowsAsTypedInTheMainWindowAndTray) {
    const QString text = overTheWire(GetParam().text);
    for (const EditionCase& e : kEditions) {
        SCOPED_TRACE(e.name);
        ScriptedServer server;
        ShellHarness h(e.edition(), true, QStringLiteral("127.0.0.1"), server.port());
        h.client().start();
        ASSERT_TRUE(server.waitForClient());
        ASSERT_TRUE(h.waitConnected());
        server.peer.send(buildFrame(MsgUserList, "Bert\x01"));
        server.peer.send(buildFrame(MsgConnected, toWire(text)));
        server.peer.send(buildFrame(MsgName, toWire(text)));
        server.peer.send(buildFrame(MsgPublic, toWire(text), toWire(text)));
        server.peer.send(buildFrame(MsgPublic, "Bert", "end"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return h.client().chatLog().shownLines().last().endsWith(u"end"); }, 10000));
        ASSERT_EQ(h.window.eUserList->count(), 3);

        EXPECT_EQ(h.window.eUserList->item(2)->text(), displayText(text));

        const QString title = h.window.windowHandle()->title();
        EXPECT_TRUE(title.contains(displayText(text))) << qPrintable(title);
        EXPECT_FALSE(holdsHiddenControl(title));

        ASSERT_NE(h.shell.tray(), nullptr);
        EXPECT_EQ(seen(h.shell.tray()->trayIcon().toolTip()), displayText(h.window.trayTip()));

        // One block per shown line (and the empty one the caret sits on):
        // nothing received broke a line in two.
        const QStringList lines = h.client().chatLog().shownLines();
        EXPECT_EQ(h.window.eTextList->document()->blockCount(), lines.size() + 1);
        EXPECT_EQ(h.window.eTextList->toPlainText(), lines.join(u'\n') + u'\n');
        for (const QString& line : lines)
            EXPECT_FALSE(holdsHiddenControl(line, Tabs::Keep)) << qPrintable(line);
    }
}

// The history window: sender, recipient and text in a result row and its
// tip, and the day's conversation around it.
TEST_P(HostileText, ShowsAsTypedInTheHistoryWindow) {
    const QString& text = GetParam().text;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("PalvoGer.history.sqlite"));
    {
        HistoryDatabase db(path);
        ASSERT_EQ(db.open(), HistoryDatabase::Status::Ok);
        ASSERT_EQ(db.append({{QDateTime::currentMSecsSinceEpoch(), HistoryKind::Private, text, text,
                              QStringLiteral("127.0.0.1"), text}},
                            {}),
                  HistoryDatabase::Status::Ok);
    }
    for (const EditionCase& e : kEditions) {
        SCOPED_TRACE(e.name);
        frmHistory* w = frmHistory::showHistory(e.edition(), path, true);
        QSignalSpy shown(w, &frmHistory::resultsShown);
        ASSERT_TRUE(shown.wait(10000));
        ASSERT_EQ(w->results->topLevelItemCount(), 1);
        QTreeWidgetItem* row = w->results->topLevelItem(0);
        EXPECT_EQ(row->text(2), displayText(text));
        EXPECT_EQ(row->text(3), displayText(text));
        EXPECT_FALSE(holdsHiddenControl(row->text(4)));
        EXPECT_EQ(seen(row->toolTip(4)), row->text(4));

        QSignalSpy day(w, &frmHistory::dayShown);
        w->results->setCurrentItem(row);
        ASSERT_TRUE(day.wait(10000));
        // The stored text may break its line only where the log does (its
        // bars and line feeds start continuation lines); no control
        // character reaches the view.
        const QString shownDay = w->dayView->toPlainText();
        EXPECT_EQ(w->dayView->document()->blockCount(), shownDay.count(u'\n') + 1);
        for (const QString& line : shownDay.split(u'\n'))
            EXPECT_FALSE(holdsHiddenControl(line, Tabs::Keep)) << qPrintable(line);
        frmHistory::unloadHistory();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

const HostileCase kHostile[] = {
    {"markup_shown_as_typed", QStringLiteral("<h1>Big</h1><font color=red>red</font>")},
    {"image_tag_loads_nothing", QStringLiteral("<img src=\"/dev/zero\">")},
    {"entity_shown_as_typed", QStringLiteral("&lt;b&gt; & <b>")},
    {"leading_blanks_before_markup_shown_as_typed", QStringLiteral("  <b>bold</b>  two  blanks")},
    {"control_characters_shown_as_stand_ins",
     QStringLiteral("a\u0001b\u001b[31mc\u007fd\u0008e\tf\u0081g\u009dh")},
    {"line_ends_do_not_break_the_row",
     QStringLiteral("one\ntwo\rthree\r\nfour\u2028five\u2029six")},
    {"title_placeholder_shown_as_typed", QStringLiteral("x[*]y")},
    // 63 bytes in UTF-8, the most one DNS label holds.
    {"longest_label_kept_whole",
     QStringLiteral(
         "Palaverix \u00e4\u00f6\u00fc\u20ac <i>abcdefghijklmnopqrstuvwxyz0123456789</i>")},
};

INSTANTIATE_TEST_SUITE_P(Strings, HostileText, ::testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.behaviour); });
