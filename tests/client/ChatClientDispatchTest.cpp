/*
 * Runs a real client against a scripted server over loopback and checks what the fake view logs,
 * lists, plays, shows and notifies. Each test feeds the client hand-built frames. The Dispatch
 * fixture connects, waits for the client's name frame, then settles and marks, so each test starts
 * with an empty slice of the log and no sounds. The barrier in settle is a name frame: the client
 * handles frames in order, so once the caption shows the new marker, everything sent earlier has
 * been handled. The parameterised suites cover popup and news rules, desktop notices and sound
 * slots.
 */
#include "ClientHarness.h"
#include "ClientPictures.h"
#include "ScriptedServer.h"
#include "UserListField.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

using namespace palaverix;
using namespace palaverix::client;

namespace {

// The names are appended in order into one field, duplicates included, and sent as a single
// user-list frame.
QByteArray userList(const QList<QByteArray>& names) {
    QByteArray field;
    for (const QByteArray& n : names)
        appendUserListName(field, n);
    return buildFrame(MsgUserList, field);
}

} // namespace

// A client connected to a scripted server that sends it chosen frames.
class Dispatch : public ::testing::Test {
protected:
    void SetUp() override {
        // The server member is built before SetUp runs, so it must already be listening here.
        ASSERT_TRUE(server.isListening());
        c = std::make_unique<ClientHarness>(QStringLiteral("127.0.0.1"), server.port(),
                                            QStringLiteral("Me"));
        // There are three sound slots: system, public text and private text, in that order. The
        // sound tests compare against these paths.
        c->store.initial.SoundFiles = {QStringLiteral("/sys.wav"), QStringLiteral("/pub.wav"),
                                       QStringLiteral("/priv.wav")};
        c->client.start();
        ASSERT_TRUE(server.waitForClient());
        ASSERT_TRUE(c->waitConnected());
        // Frames are sent only after the client's own name frame has reached the server, so the
        // connection is complete first.
        ASSERT_TRUE(server.peer.waitForCode(MsgName));
        settle();
        mark();
    }

    // Sends bytes and waits until the client has handled all of them: a
    // name frame behind them changes the caption only once everything
    // before it is done.
    void send(const QByteArray& bytes) {
        server.peer.send(bytes);
        settle();
    }
    void settle() {
        // The counter makes every marker unique, so a caption left over from an earlier settle
        // cannot end the wait.
        const QString marker = QStringLiteral("sync%1").arg(++m_syncs);
        server.peer.send(buildFrame(MsgName, marker.toLatin1()));
        // The wait gives up after 10 seconds, and the failed assertion then ends the test.
        ASSERT_TRUE(QTest::qWaitFor([&] { return c->client.caption().contains(marker); }, 10000));
    }
    // Forgets what was logged and played so far.
    void mark() {
        // Log lines are only ever appended, so remembering the count is enough. Sounds are cleared
        // instead.
        m_logMark = int(c->view.logLines.size());
        c->view.sounds.clear();
    }
    QStringList newLogLines() const { return c->view.logLines.mid(m_logMark); }

    ScriptedServer server;
    std::unique_ptr<ClientHarness> c;

private:
    int m_syncs = 0;
    int m_logMark = 0;
};

// Of the 300 names the client keeps the first 255. The view lists "<Alle>" in front of them, which
// makes 256 items, ending with n254. A join after that is still logged and plays a sound, but it
// is not added to the list or the count.
TEST_F(Dispatch, UserListKeepsTheFirst255NamesAndJoinsBeyondOnlyLog) {
    QList<QByteArray> names;
    for (int i = 0; i < 300; ++i)
        names.append("n" + QByteArray::number(i));
    send(userList(names));
    ASSERT_EQ(c->client.userCount(), 255);
    ASSERT_EQ(c->view.listItems.size(), 256);
    EXPECT_EQ(c->view.listItems.front(), QStringLiteral("<Alle>"));
    EXPECT_EQ(c->view.listItems.back(), QStringLiteral("n254"));
    EXPECT_EQ(c->view.listItems, c->client.userListItems());
    EXPECT_TRUE(newLogLines().isEmpty());

    send(buildFrame(MsgConnected, "late"));
    EXPECT_EQ(c->client.userCount(), 255);
    EXPECT_EQ(c->view.listItems.size(), 256);
    EXPECT_EQ(newLogLines(), QStringList{QStringLiteral("Verbindung zu late wurde aufgebaut.")});
    EXPECT_EQ(c->view.sounds.size(), 1u);
}

