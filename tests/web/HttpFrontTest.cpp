#include "HttpFront.h"
#include "BrowserSocket.h"
#include "Listener.h"
#include "TextFrame.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace palaverix::web;
using palaverix::Listener;

namespace {

// The front on a free loopback port, answering to localhost and its address.
class LiveFront : public ::testing::Test {
protected:
    void SetUp() override {
        FrontPolicy policy;
        policy.names = {QStringLiteral("localhost")};
        front.setPolicy(policy);
        front.setListenAddresses({QHostAddress::LocalHost});
        HttpFront::Limits limits;
        limits.headTimeout = std::chrono::milliseconds(300);
        limits.connectionsPerAddress = 3;
        front.setLimits(limits);
        ASSERT_TRUE(front.listen(0, nullptr));
    }

    QByteArray host() const { return "localhost:" + QByteArray::number(front.port()); }

    std::unique_ptr<QTcpSocket> call() {
        auto s = std::make_unique<QTcpSocket>();
        s->connectToHost(QHostAddress::LocalHost, front.port());
        EXPECT_TRUE(s->waitForConnected(5000));
        return s;
    }

    // Everything the front sends until it closes the connection.
    static QByteArray answerTo(QTcpSocket& s, const QByteArray& bytes) {
        s.write(bytes);
        QByteArray got;
        (void)QTest::qWaitFor(
            [&] {
                got += s.readAll();
                return s.state() == QAbstractSocket::UnconnectedState;
            },
            5000);
        return got + s.readAll();
    }

    HttpFront front;
};

} // namespace

TEST_F(LiveFront, PageComesWithItsSecurityHeadersAndCloses) {
    auto s = call();
    const QByteArray got = answerTo(*s, "GET / HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
    EXPECT_TRUE(got.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(got.contains("Content-Type: text/html; charset=utf-8\r\n"));
    EXPECT_TRUE(got.contains("Content-Security-Policy: default-src 'none'; script-src 'self'; "
                             "style-src 'self'; img-src 'self'; connect-src 'self' ws://" +
                             host() + "; base-uri 'none';"));
    EXPECT_TRUE(got.contains("frame-ancestors 'none'\r\n"));
    EXPECT_TRUE(got.contains("X-Content-Type-Options: nosniff\r\n"));
    EXPECT_TRUE(got.contains("Referrer-Policy: no-referrer\r\n"));
    EXPECT_TRUE(got.contains("<script type=\"module\" src=\"/app.js\"></script>"));
}

TEST_F(LiveFront, HeadGetsTheHeadersWithoutTheFile) {
    auto s = call();
    const QByteArray got = answerTo(*s, "HEAD /app.js HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
    ASSERT_TRUE(got.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(got.contains("Content-Type: text/javascript; charset=utf-8\r\n"));
    EXPECT_TRUE(got.endsWith("\r\n\r\n"));
    EXPECT_FALSE(got.contains("Content-Length: 0\r\n"));
}

TEST_F(LiveFront, RefusalsCarryTheRightStatus) {
    const struct {
        const char* behaviour;
        QByteArray request;
        QByteArray status;
    } cases[] = {
        {"head_over_8_KiB",
         "GET / HTTP/1.1\r\nHost: " + host() + "\r\nX: " + QByteArray(MaxHeadBytes, 'x') +
             "\r\n\r\n",
         "HTTP/1.1 431 "},
        {"endless_first_line", QByteArray(3 * MaxHeadBytes, 'x'), "HTTP/1.1 431 "},
        {"body", "GET / HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: 4\r\n\r\nabcd",
         "HTTP/1.1 413 "},
        {"post", "POST / HTTP/1.1\r\nHost: " + host() + "\r\n\r\n", "HTTP/1.1 405 "},
        {"foreign_host", "GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n", "HTTP/1.1 421 "},
        {"malformed", "GET / HTTP/1.1\r\nHost " + host() + "\r\n\r\n", "HTTP/1.1 400 "},
        {"foreign_origin_socket",
         "GET /ws HTTP/1.1\r\nHost: " + host() +
             "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: http://evil.example\r\n\r\n",
         "HTTP/1.1 403 "},
    };
    for (const auto& c : cases) {
        auto s = call();
        EXPECT_TRUE(answerTo(*s, c.request).startsWith(c.status)) << c.behaviour;
    }
}

TEST_F(LiveFront, SlowHeadTimesOut) {
    auto s = call();
    const QByteArray got = answerTo(*s, "GET / HTTP/1.1\r\nHost: ");
    EXPECT_TRUE(got.startsWith("HTTP/1.1 408 ")) << got.constData();
}

TEST_F(LiveFront, OneAddressHoldsAtMostItsShareOfConnections) {
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 3; ++i)
        idle.push_back(call());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return front.openConnections(QHostAddress::LocalHost) == 3; }, 5000));
    auto extra = call();
    EXPECT_TRUE(answerTo(*extra, {}).startsWith("HTTP/1.1 429 "));
    // Closed ones free their places.
    idle.clear();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return front.openConnections(QHostAddress::LocalHost) == 0; }, 5000));
    auto again = call();
    EXPECT_TRUE(answerTo(*again, "GET / HTTP/1.1\r\nHost: " + host() + "\r\n\r\n")
                    .startsWith("HTTP/1.1 200 "));
}

