/*
 * Drives a running ChatServer over real connections from TestPeer clients and checks the frames
 * each peer gets. A new connection gets an assigned name "#n", the server info and a list of the
 * others. Joins, departures, renames and public and private texts are then relayed. Other tests
 * query the server's tables directly through CheckNewName, FindUser, listName and listSlot. They
 * call eTimerEventVX in place of a timer tick to cover keep-alives, listen retries and shutdown.
 */
#include "Cp1252.h"
#include "ServerFixture.h"
#include "ServerTexts.h"

#include <QSignalSpy>
#include <QTcpServer>

using namespace palaverix;
using palaverix::server::ChatServer;

namespace {

// The expected server-info fields, turned into wire bytes by toWire from the server's own texts.
QByteArray serverInfoLine() {
    return toWire(server::serverVersionText());
}
QByteArray copyrightLine() {
    return toWire(server::serverText(server::TextCopyright));
}

} // namespace

TEST_F(ServerFixture, GreetingOrderNamesAndAnnouncements) {
    TestPeer first;
    ASSERT_TRUE(first.connectTo(port));
    ASSERT_TRUE(first.waitForFrames(3));
    EXPECT_EQ(first.frames[0], (Frame{MsgName, "#1", ""}));
    EXPECT_EQ(first.frames[1], (Frame{MsgServerInfo, serverInfoLine(), copyrightLine()}));
    // The first user gets an empty list, because the list names only the others.
    EXPECT_EQ(first.frames[2], (Frame{MsgUserList, "", ""}));
    // Pins the version text itself, not only its agreement with serverVersionText.
    EXPECT_EQ(serverInfoLine(), "Palaverix Server 1.00 [beta 4]");
    // Clearing makes the first peer's next frame the announcement of the second peer's join.
    first.frames.clear();

    TestPeer second;
    ASSERT_TRUE(second.connectTo(port));
    ASSERT_TRUE(second.waitForFrames(3));
    EXPECT_EQ(second.frames[0], (Frame{MsgName, "#2", ""}));
    EXPECT_EQ(second.frames[1].code, MsgServerInfo);
    // Each list entry ends in byte 1, so one other user gives "#1\x01".
    EXPECT_EQ(second.frames[2], (Frame{MsgUserList, "#1\x01", ""}));
    ASSERT_TRUE(first.waitForFrames(1));
    EXPECT_EQ(first.frames[0], (Frame{MsgConnected, "#2", ""}));
    EXPECT_EQ(server.connectedCount(), 2);
}

TEST_F(ServerFixture, DepartureCompactsListAndFreedSlotIsReused) {
    QSignalSpy counts(&server, &ChatServer::userCountChanged);
    TestPeer& a = join();
    TestPeer& b = join();
    TestPeer& c = join();
    b.socket.disconnectFromHost();
    Frame f;
    ASSERT_TRUE(a.waitForCode(MsgDisconnected, &f));
    EXPECT_EQ(f.field1, "#2");
    ASSERT_TRUE(c.waitForCode(MsgDisconnected, &f));
    EXPECT_EQ(f.field1, "#2");
    ASSERT_EQ(server.connectedCount(), 2);
    // The list closes up after a departure: position 1 now holds #3, which keeps slot 2, while
    // slot 1, the one #2 held, is free.
    EXPECT_EQ(server.listName(1), "#3");
    EXPECT_EQ(server.listSlot(1), 2);
    EXPECT_TRUE(server.isSlotFree(1));

    TestPeer d;
    ASSERT_TRUE(d.connectTo(port));
    ASSERT_TRUE(d.waitForCode(MsgName, &f));
    EXPECT_EQ(f.field1, "#2"); // lowest free slot, although slot 2 is in use
    ASSERT_TRUE(d.waitForCode(MsgUserList, &f));
    EXPECT_EQ(f.field1, "#1\x01#3\x01");
    // Five changes happened: three joins, one departure and d's join. The last change carries the
    // new count of 3.
    ASSERT_TRUE(counts.size() >= 5);
    EXPECT_EQ(counts.back().at(0).toInt(), 3);
}

