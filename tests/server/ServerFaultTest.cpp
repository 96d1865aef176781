#include "ServerFixture.h"

#include <sys/socket.h>
#include <unistd.h>

using namespace palaverix;
using palaverix::server::ChatServer;

namespace {

// Closes a peer with a reset instead of an orderly close.
void resetConnection(TestPeer& p) {
    const int fd = int(p.socket.socketDescriptor());
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    p.socket.abort();
}

} // namespace

TEST_F(ServerFixture, PeerResettingWhileTheServerWritesIsRemovedCleanly) {
    TestPeer& talker = join();
    TestPeer& victim = join();
    TestPeer& other = join();
    // Fill the victim's direction with output, then reset it mid-stream.
    const QByteArray text(50000, 'r');
    for (int i = 0; i < 20; ++i)
        talker.send(buildFrame(MsgPublic, text));
    ASSERT_TRUE(victim.waitForFrames(1));
    resetConnection(victim);
    // Everybody else still gets all twenty texts and the departure.
    auto count = [](const TestPeer& p, std::uint8_t code) {
        return std::count_if(p.frames.begin(), p.frames.end(),
                             [code](const Frame& x) { return x.code == code; });
    };
    for (TestPeer* p : {&talker, &other}) {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return count(*p, MsgPublic) == 20 && count(*p, MsgDisconnected) == 1; }, 10000));
        const auto gone = std::find_if(p->frames.begin(), p->frames.end(),
                                       [](const Frame& x) { return x.code == MsgDisconnected; });
        EXPECT_EQ(gone->field1, "#2");
        p->frames.clear();
    }
    EXPECT_EQ(server.connectedCount(), 2);
    expectNothingBeforeMarker(talker, other);
}

TEST_F(ServerFixture, PeerClosingHalfWayThroughAFrameLosesOnlyThatFrame) {
    TestPeer& a = join();
    TestPeer& b = join();
    a.send(buildFrame(MsgPublic, "complete") + QByteArray("\x00half-way", 9));
    a.socket.disconnectFromHost();
    ASSERT_TRUE(b.waitForFrames(2));
    EXPECT_EQ(b.frames[0], (Frame{MsgPublic, "#1", "complete"}));
    EXPECT_EQ(b.frames[1], (Frame{MsgDisconnected, "#1", ""}));
    EXPECT_EQ(server.connectedCount(), 1);
}

TEST_F(ServerFixture, TenMebibytesWithoutNulAreSkippedAndTheStreamGoesOn) {
    // About the frame reader, at the speed the socket takes: flood control
    // would stretch the ten mebibytes over minutes.
    server.setFloodLimit(0);
    TestPeer& flooder = join();
    TestPeer& b = join();
    const QByteArray block(1 << 20, 'z');
    flooder.send(QByteArray(1, char(MsgPublic)));
    for (int i = 0; i < 10; ++i) {
        flooder.send(block);
        // Others are served meanwhile.
        b.send(buildFrame(MsgUserList, {}));
        ASSERT_TRUE(b.waitForCode(MsgUserList));
    }
    flooder.send(QByteArray("\0\0", 2) + buildFrame(MsgPublic, "after the flood"));
    Frame f;
    ASSERT_TRUE(b.waitForCode(MsgPublic, &f));
    EXPECT_EQ(f, (Frame{MsgPublic, "#1", "after the flood"}));
    EXPECT_EQ(server.connectedCount(), 2);
}