TEST_F(LiveFront, OutOfDescriptorsCallersWaitAndAreServedAfterwards) {
#ifdef PALAVERIX_SANITIZED
    // The undefined-behaviour checker opens a pipe to probe memory when it
    // checks an object's type; without a free descriptor it reports a sound
    // call as a bad type.
    GTEST_SKIP() << "needs a build without the sanitizers";
#endif
    // Connected by the kernel, not yet taken by the front.
    auto s = call();
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit tight = before;
    tight.rlim_cur = std::min<rlim_t>(before.rlim_cur, 4096);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<int> held;
    for (int fd; (fd = ::dup(0)) >= 0;)
        held.push_back(fd);
    // Accepting fails now; the front must not give up for good.
    QTest::qWait(3 * Listener::AcceptPauseMs);
    for (const int fd : held)
        ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);

    const QByteArray got = answerTo(*s, "GET / HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
    EXPECT_TRUE(got.startsWith("HTTP/1.1 200 OK\r\n")) << got.left(200).constData();
}

TEST_F(LiveFront, CallerOutsideAllowedNetworksIsClosedWithoutAWord) {
    FrontPolicy policy = front.policy();
    policy.allowed = {palaverix::parseNetwork(u"--allow", u"192.168.0.0/16").value};
    front.setPolicy(policy);
    QSignalSpy refused(&front, &HttpFront::callerRefused);
    auto s = call();
    EXPECT_TRUE(answerTo(*s, "GET / HTTP/1.1\r\nHost: " + host() + "\r\n\r\n").isEmpty());
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(refused[0][0].value<QHostAddress>(), QHostAddress::LocalHost);
}

TEST_F(LiveFront, OwnOriginSocketIsHandedOverWithItsBounds) {
    qRegisterMetaType<BrowserSocket*>();
    QSignalSpy opened(&front, &HttpFront::webSocketOpened);
    QWebSocket client(QStringLiteral("http://") + QString::fromLatin1(host()));
    client.open(QUrl(QStringLiteral("ws://%1/ws").arg(QString::fromLatin1(host()))));
    ASSERT_TRUE(opened.wait(5000));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return client.state() == QAbstractSocket::ConnectedState; }, 5000));
    std::unique_ptr<BrowserSocket> server(opened[0][0].value<BrowserSocket*>());
    EXPECT_EQ(opened[0][1].value<QHostAddress>(), QHostAddress::LocalHost);
    // Input is taken in bounded chunks from here on.
    EXPECT_EQ(server->connection()->readBufferSize(), BrowserSocket::ReadChunk);
    // The socket counts for its address while it is open, and no longer.
    EXPECT_EQ(front.openConnections(QHostAddress::LocalHost), 1);
    server.reset();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return front.openConnections(QHostAddress::LocalHost) == 0; }, 5000));
}