TEST_F(ServerFixture, LastUserLeavingAnnouncesNothing) {
    TestPeer& a = join();
    QSignalSpy counts(&server, &ChatServer::userCountChanged);
    a.socket.disconnectFromHost();
    // With nobody left to tell, the only sign of the departure is userCountChanged falling to 0.
    ASSERT_TRUE(counts.wait(5000));
    EXPECT_EQ(counts.back().at(0).toInt(), 0);
    EXPECT_EQ(server.connectedCount(), 0);
}

TEST_F(ServerFixture, PublicAndPrivateRelays) {
    TestPeer& a = join();
    TestPeer& b = join();
    TestPeer& c = join();
    // Waiting for b's MsgName reply makes sure the rename took effect before a addresses b by it.
    b.send(buildFrame(MsgName, "Bob"));
    ASSERT_TRUE(b.waitForCode(MsgName));

    a.send(buildFrame(MsgPublic, "hello"));
    for (TestPeer* p : {&a, &b, &c}) {
        Frame f;
        ASSERT_TRUE(p->waitForCode(MsgPublic, &f));
        // Public text reaches every user, the sender too, with field1 holding the sender's name
        // instead of the text.
        EXPECT_EQ(f, (Frame{MsgPublic, "#1", "hello"}));
    }

    // Recipient found in any letter case; the sender gets the same frame.
    a.send(buildFrame(MsgPrivate, "bOB", "psst"));
    Frame f;
    ASSERT_TRUE(b.waitForCode(MsgPrivate, &f));
    EXPECT_EQ(f, (Frame{MsgPrivate, "#1", "psst"}));
    ASSERT_TRUE(a.waitForCode(MsgPrivate, &f));
    EXPECT_EQ(f, (Frame{MsgPrivate, "#1", "psst"}));

    // Private to oneself arrives twice.
    a.send(buildFrame(MsgPrivate, "#1", "me"));
    ASSERT_TRUE(a.waitForFrames(2));
    EXPECT_EQ(a.frames[0], (Frame{MsgPrivate, "#1", "me"}));
    EXPECT_EQ(a.frames[1], (Frame{MsgPrivate, "#1", "me"}));
    a.frames.clear();

    // Dropped without reply: empty public, empty private, unknown, empty or
    // blank-padded recipient.
    a.send(buildFrame(MsgPublic, ""));
    a.send(buildFrame(MsgPrivate, "Bob", ""));
    a.send(buildFrame(MsgPrivate, "nobody", "x"));
    a.send(buildFrame(MsgPrivate, "", "x"));
    // A recipient is not trimmed, so " Bob" finds nobody, as FindUser also shows.
    a.send(buildFrame(MsgPrivate, " Bob", "x"));
    expectNothingMore(a);
    c.frames.clear();
    expectNothingBeforeMarker(a, b);
}

// A rename is confirmed to its sender as MsgName with the new name. It is announced to the others
// as MsgRenamed with the old and the new name.
TEST_F(ServerFixture, RenameAcceptedAnnouncedOrRefusedSilently) {
    TestPeer& a = join();
    TestPeer& b = join();
    a.send(buildFrame(MsgName, "ANNA"));
    Frame f;
    ASSERT_TRUE(a.waitForCode(MsgName, &f));
    EXPECT_EQ(f.field1, "ANNA");
    ASSERT_TRUE(b.waitForCode(MsgRenamed, &f));
    EXPECT_EQ(f, (Frame{MsgRenamed, "#1", "ANNA"}));

    // Another user may not take it in other letter case; its owner may.
    b.send(buildFrame(MsgName, "Anna"));
    expectNothingMore(b);
    a.send(buildFrame(MsgName, "Anna"));
    ASSERT_TRUE(b.waitForCode(MsgRenamed, &f));
    EXPECT_EQ(f, (Frame{MsgRenamed, "ANNA", "Anna"}));
    ASSERT_TRUE(a.waitForCode(MsgName, &f));
    EXPECT_EQ(f.field1, "Anna");

    // The same name again is accepted and announced.
    a.send(buildFrame(MsgName, "Anna"));
    ASSERT_TRUE(b.waitForCode(MsgRenamed, &f));
    EXPECT_EQ(f, (Frame{MsgRenamed, "Anna", "Anna"}));
}

