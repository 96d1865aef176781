#include "SocketControl.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

using namespace palaverix;

namespace {

quint16 listenOnFreePort(SocketControl& listener) {
    listener.setLocalPort(0);
    EXPECT_TRUE(listener.Listen());
    return listener.listeningPort();
}

// A caller connected over loopback to the instance that accepted it.
struct ConnectedPair : ::testing::Test {
    SocketControl listener;
    SocketControl accepted;
    SocketControl caller;

    void connectPair() {
        const quint16 port = listenOnFreePort(listener);
        QObject::connect(&listener, &SocketControl::connectionRequest, &accepted,
                         [this](qintptr id) { EXPECT_TRUE(accepted.Accept(id)); });
        QSignalSpy connected(&caller, &SocketControl::connected);
        caller.setRemoteHost(QStringLiteral("127.0.0.1"));
        caller.setRemotePort(port);
        caller.Connect();
        ASSERT_TRUE(connected.wait(5000));
        ASSERT_TRUE(QTest::qWaitFor([this] { return accepted.isConnected(); }, 5000));
    }
};

} // namespace

TEST_F(ConnectedPair, AcceptConnectExchangeAndClose) {
    ASSERT_NO_FATAL_FAILURE(connectPair());

    QSignalSpy arrived(&accepted, &SocketControl::dataArrival);
    caller.SendData("one");
    caller.SendData("two");
    QByteArray got;
    while (got.size() < 6 && arrived.wait(5000))
        got += accepted.GetData();
    EXPECT_EQ(got, "onetwo");
    EXPECT_EQ(accepted.GetData(), QByteArray());

    // Output queued just before Close still reaches the peer.
    QSignalSpy peerClosed(&accepted, &SocketControl::closed);
    caller.SendData("last");
    caller.Close();
    ASSERT_TRUE(peerClosed.wait(5000));
    EXPECT_EQ(accepted.GetData(), "last");
    EXPECT_FALSE(caller.isConnected());
}

TEST(SocketControl, RequestNotAcceptedIsClosed) {
    SocketControl listener;
    const quint16 port = listenOnFreePort(listener);
    QSignalSpy requests(&listener, &SocketControl::connectionRequest);

    QTcpSocket caller;
    QSignalSpy gone(&caller, &QTcpSocket::disconnected);
    caller.connectToHost(QStringLiteral("127.0.0.1"), port);
    ASSERT_TRUE(caller.waitForConnected(5000));
    ASSERT_TRUE(gone.wait(5000));
    EXPECT_EQ(requests.size(), 1);
}

TEST(SocketControl, FailuresAreReportedNotThrown) {
    SocketControl first;
    const quint16 port = listenOnFreePort(first);
    SocketControl second;
    second.setLocalPort(port);
    EXPECT_FALSE(second.Listen());
    EXPECT_FALSE(second.lastErrorString().isEmpty());

    // Connecting to a port nobody listens on raises error().
    first.Close();
    SocketControl caller;
    QSignalSpy errors(&caller, &SocketControl::error);
    caller.setRemoteHost(QStringLiteral("127.0.0.1"));
    caller.setRemotePort(port);
    caller.Connect();
    ASSERT_TRUE(errors.wait(5000));
    EXPECT_FALSE(caller.isConnected());
    // Sending and reading on an instance without a connection do nothing.
    caller.SendData("x");
    EXPECT_EQ(caller.GetData(), QByteArray());
}

TEST_F(ConnectedPair, OutputBeyondWhatTheKernelTakesArrivesWholeAndInOrder) {
    accepted.setReadBufferSize(1024 * 1024);
    ASSERT_NO_FATAL_FAILURE(connectPair());

    // Far more than loopback buffers hold while nobody reads: part of it must
    // wait in the socket layer behind what the kernel took.
    constexpr int kChunks = 512;
    constexpr int kChunk = 48 * 1024;
    QByteArray expected;
    for (int i = 0; i < kChunks; ++i) {
        const QByteArray chunk(kChunk, char('a' + i % 26));
        caller.SendData(chunk);
        expected += chunk;
        if (i % 8 == 7)
            SocketControl::flushAll();
    }
    SocketControl::flushAll();
    EXPECT_GT(caller.pendingOutput(), 0);

    QByteArray got;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            got += accepted.GetData();
            return got.size() >= expected.size();
        },
        60000));
    EXPECT_TRUE(got == expected);
    ASSERT_TRUE(QTest::qWaitFor([&] { return caller.pendingOutput() == 0; }, 5000));
}