// Every change touches only the first matching name. The list reads A, B, A, then C and D join.
// Renaming A to X gives X, B, A, C, D. Disconnecting A removes the remaining A, and dropping C
// leaves X, B, D, which is a count of 3. A leave or rename of a name that is not in the list is
// still logged.
TEST_F(Dispatch, JoinsLeavesAndRenamesFollowTheListAndTouchOnlyTheFirstOfTwins) {
    send(userList({"A", "B", "A"}));
    send(buildFrame(MsgConnected, "C") + buildFrame(MsgReconnected, "D"));
    EXPECT_EQ(c->view.listItems,
              (QStringList{QStringLiteral("<Alle>"), QStringLiteral("A"), QStringLiteral("B"),
                           QStringLiteral("A"), QStringLiteral("C"), QStringLiteral("D")}));
    send(buildFrame(MsgRenamed, "A", "X"));
    send(buildFrame(MsgDisconnected, "A") + buildFrame(MsgDropped, "C"));
    // Names are compared exactly: "b" is not "B".
    send(buildFrame(MsgDisconnected, "b") + buildFrame(MsgRenamed, "nobody", "Y"));
    EXPECT_EQ(c->view.listItems, (QStringList{QStringLiteral("<Alle>"), QStringLiteral("X"),
                                              QStringLiteral("B"), QStringLiteral("D")}));
    EXPECT_EQ(c->client.userCount(), 3);
    EXPECT_EQ(c->client.userName(0), QStringLiteral("X"));
    EXPECT_EQ(c->client.userName(2), QStringLiteral("D"));
    EXPECT_EQ(newLogLines(),
              (QStringList{
                  QStringLiteral("Verbindung zu C wurde aufgebaut."),
                  QStringLiteral("Verbindung zu D wurde neu aufgebaut."),
                  QStringLiteral("A nennt sich jetzt X."),
                  QStringLiteral("Verbindung zu A wurde getrennt."),
                  QStringLiteral("Verbindung zu C wurde getrennt (Antwortet nicht)."),
                  QStringLiteral("Verbindung zu b wurde getrennt."),
                  QStringLiteral("nobody nennt sich jetzt Y."),
              }));
}

// Codes 5 and 20, a keep-alive, and a raw three-byte frame must leave the log, the sounds and the
// list unchanged.
TEST_F(Dispatch, FramesOutsideTheTableChangeNothing) {
    send(userList({"A"}));
    mark();
    const QStringList listBefore = c->view.listItems;
    const QString caption = c->client.caption();
    send(buildFrame(5, "x", "y") + buildFrame(20, "x") + buildFrame(MsgKeepAlive, {}) +
         QByteArray("\xff\0\0", 3));
    EXPECT_TRUE(newLogLines().isEmpty());
    EXPECT_TRUE(c->view.sounds.empty());
    EXPECT_EQ(c->view.listItems, listBefore);
}

// Each byte goes out alone with event processing in between, so the client meets every partial
// frame. Each of the two texts must still be logged once and whole.
TEST_F(Dispatch, FrameSplitIntoSingleBytesIsHandledOnceAndWhole) {
    const QByteArray frame =
        buildFrame(MsgPublic, "Anna", "one piece") + buildFrame(MsgPublic, "Anna", "next");
    for (char byte : frame) {
        server.peer.send(QByteArray(1, byte));
        QCoreApplication::processEvents();
    }
    settle();
    EXPECT_EQ(newLogLines(),
              (QStringList{QStringLiteral(" Anna:  one piece"), QStringLiteral(" Anna:  next")}));
}