// b takes ANNA first, so the table can try a name taken in another letter case, both by another
// user (position 0) and by its owner (position 1).
TEST_F(ServerFixture, CheckNewNameAndFindUserTables) {
    join();
    TestPeer& b = join();
    b.send(buildFrame(MsgName, "ANNA"));
    ASSERT_TRUE(b.waitForCode(MsgName));
    // position 0 is #1, position 1 is ANNA
    struct Case {
        const char* why;
        QByteArray name;
        int position;
        bool ok;
    };
    // CheckNewName(name, position) is true only for a name of valid form that no user other than
    // the one at position holds, ignoring ASCII letter case. The assigned #1 counts as held.
    const std::vector<Case> cases = {
        {"plain name", "Bob", 0, true},
        {"16 characters is the limit", "abcdefghijklmnop", 0, true},
        {"17 characters", "abcdefghijklmnopq", 0, false},
        {"empty", "", 0, false},
        {"leading blank", " Bob", 0, false},
        {"trailing blank", "Bob ", 0, false},
        {"inner blank allowed", "B ob", 0, true},
        {"tab", "B\tob", 0, false},
        {"byte 1 (list separator)", "B\x01ob", 0, false},
        {"above 126", "B\xE4ob", 0, false},
        {"DEL", "B\x7Fob", 0, false},
        {"double quote allowed", "\"q\"", 0, true},
        {"taken in other letter case", "anna", 0, false},
        {"own name in other case", "anna", 1, true},
        {"assigned name of another user", "#1", 1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(server.CheckNewName(c.name, c.position), c.ok) << c.why;

    // FindUser gives the list position of the name, ignoring letter case only, or -1. Blanks at
    // either end are not trimmed.
    EXPECT_EQ(server.FindUser("anna"), 1);
    EXPECT_EQ(server.FindUser("#1"), 0);
    EXPECT_EQ(server.FindUser(""), -1);
    EXPECT_EQ(server.FindUser(" ANNA"), -1);
    EXPECT_EQ(server.FindUser("ANNA "), -1);
    EXPECT_EQ(server.FindUser("nobody"), -1);
}

TEST_F(ServerFixture, RequestsAnsweredAndOtherCodesIgnored) {
    TestPeer& a = join();
    TestPeer& b = join();
    a.send(buildFrame(MsgServerInfo, "ignored", "ignored"));
    Frame f;
    ASSERT_TRUE(a.waitForCode(MsgServerInfo, &f));
    // The request's own fields are ignored. Unlike the greeting, the answer joins both lines with
    // '|' in field1 and leaves field2 empty.
    EXPECT_EQ(f, (Frame{MsgServerInfo, serverInfoLine() + '|' + copyrightLine(), ""}));
    // A hand-built three-byte request is answered with the user list, which again leaves out the
    // asker, so a sees only #2.
    a.send(QByteArray("\x04\x00\x00", 3));
    ASSERT_TRUE(a.waitForCode(MsgUserList, &f));
    EXPECT_EQ(f.field1, "#2\x01");

    // None of these codes gets an answer or reaches b, even with an existing user #2 in field1.
    for (int code : {10, 11, 12, 13, 14, 19, 255, 5, 200})
        a.send(buildFrame(std::uint8_t(code), "#2", "x"));
    expectNothingMore(a);
    expectNothingBeforeMarker(a, b);
}

TEST_F(ServerFixture, FramesSplitAcrossReadsAreHandledOnceWhole) {
    TestPeer& a = join();
    TestPeer& b = join();
    const QByteArray stream = buildFrame(MsgPublic, "split text") + buildFrame(MsgPublic, "next");
    // One byte per write with a short wait makes the server see both frames in many partial reads.
    // It must assemble them and relay each frame once, in order.
    for (char byte : stream) {
        a.send(QByteArray(1, byte));
        QTest::qWait(1); // let each byte be read on its own
    }
    for (TestPeer* p : {&a, &b}) {
        ASSERT_TRUE(p->waitForFrames(2));
        EXPECT_EQ(p->frames[0], (Frame{MsgPublic, "#1", "split text"}));
        EXPECT_EQ(p->frames[1], (Frame{MsgPublic, "#1", "next"}));
    }
}

TEST_F(ServerFixture, OversizeFrameSkippedAndNextHandled) {
    TestPeer& a = join();
    TestPeer& b = join();
    // The first payload exceeds MaxFrameSize by ten bytes. The server must pass over all of it and
    // still parse the frame behind it in the same stream.
    a.send(buildFrame(MsgPublic, QByteArray(MaxFrameSize + 10, 'x')) +
           buildFrame(MsgPublic, "after"));
    // The first public frame anybody sees is the one after the oversize one.
    for (TestPeer* p : {&a, &b}) {
        Frame f;
        ASSERT_TRUE(p->waitForCode(MsgPublic, &f));
        EXPECT_EQ(f.field2, "after");
    }
}

TEST_F(ServerFixture, TextSentJustBeforeLeavingIsDelivered) {
    TestPeer& a = join();
    TestPeer& b = join();
    a.send(buildFrame(MsgPublic, "bye"));
    // Disconnecting right after the send: the text must still be relayed before b hears of the
    // departure.
    a.socket.disconnectFromHost();
    ASSERT_TRUE(b.waitForFrames(2));
    EXPECT_EQ(b.frames[0], (Frame{MsgPublic, "#1", "bye"}));
    EXPECT_EQ(b.frames[1], (Frame{MsgDisconnected, "#1", ""}));
}

TEST_F(ServerFixture, KeepAliveOnEveryTimerTickAndThrottledForData) {
    TestPeer& a = join();
    TestPeer& b = join();
    const int before = b.keepAlives;
    // Each direct call of eTimerEventVX(true) must give b one keep-alive.
    server.eTimerEventVX(true);
    server.eTimerEventVX(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return b.keepAlives >= before + 2; }, 5000));

    // Many data ticks in a short time: keep-alives stay bounded by elapsed
    // time, not by the number of arrivals.
    QElapsedTimer clock;
    clock.start();
    const int start = b.keepAlives;
    const QByteArray frame = buildFrame(MsgPublic, QByteArray(200, 'y'));
    for (char byte : frame) {
        a.send(QByteArray(1, byte));
        QTest::qWait(1);
    }
    ASSERT_TRUE(b.waitForCode(MsgPublic));
    const qint64 elapsed = clock.elapsed();
    // The bound allows one keep-alive per KeepAliveMinGapMs of elapsed time plus one, and one per
    // timer tick that may have fallen into the same time.
    const int timerTicks = int(elapsed / TickInterval.count()) + 1;
    EXPECT_LE(b.keepAlives - start, int(elapsed / ChatServer::KeepAliveMinGapMs) + 1 + timerTicks)
        << "keep-alives follow arrivals instead of time";
}

