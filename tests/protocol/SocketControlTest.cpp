#include "SocketControl.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace palaverix;

namespace {

quint16 listenOnFreePort(SocketControl& listener) {
    listener.setListenAddresses({QHostAddress(QHostAddress::LocalHost)});
    listener.setLocalPort(0);
    EXPECT_TRUE(listener.Listen());
    return listener.listeningPort();
}

// A caller on a plain socket, so the test decides how it sends and ends.
int rawCaller(quint16 port, int sendBuffer = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sendBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Every signal of an instance, counted apart for those that arrive while
// the test is inside one of its operations.
struct SignalWatch {
    int inside = 0;
    int closed = 0;
    int others = 0;
    bool operating = false;

    explicit SignalWatch(SocketControl& s) {
        auto count = [this](int* total) {
            ++*total;
            if (operating)
                ++inside;
        };
        QObject::connect(&s, &SocketControl::closed, [this, count] { count(&closed); });
        QObject::connect(&s, &SocketControl::error, [this, count] { count(&others); });
        QObject::connect(&s, &SocketControl::dataArrival, [this, count] { count(&others); });
        QObject::connect(&s, &SocketControl::connected, [this, count] { count(&others); });
    }
    template <typename F> void during(F operation) {
        operating = true;
        operation();
        operating = false;
    }
};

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

TEST(SocketControl, AcceptTakesOnlyARequestBeingRaised) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    SocketControl s;
    EXPECT_FALSE(s.Accept(pair[0]));
    EXPECT_FALSE(s.isConnected());
    // The descriptor is still its owner's, open and untouched.
    EXPECT_EQ(::write(pair[0], "x", 1), 1);
    char c = 0;
    EXPECT_EQ(::read(pair[1], &c, 1), 1);
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST(SocketControl, OrderlyCloseResetsAPeerThatGoesOnSendingOnceItDroppedTheAllowance) {
    SocketControl listener;
    SocketControl accepted;
    const quint16 port = listenOnFreePort(listener);
    QObject::connect(&listener, &SocketControl::connectionRequest, &accepted,
                     [&](qintptr id) { EXPECT_TRUE(accepted.Accept(id)); });
    const int peer = rawCaller(port, 4096);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return accepted.isConnected(); }, 5000));

    accepted.SendData("bye");
    accepted.Close();
    // The peer sends as fast as the connection takes it. What it gets in
    // before the reset is the dropped allowance plus what the two kernels
    // buffer; reading on for the whole linger time would take far more.
    constexpr qint64 kFarMore = 8 * 1024 * 1024;
    const QByteArray chunk(64 * 1024, 'x');
    qint64 sent = 0;
    int failure = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (;;) {
                const ssize_t n =
                    ::send(peer, chunk.data(), size_t(chunk.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n > 0) {
                    sent += n;
                    if (sent >= kFarMore)
                        return true;
                    continue;
                }
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    return false;
                failure = errno;
                return true;
            }
        },
        30000));
    EXPECT_TRUE(failure == ECONNRESET || failure == EPIPE) << std::strerror(failure);
    EXPECT_LT(sent, 2 * 1024 * 1024) << "bytes the closing side took before the reset";
    ::close(peer);
}

namespace {

struct InsideCase {
    const char* behaviour;
    bool viaClose; // else flushAll()
};

void PrintTo(const InsideCase& c, std::ostream* os) {
    *os << c.behaviour;
}

class SignalsInsideOperations : public ::testing::TestWithParam<InsideCase> {};

} // namespace

// A write that fails inside the operation (the peer reset the connection)
// closes the socket there; the instance still raises nothing from inside.
TEST_P(SignalsInsideOperations, NeverArriveWhenAWriteFailsThere) {
    SocketControl listener;
    SocketControl accepted;
    int descriptor = -1;
    const quint16 port = listenOnFreePort(listener);
    QObject::connect(&listener, &SocketControl::connectionRequest, &accepted, [&](qintptr id) {
        // The request id is the connection's descriptor.
        descriptor = int(id);
        EXPECT_TRUE(accepted.Accept(id));
    });
    const int peer = rawCaller(port);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return accepted.isConnected(); }, 5000));
    SignalWatch watch(accepted);

    // The peer resets; no pass of the event loop lets the instance see it
    // before the test writes.
    linger hard{1, 0};
    ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(peer);
    pollfd reset{descriptor, POLLIN, 0};
    ASSERT_EQ(::poll(&reset, 1, 5000), 1);
    ASSERT_TRUE(reset.revents & (POLLERR | POLLHUP));

    accepted.SendData("lost");
    if (GetParam().viaClose) {
        watch.during([&] { accepted.Close(); });
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(watch.closed + watch.others, 0) << "a signal from the closed connection";
    } else {
        watch.during([] { SocketControl::flushAll(); });
        EXPECT_FALSE(accepted.isConnected());
        ASSERT_TRUE(QTest::qWaitFor([&] { return watch.closed == 1; }, 5000));
    }
    EXPECT_EQ(watch.inside, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, SignalsInsideOperations,
                         ::testing::Values(InsideCase{"close", true},
                                           InsideCase{"flush_all", false}),
                         [](const auto& info) { return std::string(info.param.behaviour); });