// The oversized frame carries 70 KiB of text. It must give no line at all, and the frame behind it
// must still be read from its proper start.
TEST_F(Dispatch, OversizeFrameIsSkippedWholeAndTheNextIsHandled) {
    QByteArray huge = buildFrame(MsgPublic, "Big", QByteArray(70 * 1024, 'x'));
    send(huge + buildFrame(MsgPublic, "Anna", "after"));
    EXPECT_EQ(newLogLines(), QStringList{QStringLiteral(" Anna:  after")});
}

// Server info is logged as its two fields on two lines. Server full is logged as the count line
// plus a request to try again later.
TEST_F(Dispatch, ServerInformationAndServerFullGiveTwoLinesEach) {
    send(buildFrame(MsgServerInfo, "Palaverix Server 1.00 [beta 4]", "Copyright") +
         buildFrame(MsgServerFull, "256"));
    EXPECT_EQ(newLogLines(), (QStringList{QStringLiteral("Palaverix Server 1.00 [beta 4]"),
                                          QStringLiteral("Copyright"),
                                          QStringLiteral("Server voll (256 Benutzer)"),
                                          QString::fromUtf8("Bitte später nochmal versuchen.")}));
}

TEST_F(Dispatch, OwnNameFromTheServerGoesToCaptionAndTipButNotToTheSettings) {
    // The name is sent directly, without send, because settle's own name frame would overwrite
    // this caption.
    server.peer.send(buildFrame(MsgName, "Maria"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return c->view.caption == QStringLiteral("Palaverix (Maria, verbunden)"); }, 10000));
    EXPECT_EQ(c->client.caption(), c->view.caption);
    EXPECT_EQ(c->view.trayTip, c->client.caption());
    EXPECT_EQ(c->client.settings().UserName, QStringLiteral("Me"));
    EXPECT_TRUE(newLogLines().isEmpty());

    // The tray tip holds at most 64 characters; the caption all of them.
    const QString longCaption =
        QStringLiteral("Palaverix (") + QString(100, u'n') + QStringLiteral(", verbunden)");
    // The name has 100 characters. The caption keeps them all, while the tray tip is cut to its
    // first 64 characters.
    server.peer.send(buildFrame(MsgName, QByteArray(100, 'n')));
    ASSERT_TRUE(QTest::qWaitFor([&] { return c->view.caption == longCaption; }, 10000));
    EXPECT_EQ(c->view.trayTip, longCaption.left(64));
}

TEST_F(Dispatch, NamesStayWholeAndABarInATextContinuesIt) {
    // Names keep "$", "|" and "#" as they are. In a text, a bar starts a continuation line. Public
    // lines read " name:  text" and private lines read "(name:) text".
    send(buildFrame(MsgPublic, "a$b|c", "t#x") + buildFrame(MsgPrivate, "n", "one|two"));
    EXPECT_EQ(newLogLines(),
              (QStringList{QStringLiteral(" a$b|c:  t#x"), QStringLiteral("(n:) one"),
                           ContinuationPrefix.toString() + QStringLiteral("two")}));
}

TEST_F(Dispatch, WhatArrivesBeforeTheServerClosesIsLoggedBeforeTheClose) {
    send(userList({"A"}));
    mark();
    // settle cannot be used here because the connection closes. The test waits for the client to
    // see the disconnect instead.
    server.peer.send(buildFrame(MsgPublic, "A", "last words"));
    server.peer.socket.disconnectFromHost();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !c->client.isConnected(); }, 10000));
    EXPECT_EQ(newLogLines(), (QStringList{QStringLiteral(" A:  last words"),
                                          QStringLiteral("Verbindung wurde getrennt.")}));
    EXPECT_EQ(c->view.caption, QStringLiteral("Palaverix (getrennt)"));
    EXPECT_EQ(c->view.icon, IconDisconnected);
    EXPECT_EQ(c->view.trayIcon, IconDisconnected);
    EXPECT_TRUE(c->view.statusPictureVisible);
    EXPECT_TRUE(c->view.listItems.isEmpty());
    // The names stay until the next list replaces them.
    EXPECT_EQ(c->client.userCount(), 1);
}