TEST_F(ServerFixture, ListenFailureIsRetriedAndRecovers) {
    // Occupy a port, start a second server on it, then free it.
    QTcpServer blocker;
    ASSERT_TRUE(blocker.listen(QHostAddress::AnyIPv4, 0));
    const quint16 taken = blocker.serverPort();
    ChatServer second{taken};
    QSignalSpy failed(&second, &ChatServer::listenFailed);
    QSignalSpy listening(&second, &ChatServer::listening);
    second.start();
    EXPECT_FALSE(second.isListening());
    EXPECT_EQ(failed.size(), 1);
    // A tick while the port is still taken retries without a second listenFailed. The first tick
    // after the port is freed listens and reports listening with its third argument true.
    second.eTimerEventVX(true);
    EXPECT_EQ(failed.size(), 1) << "a continuing failure is reported once";
    blocker.close();
    second.eTimerEventVX(true);
    ASSERT_TRUE(second.isListening());
    ASSERT_EQ(listening.size(), 1);
    EXPECT_TRUE(listening[0].at(2).toBool()) << "reported as recovered";
    TestPeer p;
    ASSERT_TRUE(p.connectTo(taken));
    EXPECT_TRUE(p.waitForCode(MsgName));
}

TEST_F(ServerFixture, ShutdownClosesEveryoneWithoutFrames) {
    TestPeer& a = join();
    TestPeer& b = join();
    a.frames.clear();
    b.frames.clear();
    // shutdown closes every connection and stops listening without sending any frame first.
    server.shutdown();
    ASSERT_TRUE(a.waitForDisconnect());
    ASSERT_TRUE(b.waitForDisconnect());
    EXPECT_TRUE(a.frames.empty());
    EXPECT_TRUE(b.frames.empty());
    EXPECT_FALSE(server.isListening());
}
