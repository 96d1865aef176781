/*
 * Exercises the main window frmMain through real widgets: caption and start-up log, geometry at
 * several sizes, the entry's keys, sending and length limit, the log box, the status picture and
 * minimising. Window ties the window's client to MemorySettings through attachTestClient, so no
 * settings file is touched and ticks run only when asked. start() must be called before anything
 * that needs the window shown. frmMainConnected adds a ScriptedServer, waits for the client to
 * connect and send its name, then sends a two-name user list and waits for the list to show three
 * rows.
 */
#include "frmMain.h"
#include "ClientHarness.h"
#include "ScriptedServer.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>

using namespace palaverix;
using namespace palaverix::client;

namespace {

// A main window whose client takes its settings from memory and ticks only
// when a test or arriving data asks.
struct Window {
    explicit Window(const QString& serverAddress, quint16 connectPort = 1,
                    const QString& userName = QStringLiteral("Anna")) {
        // store is declared before w, so both exist when the constructor body attaches the client.
        // This must happen before start().
        attachTestClient(w.client(), store, serverAddress, userName, connectPort, [] { return 1; });
    }
    void start() {
        w.client().start();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
    }

    MemorySettings store;
    frmMain w{germanEdition()};
};

} // namespace

// With no server address the window starts disconnected, showing the disconnected caption, button
// text and picture, with a read-only log box.
TEST(frmMain, StartsWithTheDisconnectedCaptionButtonTextAndPicture) {
    Window win{QString()};
    win.start();
    EXPECT_EQ(win.w.windowTitle(), QStringLiteral("Palaverix (getrennt)"));
    EXPECT_EQ(win.w.eButton->text(), QStringLiteral("Einstellungen..."));
    EXPECT_EQ(win.w.ePic->toolTip(), QStringLiteral("Sie sind im Moment nicht verbunden"));
    EXPECT_TRUE(win.w.ePic->isVisible());
    EXPECT_FALSE(win.w.windowIcon().isNull());
    EXPECT_TRUE(win.w.eTextList->isReadOnly());
    const QFontMetrics metrics(win.w.eTextList->font());
    // 'i' and 'W' are equally wide only in a fixed-pitch font, so this checks that the log box
    // uses one.
    EXPECT_EQ(metrics.horizontalAdvance(u'i'), metrics.horizontalAdvance(u'W'));
    EXPECT_EQ(win.w.eTextList->toPlainText(),
              QStringLiteral("Palaverix Klient 1.00 [beta 2]\nCopyright \u00A9 2025-2026 Die "
                             "Palaverix-Entwickler\n\n"));
}

struct LayoutCase {
    const char* behaviour;
    int width;
    int height;
    QRect userList;
    QRect textList;
    QRect message;
    QPoint button;
    QPoint picture;
};

// Failures and CTest name the row rather than dumping its bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.behaviour;
}

class frmMainLayout : public ::testing::TestWithParam<LayoutCase> {};

// Resizing is asynchronous, so the test waits for the new size before reading the geometry of any
// control.
TEST_P(frmMainLayout, FollowsTheWindowSizeAndNeverGoesNegative) {
    const LayoutCase& c = GetParam();
    frmMain w{germanEdition()};
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.resize(c.width, c.height);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.size() == QSize(c.width, c.height); }, 5000));
    EXPECT_EQ(w.eUserList->geometry(), c.userList);
    EXPECT_EQ(w.eTextList->geometry(), c.textList);
    EXPECT_EQ(w.eMessage->geometry(), c.message);
    EXPECT_EQ(w.eButton->geometry(), QRect(c.button, QSize(105, 25)));
    EXPECT_EQ(w.ePic->geometry(), QRect(c.picture, QSize(32, 32)));
}

// Worked rules from the rows: the list height is height - 43, the text width is width - 128, the
// message sits 8 below the list, the button 4 below it, and the picture at width - 80. For 100x30
// the height and width would be -13 and -28, so both stop at 0. The message y is then 8 + 0 + 8 =
// 16 and the button y 12, while the picture x 20 is not clamped.
INSTANTIATE_TEST_SUITE_P(Cases, frmMainLayout,
                         ::testing::Values(LayoutCase{"design_size_places_controls_as_designed",
                                                      473,
                                                      283,
                                                      {8, 8, 105, 240},
                                                      {120, 8, 345, 240},
                                                      {120, 256, 345, 19},
                                                      {8, 252},
                                                      {393, 24}},
                                           LayoutCase{"larger_window_followed",
                                                      700,
                                                      500,
                                                      {8, 8, 105, 457},
                                                      {120, 8, 572, 457},
                                                      {120, 473, 572, 19},
                                                      {8, 469},
                                                      {620, 24}},
                                           LayoutCase{"small_window_sizes_stop_at_zero",
                                                      100,
                                                      30,
                                                      {8, 8, 105, 0},
                                                      {120, 8, 0, 0},
                                                      {120, 16, 0, 19},
                                                      {8, 12},
                                                      {20, 24}}),
                         [](const auto& info) { return std::string(info.param.behaviour); });