// Selection -1 and selection 0 (the "<Alle>" item) both send publicly, and an empty text is still
// sent. Selections 1 and 2 index the view's list, so 2 is B and 1 is A.
TEST_F(Dispatch, EntryGoesPublicOrPrivateByTheSelectionAndIsNotLoggedLocally) {
    send(userList({"A", "B"}));
    mark();
    ASSERT_TRUE(c->client.sendEntry(QStringLiteral("to all"), -1));
    ASSERT_TRUE(c->client.sendEntry(QString(), 0));
    ASSERT_TRUE(c->client.sendEntry(QStringLiteral("to B"), 2));
    ASSERT_TRUE(c->client.sendEntry(QString::fromUtf8("€ and Ω"), 1));
    ASSERT_TRUE(server.peer.waitForFrames(4));
    EXPECT_EQ(server.peer.frames[0], (Frame{MsgPublic, "to all", ""}));
    EXPECT_EQ(server.peer.frames[1], (Frame{MsgPublic, "", ""}));
    EXPECT_EQ(server.peer.frames[2], (Frame{MsgPrivate, "B", "to B"}));
    // Characters outside the code page go out as "?".
    EXPECT_EQ(server.peer.frames[3], (Frame{MsgPrivate, "A", "\x80 and ?"}));
    // The settle makes sure any local echo would already be logged before the check that nothing
    // was.
    settle();
    EXPECT_TRUE(newLogLines().isEmpty());
}

// ---- window and tray rules on arrival ---------------------------------------

struct PopupCase {
    const char* behaviour;
    QByteArray frame;
    bool hidden;
    bool popupAny;
    bool pendingBefore;
    bool shown; // the window was made visible and raised
    bool pendingAfter;
    int icon; // window and tray icon afterwards
};

// Failures and CTest name the row rather than dumping its bytes.
void PrintTo(const PopupCase& c, std::ostream* os) {
    *os << c.behaviour;
}

class PopupRules : public Dispatch, public ::testing::WithParamInterface<PopupCase> {};

TEST_P(PopupRules, ShowTheWindowOrSignalNews) {
    const PopupCase& p = GetParam();
    // The window is hidden first so that the earlier public text can leave news pending, as the
    // assert checks.
    c->view.hidden = true;
    if (p.pendingBefore) {
        send(buildFrame(MsgPublic, "A", "earlier"));
        ASSERT_TRUE(c->client.newEventPending());
    }
    c->view.hidden = p.hidden;
    c->client.settings().PopupAny = p.popupAny;
    // The counts are read now and compared as differences, because the fixture's setup may already
    // have shown or raised the window.
    const int shows = c->view.shows;
    const int raises = c->view.raises;
    send(p.frame);
    EXPECT_EQ(c->view.shows - shows, p.shown ? 1 : 0);
    EXPECT_EQ(c->view.raises - raises, p.shown ? 1 : 0);
    EXPECT_EQ(c->client.newEventPending(), p.pendingAfter);
    EXPECT_EQ(c->view.icon, p.icon);
    EXPECT_EQ(c->view.trayIcon, p.icon);
}

const QByteArray kPublic = buildFrame(MsgPublic, "A", "t");
const QByteArray kPrivate = buildFrame(MsgPrivate, "A", "t");

// A private text always shows and raises the window and clears pending news. A public text does so
// only with PopupAny while the window is hidden; without PopupAny it marks news, and the icon
// becomes IconNewEvent. A join never shows the window, but it marks news when the window is
// hidden, even with PopupAny. A reconnect or a leave marks nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, PopupRules,
    ::testing::Values(
        PopupCase{"public_to_hidden_window_marks_news_without_popup_any", kPublic, true, false,
                  false, false, true, IconNewEvent},
        PopupCase{"public_with_popup_any_shows_window", kPublic, true, true, false, true, false,
                  IconConnected},
        PopupCase{"popup_clears_pending_news", kPublic, true, true, true, true, false,
                  IconConnected},
        PopupCase{"public_to_visible_window_marks_no_news", kPublic, false, false, false, false,
                  false, IconConnected},
        PopupCase{"private_shows_window", kPrivate, true, false, false, true, false, IconConnected},
        PopupCase{"private_clears_pending_news", kPrivate, true, false, true, true, false,
                  IconConnected},
        PopupCase{"join_to_hidden_window_marks_news_without_showing", buildFrame(MsgConnected, "J"),
                  true, true, false, false, true, IconNewEvent},
        PopupCase{"join_to_visible_window_marks_no_news", buildFrame(MsgConnected, "J"), false,
                  false, false, false, false, IconConnected},
        PopupCase{"reconnect_marks_no_news", buildFrame(MsgReconnected, "J"), true, false, false,
                  false, false, IconConnected},
        PopupCase{"leave_marks_no_news", buildFrame(MsgDisconnected, "J"), true, false, false,
                  false, false, IconConnected}),
    [](const auto& info) { return std::string(info.param.behaviour); });

