/*
 * Tests how the server handles misuse at its edges: texts that reach or pass the largest frame,
 * callers from outside the allowed networks, and listen addresses that are restricted or cannot be
 * bound. The relay test runs once for each RelayCase row, each time on a new ServerFixture. The
 * access tests build their own ChatServer on port 0 and drive it directly. QSignalSpy counts what
 * the server reports, and eTimerEventVX steps its retries by hand.
 */
#include "Cp1252.h"
#include "HeldPort.h"
#include "ServerFixture.h"

#include <QSignalSpy>

#include <ostream>

using namespace palaverix;
using palaverix::server::ChatServer;

// One row of the relay test. The sender first takes senderName as its name, then sends textLength
// characters publicly or to "#2". The delivered flag says whether an echo and the other user's
// copy are expected, rather than a refusal.
struct RelayCase {
    const char* behaviour;
    QByteArray senderName; // empty: keeps the "#n" name the server gave
    int textLength;
    bool isPrivate;
    bool delivered;
};

// Failures and CTest name the row rather than dumping its bytes.
void PrintTo(const RelayCase& c, std::ostream* os) {
    *os << c.behaviour;
}

// The parameterised suite: each row runs on its own fixture, and its behaviour string is the name
// that failures show.
class RelayLimit : public ServerFixture, public ::testing::WithParamInterface<RelayCase> {};

TEST_P(RelayLimit, TextIsRelayedWholeOrRefusedToItsSender) {
    const RelayCase& c = GetParam();
    TestPeer& sender = join();
    TestPeer& other = join();
    QByteArray name = "#1";
    if (!c.senderName.isEmpty()) {
        sender.send(buildFrame(MsgName, c.senderName));
        ASSERT_TRUE(sender.waitForCode(MsgName));
        ASSERT_TRUE(other.waitForCode(MsgRenamed));
        name = c.senderName;
    }
    // The text is all 'x', so only its length decides the case.
    const QByteArray text(c.textLength, 'x');
    sender.send(c.isPrivate ? buildFrame(MsgPrivate, "#2", text) : buildFrame(MsgPublic, text));

    // The sender's echo and the other user's copy both carry the sender's current name in field1.
    // That name's length also lowers the refusal's limit below.
    const Frame relayed{c.isPrivate ? MsgPrivate : MsgPublic, name, text};
    Frame f;
    // The sender's first frame decides the case: its echo when delivered, the refusal otherwise.
    // Clearing the list leaves it empty for the final check.
    ASSERT_TRUE(sender.waitForFrames(1));
    f = sender.frames.front();
    sender.frames.clear();
    if (c.delivered) {
        EXPECT_EQ(f, relayed);
        ASSERT_TRUE(other.waitForFrames(1));
        EXPECT_EQ(other.frames.front(), relayed);
        other.frames.clear();
    } else {
        // The limit is MaxFrameSize less 3 and the name's length. A 16-character name gives 14
        // less than "#1", which is why the fitting rows are 65517 and 65531.
        const int limit = int(MaxFrameSize) - 3 - int(name.size());
        EXPECT_EQ(f,
                  (Frame{MsgServerInfo,
                         "Text not delivered: " + QByteArray::number(limit) + " characters at most",
                         {}}));
    }
    expectNothingBeforeMarker(sender, other);
}

// For each name length and kind of text, there are rows on both sides of the limit. The lambda
// names each test after its behaviour string, so that string must be a valid test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, RelayLimit,
    ::testing::Values(
        RelayCase{"public_that_fits_with_a_long_name", QByteArray(16, 'n'), 65517, false, true},
        RelayCase{"public_one_over_with_a_long_name", QByteArray(16, 'n'), 65518, false, false},
        RelayCase{"longest_public_a_client_can_send", QByteArray(16, 'n'), 65533, false, false},
        RelayCase{"private_that_fits_with_a_long_name", QByteArray(16, 'n'), 65517, true, true},
        RelayCase{"private_one_over_with_a_long_name", QByteArray(16, 'n'), 65518, true, false},
        RelayCase{"public_that_fits_with_a_short_name", {}, 65531, false, true},
        RelayCase{"public_one_over_with_a_short_name", {}, 65532, false, false}),
    [](const auto& info) { return std::string(info.param.behaviour); });

namespace {

// A caller on a chosen loopback source address.
bool connectFrom(QTcpSocket& socket, const char* source, quint16 port) {
    if (!socket.bind(QHostAddress(QString::fromLatin1(source)), 0))
        return false;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    return socket.waitForConnected(5000);
}

} // namespace