// ---- message entry ---------------------------------------------------------------

TEST(frmMainEntry, NotConnectedLeavesEnterAndEscapeToTheEntry) {
    // While disconnected the line edit handles Return itself, emitting returnPressed once. Neither
    // Return nor Escape clears the text.
    Window win{QString()};
    win.start();
    QSignalSpy returned(win.w.eMessage, &QLineEdit::returnPressed);
    QTest::keyClicks(win.w.eMessage, QStringLiteral("kept"));
    QTest::keyClick(win.w.eMessage, Qt::Key_Return);
    QTest::keyClick(win.w.eMessage, Qt::Key_Escape);
    EXPECT_EQ(returned.size(), 1);
    EXPECT_EQ(win.w.eMessage->text(), QStringLiteral("kept"));
}

class frmMainConnected : public ::testing::Test {
protected:
    void SetUp() override {
        win = std::make_unique<Window>(QStringLiteral("127.0.0.1"), server.port());
        win->start();
        ASSERT_TRUE(server.waitForClient());
        ASSERT_TRUE(QTest::qWaitFor([&] { return win->w.client().isConnected(); }, 10000));
        ASSERT_TRUE(server.peer.waitForCode(MsgName));
        QByteArray list;
        for (const char* name : {"Bert", "Carl"})
            list += QByteArray(name) + '\x01';
        server.peer.send(buildFrame(MsgUserList, list));
        // Three rows appear once the two names arrive; the entry test relies on row 2 being Carl.
        ASSERT_TRUE(QTest::qWaitFor([&] { return win->w.eUserList->count() == 3; }, 10000));
    }

    ScriptedServer server;
    std::unique_ptr<Window> win;
};

// While connected the window takes Return, Enter and Escape itself, so returnPressed never fires.
// With no row or row 0 selected, Return sends a public frame; row 2 sends privately to Carl, and
// the selection stays after sending.
TEST_F(frmMainConnected, EnterSendsByTheSelectionAndEscapeEmpties) {
    QSignalSpy returned(win->w.eMessage, &QLineEdit::returnPressed);

    QTest::keyClicks(win->w.eMessage, QStringLiteral("to all"));
    QTest::keyClick(win->w.eMessage, Qt::Key_Return);
    EXPECT_TRUE(win->w.eMessage->text().isEmpty());
    ASSERT_TRUE(server.peer.waitForFrames(1));
    EXPECT_EQ(server.peer.frames.back(), (Frame{MsgPublic, "to all", ""}));

    win->w.eUserList->setCurrentRow(0);
    QTest::keyClicks(win->w.eMessage, QStringLiteral("everybody"));
    QTest::keyClick(win->w.eMessage, Qt::Key_Enter);
    ASSERT_TRUE(server.peer.waitForFrames(2));
    EXPECT_EQ(server.peer.frames.back(), (Frame{MsgPublic, "everybody", ""}));

    win->w.eUserList->setCurrentRow(2);
    QTest::keyClicks(win->w.eMessage, QStringLiteral("to Carl"));
    QTest::keyClick(win->w.eMessage, Qt::Key_Return);
    ASSERT_TRUE(server.peer.waitForFrames(3));
    EXPECT_EQ(server.peer.frames.back(), (Frame{MsgPrivate, "Carl", "to Carl"}));
    EXPECT_EQ(win->w.selectedUserIndex(), 2);

    QTest::keyClicks(win->w.eMessage, QStringLiteral("never sent"));
    QTest::keyClick(win->w.eMessage, Qt::Key_Escape);
    EXPECT_TRUE(win->w.eMessage->text().isEmpty());
    EXPECT_EQ(returned.size(), 0);

    // Nothing went out for the Escape: the next frame is the marker.
    win->w.client().sendEntry(QStringLiteral("marker"), -1);
    ASSERT_TRUE(server.peer.waitForFrames(4));
    EXPECT_EQ(server.peer.frames.back().field1, "marker");
    EXPECT_EQ(server.peer.frames.size(), 4u);
}