// ---- desktop notifications ------------------------------------------------------

struct NoticeCase {
    const char* behaviour;
    QByteArray frames;
    bool hidden;
    bool notify;
    bool hideText;
    bool popupAny;
    std::vector<FakeView::Notice> expected;
};

class NoticeRules : public Dispatch, public ::testing::WithParamInterface<NoticeCase> {};

TEST_P(NoticeRules, TellTheDesktopOfTextsAndJoinsReachingTheHiddenWindow) {
    const NoticeCase& p = GetParam();
    c->view.hidden = p.hidden;
    c->client.settings().Notify = p.notify;
    c->client.settings().NotifyHideText = p.hideText;
    c->client.settings().PopupAny = p.popupAny;
    send(p.frames);
    EXPECT_EQ(c->view.notices, p.expected);
}

// The text defaults to empty, as in joins and in notices whose text is hidden.
FakeView::Notice notice(NoticeKind kind, const char* sender, const char* text = "") {
    return {kind, QString::fromUtf8(sender), QString::fromUtf8(text)};
}

// A notice is sent only while the window is hidden and Notify is on, and each text gets its own
// notice. A text is cut at its first bar, and NotifyHideText leaves it out. A public text under
// the user's own name is not told. PopupAny does not suppress notices. Leaves, renames, reconnects
// and server info are never told.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoticeRules,
    ::testing::Values(NoticeCase{"public_text_told_up_to_the_bar",
                                 buildFrame(MsgPublic, "A", "one|two"),
                                 true,
                                 true,
                                 false,
                                 false,
                                 {notice(NoticeKind::PublicText, "A", "one")}},
                      NoticeCase{"visible_window_not_told",
                                 buildFrame(MsgPublic, "A", "t"),
                                 false,
                                 true,
                                 false,
                                 false,
                                 {}},
                      NoticeCase{"every_text_told_not_only_the_first_news",
                                 buildFrame(MsgPublic, "A", "1") + buildFrame(MsgPublic, "A", "2"),
                                 true,
                                 true,
                                 false,
                                 false,
                                 {notice(NoticeKind::PublicText, "A", "1"),
                                  notice(NoticeKind::PublicText, "A", "2")}},
                      NoticeCase{"private_text_told_as_private",
                                 buildFrame(MsgPrivate, "B", "psst|x"),
                                 true,
                                 true,
                                 false,
                                 false,
                                 {notice(NoticeKind::PrivateText, "B", "psst")}},
                      NoticeCase{"join_told",
                                 buildFrame(MsgConnected, "J"),
                                 true,
                                 true,
                                 false,
                                 false,
                                 {notice(NoticeKind::Join, "J")}},
                      NoticeCase{"own_public_text_not_told",
                                 buildFrame(MsgPublic, "Me", "t"),
                                 true,
                                 true,
                                 false,
                                 false,
                                 {}},
                      NoticeCase{"hidden_text_left_out",
                                 buildFrame(MsgPublic, "A", "secret"),
                                 true,
                                 true,
                                 true,
                                 false,
                                 {notice(NoticeKind::PublicText, "A")}},
                      NoticeCase{"switched_off_tells_nothing",
                                 buildFrame(MsgPublic, "A", "t") + buildFrame(MsgConnected, "J"),
                                 true,
                                 false,
                                 false,
                                 false,
                                 {}},
                      NoticeCase{"popup_any_still_tells",
                                 buildFrame(MsgPublic, "A", "t"),
                                 true,
                                 true,
                                 false,
                                 true,
                                 {notice(NoticeKind::PublicText, "A", "t")}},
                      NoticeCase{
                          "leaves_renames_and_returns_not_told",
                          buildFrame(MsgDisconnected, "J") + buildFrame(MsgRenamed, "J", "K") +
                              buildFrame(MsgReconnected, "J") + buildFrame(MsgServerInfo, "v", "c"),
                          true,
                          true,
                          false,
                          false,
                          {}}),
    [](const auto& info) { return std::string(info.param.behaviour); });