TEST(ServerAccess, CallerOutsideTheAllowedNetworksTakesNoSlotAndIsReportedOnce) {
    ChatServer server{0};
    server.setAllowedNetworks({QHostAddress::parseSubnet(QStringLiteral("127.0.0.1/32"))});
    QSignalSpy refused(&server, &ChatServer::callerRefused);
    server.start();
    ASSERT_TRUE(server.isListening());

    // Two calls from the same outside address. Each is closed with no frame and no keep-alive, and
    // callerRefused fires once for both.
    for (int i = 0; i < 2; ++i) {
        TestPeer outsider;
        ASSERT_TRUE(connectFrom(outsider.socket, "127.0.0.2", server.listeningPort()));
        ASSERT_TRUE(outsider.waitForDisconnect());
        EXPECT_TRUE(outsider.frames.empty());
        EXPECT_EQ(outsider.keepAlives, 0);
    }
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(refused.front().front().toString(), QStringLiteral("127.0.0.2"));
    EXPECT_EQ(server.connectedCount(), 0);

    // The refused callers took no slot, so the first allowed caller is still named "#1".
    TestPeer insider;
    ASSERT_TRUE(connectFrom(insider.socket, "127.0.0.1", server.listeningPort()));
    Frame f;
    ASSERT_TRUE(insider.waitForCode(MsgName, &f));
    EXPECT_EQ(f.field1, "#1");
    EXPECT_EQ(server.connectedCount(), 1);
}

TEST(ServerAccess, ListensOnlyOnTheAddressesGiven) {
    ChatServer server{0};
    server.setListenAddresses({QHostAddress(QStringLiteral("127.0.0.2"))});
    server.start();
    ASSERT_TRUE(server.isListening());

    QTcpSocket elsewhere;
    elsewhere.connectToHost(QStringLiteral("127.0.0.1"), server.listeningPort());
    EXPECT_FALSE(elsewhere.waitForConnected(5000));

    TestPeer there;
    there.socket.connectToHost(QStringLiteral("127.0.0.2"), server.listeningPort());
    ASSERT_TRUE(there.socket.waitForConnected(5000));
    EXPECT_TRUE(there.waitForCode(MsgName));
}

TEST(ServerAccess, AnAddressThatCannotBeBoundLeavesTheOthersListeningAndIsRetriedAlone) {
    // The port is the test's on 127.0.0.1 (held, not listening) and taken by
    // another listener on 127.0.0.2.
    const HeldPort held("127.0.0.1");
    ASSERT_NE(held.port(), 0);
    HeldPort taken("127.0.0.2", held.port(), true);
    ASSERT_NE(taken.port(), 0);
    const QHostAddress one(QStringLiteral("127.0.0.1"));
    const QHostAddress two(QStringLiteral("127.0.0.2"));

    ChatServer server{held.port()};
    server.setListenAddresses({one, two});
    QSignalSpy listening(&server, &ChatServer::listening);
    QSignalSpy failed(&server, &ChatServer::listenFailed);
    server.start();
    ASSERT_TRUE(server.isListening());
    ASSERT_EQ(listening.size(), 1);
    EXPECT_EQ(listening[0].at(3).value<QList<QHostAddress>>(), QList<QHostAddress>{one});
    EXPECT_FALSE(listening[0].at(2).toBool());
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0].at(1).value<QHostAddress>(), two);
    TestPeer first;
    ASSERT_TRUE(first.connectTo(held.port()));
    ASSERT_TRUE(first.waitForCode(MsgName));

    server.eTimerEventVX(true);
    EXPECT_EQ(failed.size(), 1) << "a continuing failure is reported once";
    EXPECT_EQ(listening.size(), 1);
    taken.close();
    // The address is free now, yet a call with false must not retry it. Only the next call with
    // true binds it.
    server.eTimerEventVX(false);
    EXPECT_EQ(listening.size(), 1) << "tried again by the timer, not for arriving data";
    server.eTimerEventVX(true);
    ASSERT_EQ(listening.size(), 2);
    EXPECT_EQ(listening[1].at(3).value<QList<QHostAddress>>(), QList<QHostAddress>{two});
    EXPECT_TRUE(listening[1].at(2).toBool()) << "reported as recovered";
    EXPECT_EQ(listening[1].at(1).toUInt(), held.port());

    // Retrying one address left the users of the other alone.
    TestPeer second;
    // A second user joins on the recovered address and gets "#2". The first user, still connected,
    // is told of it.
    second.socket.connectToHost(two, held.port());
    ASSERT_TRUE(second.socket.waitForConnected(5000));
    Frame f;
    ASSERT_TRUE(second.waitForCode(MsgName, &f));
    EXPECT_EQ(f.field1, "#2");
    EXPECT_TRUE(first.waitForCode(MsgConnected));
    EXPECT_EQ(first.socket.state(), QAbstractSocket::ConnectedState);
}