// A pasted text over the limit stays whole in the entry, which shows how far
// over it is; Enter refuses it with a log line and sends nothing.
TEST_F(frmMainConnected, PastedTextOverTheLimitStaysWholeAndIsRefused) {
    // The tooltip names the limit, and the counter stays hidden while the text fits.
    const int limit = win->w.client().maxTextLength();
    EXPECT_TRUE(win->w.eMessage->toolTip().contains(QString::number(limit)));
    EXPECT_FALSE(win->w.entryCounter->isVisible());

    const QString pasted = QString(70000, u'x') + QStringLiteral("end");
    QGuiApplication::clipboard()->setText(pasted);
    QTest::keyClick(win->w.eMessage, Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(win->w.eMessage->text(), pasted);
    EXPECT_TRUE(win->w.entryCounter->isVisible());
    // 70000 x's plus "end" make 70003 characters. The counter shows limit - 70003, a negative
    // number telling how far over the limit the text is.
    EXPECT_EQ(win->w.entryCounter->text(), QString::number(limit - 70003));

    // Refused: the text stays in the entry, and the log box ends with the German refusal naming
    // the limit.
    QTest::keyClick(win->w.eMessage, Qt::Key_Return);
    EXPECT_EQ(win->w.eMessage->text(), pasted);
    EXPECT_TRUE(win->w.eTextList->toPlainText().endsWith(
        QStringLiteral("Text nicht gesendet: höchstens %1 Zeichen.\n").arg(limit)));

    // Shortened to the limit it goes, whole; the refused one never left.
    win->w.eMessage->setText(pasted.left(limit));
    // At exactly the limit the counter is not negative. Return then sends the text whole, empties
    // the entry and hides the counter.
    EXPECT_FALSE(win->w.entryCounter->text().startsWith(u'-'));
    QTest::keyClick(win->w.eMessage, Qt::Key_Return);
    EXPECT_TRUE(win->w.eMessage->text().isEmpty());
    EXPECT_FALSE(win->w.entryCounter->isVisible());
    ASSERT_TRUE(server.peer.waitForFrames(1));
    EXPECT_EQ(server.peer.frames.front().field1.size(), limit);
}

// A hosting window with row 0 selected sends to its own name privately. It logs its own line
// locally, and the peer logs the same line.
TEST(frmMainEntry, HostSendsItsOwnNamePrivatelyAndLogsItsLine) {
    Window host{QString()};
    host.start();
    const quint16 port = host.w.client().listeningPort();
    ASSERT_NE(port, 0);
    ClientHarness peer{QStringLiteral("127.0.0.1"), port, QStringLiteral("Bert")};
    peer.client.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.w.client().isHosting(); }, 10000));
    ASSERT_TRUE(peer.waitConnected());

    host.w.eUserList->setCurrentRow(0);
    QTest::keyClicks(host.w.eMessage, QStringLiteral("from the host"));
    QTest::keyClick(host.w.eMessage, Qt::Key_Return);
    EXPECT_TRUE(host.w.eMessage->text().isEmpty());
    EXPECT_TRUE(
        host.w.eTextList->toPlainText().endsWith(QStringLiteral("(Anna:) from the host\n")));
    ASSERT_TRUE(peer.waitForLog(QStringLiteral("(Anna:) from the host")));
}

// ---- chat log, status picture, minimizing ---------------------------------------

TEST(frmMain, LogBoxAlwaysShowsExactlyTheLog) {
    // Over 1100 appends, every 50th carrying 3000 line feeds, the log box must equal the log's
    // shown lines joined with line feeds plus a trailing one. That trailing break is why the block
    // count may be one above MaxStoredLines. The cursor must end up at the end, one before
    // characterCount, which counts the document's final separator.
    Window win{QString()};
    win.start();
    // Line feeds received inside texts count against the bound like lines.
    const QString manyLineFeeds = QString(3000, u'\n') + QStringLiteral("x|");
    for (int i = 0; i < 1100; ++i)
        win.w.client().AppendLog(i % 50 == 0  ? manyLineFeeds
                                 : i % 7 == 0 ? QStringLiteral("a\nb|c\rd|")
                                              : QStringLiteral("line|"));
    const ChatLog& log = win.w.client().chatLog();
    EXPECT_EQ(win.w.eTextList->toPlainText(), log.shownLines().join(u'\n') + u'\n');
    EXPECT_LE(win.w.eTextList->document()->blockCount(), ChatLog::MaxStoredLines + 1);
    EXPECT_EQ(win.w.eTextList->textCursor().position(),
              win.w.eTextList->document()->characterCount() - 1);
}

// While disconnected, a double click on the picture runs exactly one tick.
TEST(frmMain, DoubleClickOnTheNotConnectedPictureRunsATick) {
    Window win{QString()};
    win.start();
    const int ticks = win.w.client().tickCounter();
    QTest::mouseDClick(win.w.ePic, Qt::LeftButton);
    EXPECT_EQ(win.w.client().tickCounter(), ticks + 1);
}

// Without a tray the window stays minimized and is still reported as hidden. Once a tray is
// present, minimising hides the window and leaves it no longer minimized.
TEST(frmMain, MinimizingWithoutATrayStaysMinimizedAndWithOneHides) {
    Window win{QString()};
    win.start();
    win.w.showMinimized();
    QCoreApplication::processEvents();
    EXPECT_TRUE(win.w.isMinimized());
    EXPECT_TRUE(win.w.isWindowHidden());
    win.w.showWindow();
    EXPECT_FALSE(win.w.isWindowHidden());

    win.w.setTrayPresent(true);
    win.w.showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !win.w.isVisible(); }, 5000));
    EXPECT_FALSE(win.w.isMinimized());
    EXPECT_TRUE(win.w.isWindowHidden());
}

// The /AUTORUN argument with no tray makes start() leave the window minimized and reported as
// hidden.
TEST(frmMain, AutorunWithoutATrayStartsMinimized) {
    Window win{QString()};
    win.w.client().setArguments(QStringLiteral("/AUTORUN"));
    win.w.client().start();
    EXPECT_TRUE(win.w.isMinimized());
    EXPECT_TRUE(win.w.isWindowHidden());
}