// Frames written straight to the connection arrive whole in a real
// WebSocket at every boundary of the length's encoding, in order, also
// when more is sent at once than the kernel takes and the rest waits in
// the socket layer.
TEST_F(LiveFront, FramesWrittenDirectlyArriveWholeAndInOrder) {
    qRegisterMetaType<BrowserSocket*>();
    QSignalSpy opened(&front, &HttpFront::webSocketOpened);
    QWebSocket client(QStringLiteral("http://") + QString::fromLatin1(host()));
    QStringList received;
    QObject::connect(&client, &QWebSocket::textMessageReceived,
                     [&](const QString& m) { received.append(m); });
    client.open(QUrl(QStringLiteral("ws://%1/ws").arg(QString::fromLatin1(host()))));
    ASSERT_TRUE(opened.wait(5000));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return client.state() == QAbstractSocket::ConnectedState; }, 5000));
    std::unique_ptr<BrowserSocket> server(opened[0][0].value<BrowserSocket*>());
    QTcpSocket* connection = server->plainConnection();
    ASSERT_EQ(connection->bytesToWrite(), 0);
    ASSERT_NE(connection, nullptr);
    // A small send buffer: the largest text cannot go out in one call.
    connection->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 64 * 1024);

    QStringList sent;
    for (const qsizetype length : {0, 125, 126, 65535, 65536, 3 * 1024 * 1024}) {
        // "ä" is two bytes: each text is length bytes of UTF-8.
        QString text(length / 2, u'ä');
        if (length % 2)
            text += u'x';
        sent.append(text);
        sendTextFrame(*connection, text.toUtf8());
    }
    server->sendText("after");
    sent.append(QStringLiteral("after"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() >= sent.size(); }, 20000))
        << received.size();
    EXPECT_EQ(received, sent);
}

// The pong to a browser's ping is output like any other: a browser that
// reads nothing and asks for one more pong than its queue holds is closed.
TEST_F(LiveFront, PongsCountAgainstTheBrowsersOutputCap) {
    qRegisterMetaType<BrowserSocket*>();
    QSignalSpy opened(&front, &HttpFront::webSocketOpened);
    auto raw = call();
    // Small fixed buffers on both ends, so what the kernel holds stays put.
    raw->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 8 * 1024);
    raw->setReadBufferSize(1);
    raw->write("GET /ws HTTP/1.1\r\nHost: " + host() +
               "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: http://" +
               host() + "\r\n\r\n");
    ASSERT_TRUE(opened.wait(5000));
    QPointer<BrowserSocket> server(opened[0][0].value<BrowserSocket*>());
    server->connection()->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 8 * 1024);

    const QByteArray text(32 * 1024, 'x');
    while (server->bytesToWrite() < 512 * 1024)
        server->sendText(text);
    // Until the kernel takes no more.
    qint64 queued = -1;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QTest::qWait(100);
            return std::exchange(queued, server->bytesToWrite()) == queued;
        },
        10000));
    // 60 bytes short of the cap (a head of 10 bytes for this length).
    server->sendText(QByteArray(BrowserSocket::MaxQueued - queued - 10 - 60, 'y'));
    ASSERT_TRUE(server->isOpen());
    ASSERT_EQ(server->bytesToWrite(), BrowserSocket::MaxQueued - 60);

    // One ping of 125 bytes: its pong does not fit.
    QByteArray ping("\x89\xFD", 2);
    ping += QByteArray(4, '\0') + QByteArray(125, 'p');
    raw->write(ping);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server || !server->isOpen(); }, 5000));
    delete server.data();
}