// ---- sound slots ----------------------------------------------------------------

struct SoundCase {
    const char* behaviour;
    QByteArray frame;
    QString userName;
    int slot; // -1: silence
};

void PrintTo(const SoundCase& c, std::ostream* os) {
    *os << c.behaviour;
}

class SoundSlots : public Dispatch, public ::testing::WithParamInterface<SoundCase> {};

TEST_P(SoundSlots, PlayTheSlotOfTheCodeAsHandled) {
    c->client.settings().UserName = GetParam().userName;
    send(GetParam().frame);
    // A slot of -1 means the frame must play nothing.
    if (GetParam().slot < 0) {
        EXPECT_TRUE(c->view.sounds.empty());
        return;
    }
    ASSERT_EQ(c->view.sounds.size(), 1u);
    EXPECT_EQ(c->view.sounds[0].first, GetParam().slot);
    // The played path must be the one currently stored in that slot of the settings.
    EXPECT_EQ(c->view.sounds[0].second, c->client.settings().SoundFiles[GetParam().slot]);
}

// A public text is silent only when the sender's name equals the user name exactly, so "me"
// against "Me" still plays the public sound, as does a server-given name against an empty user
// name. An own private echo plays the private sound. Info, joins, leaves, renames and server full
// play the system sound, while user lists and keep-alives are silent.
INSTANTIATE_TEST_SUITE_P(
    Cases, SoundSlots,
    ::testing::Values(SoundCase{"own_public_text_silent", buildFrame(MsgPublic, "Me", "t"),
                                QStringLiteral("Me"), -1},
                      SoundCase{"name_in_other_letter_case_plays_public_sound",
                                buildFrame(MsgPublic, "me", "t"), QStringLiteral("Me"), 1},
                      SoundCase{"server_given_name_plays_public_sound",
                                buildFrame(MsgPublic, "#3", "t"), QStringLiteral(""), 1},
                      SoundCase{"own_private_echo_plays_private_sound",
                                buildFrame(MsgPrivate, "Me", "t"), QStringLiteral("Me"), 2},
                      SoundCase{"server_info_plays_system_sound",
                                buildFrame(MsgServerInfo, "v", "c"), QStringLiteral("Me"), 0},
                      SoundCase{"join_plays_system_sound", buildFrame(MsgConnected, "J"),
                                QStringLiteral("Me"), 0},
                      SoundCase{"leave_plays_system_sound", buildFrame(MsgDisconnected, "J"),
                                QStringLiteral("Me"), 0},
                      SoundCase{"rename_plays_system_sound", buildFrame(MsgRenamed, "J", "K"),
                                QStringLiteral("Me"), 0},
                      SoundCase{"server_full_plays_system_sound", buildFrame(MsgServerFull, "256"),
                                QStringLiteral("Me"), 0},
                      SoundCase{"user_list_silent", userList({"A"}), QStringLiteral("Me"), -1},
                      SoundCase{"keep_alive_silent", buildFrame(MsgKeepAlive, {}),
                                QStringLiteral("Me"), -1}),
    [](const auto& info) { return std::string(info.param.behaviour); });

TEST_F(Dispatch, EmptySoundSlotStaysSilent) {
    // When the private slot's path is emptied, a private text plays nothing.
    c->client.settings().SoundFiles[SoundPrivateText].clear();
    send(kPrivate);
    EXPECT_TRUE(c->view.sounds.empty());
}
