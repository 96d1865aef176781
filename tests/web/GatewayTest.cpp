#include "ChatServer.h"
#include "Cp1252.h"
#include "Frame.h"
#include "HttpFront.h"
#include "LogTemplate.h"
#include "ScriptedServer.h"
#include "TestPeer.h"
#include "WebGateway.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace palaverix;
using namespace palaverix::web;
using palaverix::client::ContinuationPrefix;
using palaverix::server::ChatServer;

namespace {

// A page as the gateway sees it: a WebSocket that sends JSON and collects
// the operations it gets.
struct Page {
    explicit Page(quint16 port)
        : origin(QStringLiteral("http://localhost:%1").arg(port)), socket(origin) {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& m) {
            for (const QJsonValue v : QJsonDocument::fromJson(m.toUtf8()).array()) {
                ops.push_back(v.toObject());
                if (ops.back()[QStringLiteral("t")] == QStringLiteral("hello"))
                    welcome = ops.back();
            }
        });
        socket.open(QUrl(QStringLiteral("ws://localhost:%1/ws").arg(port)));
    }

    bool waitOpen() {
        return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; },
                               10000);
    }
    void send(const QJsonObject& message) {
        socket.sendTextMessage(
            QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    }
    // Waits for an operation matching pred; returns it and drops it and
    // everything before it.
    QJsonObject waitFor(const std::function<bool(const QJsonObject&)>& pred) {
        QJsonObject found;
        (void)QTest::qWaitFor(
            [&] {
                for (auto it = ops.begin(); it != ops.end(); ++it) {
                    if (pred(*it)) {
                        found = *it;
                        ops.erase(ops.begin(), it + 1);
                        return true;
                    }
                }
                return false;
            },
            10000);
        return found;
    }
    QJsonObject waitForType(const QString& type) {
        return waitFor([&](const QJsonObject& o) { return o[QStringLiteral("t")] == type; });
    }
    bool waitForLogLine(const QString& line) {
        return !waitFor([&](const QJsonObject& o) {
                    return o[QStringLiteral("t")] == QStringLiteral("log") &&
                           o[QStringLiteral("add")].toArray().contains(line);
                }).isEmpty();
    }
    bool waitForStatus(bool connected) {
        return !waitFor([&](const QJsonObject& o) {
                    return o[QStringLiteral("t")] == QStringLiteral("status") &&
                           o[QStringLiteral("connected")].toBool() == connected;
                }).isEmpty();
    }
    bool waitClosed() {
        return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; },
                               10000);
    }

    QString token() const { return welcome[QStringLiteral("token")].toString(); }

    QString origin;
    QWebSocket socket;
    std::vector<QJsonObject> ops;
    QJsonObject welcome;
};

QJsonObject hello(const QString& lang, const QString& token = {}, const QString& name = {}) {
    return {{QStringLiteral("t"), QStringLiteral("hello")},
            {QStringLiteral("lang"), lang},
            {QStringLiteral("token"), token},
            {QStringLiteral("name"), name}};
}

QJsonObject sendText(int id, const QString& text, int to = 0) {
    return {{QStringLiteral("t"), QStringLiteral("send")},
            {QStringLiteral("id"), id},
            {QStringLiteral("text"), text},
            {QStringLiteral("to"), to}};
}

// The chat server, the front and the gateway in one process over loopback.
class Gateway : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<ChatServer>(0);
        server->start();
        ASSERT_TRUE(server->isListening());
        FrontPolicy policy;
        policy.names = {QStringLiteral("localhost")};
        front.setPolicy(policy);
        front.setListenAddresses({QHostAddress::LocalHost});
        ASSERT_TRUE(front.listen(0, nullptr));
        timing.tick = std::chrono::milliseconds(100);
        QObject::connect(&front, &HttpFront::webSocketOpened,
                         [this](QWebSocket* socket, const QHostAddress& browser) {
                             gateway->adopt(socket,
                                            browserOverride.isNull() ? browser : browserOverride);
                         });
    }
    void TearDown() override { gateway.reset(); }

    // A page that said hello and got its whole state.
    std::unique_ptr<Page> open(const QJsonObject& helloMessage) {
        if (!gateway) {
            gateway = std::make_unique<WebGateway>(
                Upstream{QStringLiteral("127.0.0.1"),
                         upstreamPort ? upstreamPort : server->listeningPort()});
            gateway->setTiming(timing);
        }
        auto page = std::make_unique<Page>(front.port());
        EXPECT_TRUE(page->waitOpen());
        page->send(helloMessage);
        EXPECT_FALSE(page->waitForType(QStringLiteral("hello")).isEmpty());
        return page;
    }
    std::unique_ptr<Page> openConnected(const QString& lang = QStringLiteral("de-DE")) {
        auto page = open(hello(lang));
        EXPECT_TRUE(page->waitForStatus(true));
        return page;
    }

    // A desktop-like peer that joined after the page and got its greeting.
    std::unique_ptr<TestPeer> joinPeer(Page& page, const QString& peerName) {
        auto peer = std::make_unique<TestPeer>();
        EXPECT_TRUE(peer->connectTo(server->listeningPort()));
        EXPECT_TRUE(peer->waitForCode(MsgUserList));
        peer->send(buildFrame(MsgName, toWire(peerName)));
        EXPECT_TRUE(peer->waitForCode(MsgName));
        EXPECT_FALSE(page.waitFor([&](const QJsonObject& o) {
                             return o[QStringLiteral("op")] == QStringLiteral("set") &&
                                    o[QStringLiteral("item")] == peerName;
                         })
                         .isEmpty());
        return peer;
    }

    // A hand-made browser that said hello and then reads nothing: Qt's own
    // socket would answer pings and read what it is sent.
    std::unique_ptr<QTcpSocket> rawPage() {
        auto raw = std::make_unique<QTcpSocket>();
        raw->connectToHost(QHostAddress::LocalHost, front.port());
        EXPECT_TRUE(raw->waitForConnected(5000));
        const QByteArray host = "localhost:" + QByteArray::number(front.port());
        raw->write("GET /ws HTTP/1.1\r\nHost: " + host +
                   "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                   "Origin: http://" +
                   host + "\r\n\r\n");
        // The answer's head line by line, and nothing after it.
        QByteArray got;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                while (raw->canReadLine() && !got.endsWith("\r\n\r\n"))
                    got += raw->readLine();
                return got.endsWith("\r\n\r\n");
            },
            10000));
        EXPECT_TRUE(got.startsWith("HTTP/1.1 101"));
        const QByteArray helloText = R"({"t":"hello","lang":"de"})";
        // A masked text frame (mask 0), as a browser sends it.
        raw->write(QByteArray("\x81") + char(0x80 | helloText.size()) + QByteArray(4, '\0') +
                   helloText);
        raw->setReadBufferSize(1);
        return raw;
    }

    std::unique_ptr<ChatServer> server;
    HttpFront front;
    WebSession::Timing timing;
    std::unique_ptr<WebGateway> gateway;
    QHostAddress browserOverride;
    quint16 upstreamPort = 0;
};

// Proves that the peer got nothing before a marker it asks the server for.
void expectNothingMore(TestPeer& peer) {
    peer.send(buildFrame(MsgUserList, {}));
    ASSERT_TRUE(peer.waitForFrames(1));
    EXPECT_EQ(peer.frames.front().code, MsgUserList) << int(peer.frames.front().code);
    peer.frames.clear();
}

} // namespace

TEST_F(Gateway, PageGetsItsEditionsTextsAndTheWholeState) {
    auto de = open(hello(QStringLiteral("de-AT")));
    EXPECT_EQ(de->welcome[QStringLiteral("lang")].toString(), QStringLiteral("de"));
    EXPECT_EQ(de->welcome[QStringLiteral("texts")][QStringLiteral("send")].toString(),
              QStringLiteral("Senden"));
    EXPECT_EQ(de->token().size(), 2 * WebGateway::TokenBytes);
    EXPECT_FALSE(de->welcome[QStringLiteral("resumed")].toBool());
    EXPECT_EQ(de->waitForType(QStringLiteral("caption"))[QStringLiteral("text")].toString(),
              QStringLiteral("Palaverix (getrennt)"));
    EXPECT_EQ(de->waitForType(QStringLiteral("limit"))[QStringLiteral("chars")].toInt(), 65517);
    EXPECT_EQ(de->waitForType(QStringLiteral("list"))[QStringLiteral("op")].toString(),
              QStringLiteral("clear"));
    ASSERT_TRUE(de->waitForLogLine(QStringLiteral("Verbindung wurde aufgebaut.")));
    EXPECT_EQ(de->waitForType(QStringLiteral("caption"))[QStringLiteral("text")].toString(),
              QStringLiteral("Palaverix (#1, verbunden)"));
    EXPECT_FALSE(de->waitFor([](const QJsonObject& o) {
                       return o[QStringLiteral("item")] == QStringLiteral("<Alle>");
                   }).isEmpty());

    auto en = open(hello(QStringLiteral("en-GB")));
    EXPECT_EQ(en->welcome[QStringLiteral("lang")].toString(), QStringLiteral("en"));
    EXPECT_EQ(en->welcome[QStringLiteral("texts")][QStringLiteral("send")].toString(),
              QStringLiteral("Send"));
    EXPECT_NE(en->token(), de->token());
    ASSERT_TRUE(en->waitForLogLine(QStringLiteral("Connected")));
}

TEST_F(Gateway, TextsGoBothWaysPublicAndPrivate) {
    auto page = openConnected();
    auto peer = joinPeer(*page, QStringLiteral("Otto"));

    page->send(sendText(1, QStringLiteral("grüß dich € äöü")));
    const QJsonObject sent = page->waitForType(QStringLiteral("sent"));
    EXPECT_EQ(sent[QStringLiteral("id")].toInt(), 1);
    EXPECT_TRUE(sent[QStringLiteral("ok")].toBool());
    Frame frame;
    ASSERT_TRUE(peer->waitForCode(MsgPublic, &frame));
    EXPECT_EQ(frame.field2, toWire(QStringLiteral("grüß dich € äöü")));
    ASSERT_TRUE(page->waitForLogLine(QStringLiteral(" #1:  grüß dich € äöü")));

    // Item 1 of the list is the peer: a private text to it.
    page->send(sendText(2, QStringLiteral("psst"), 1));
    ASSERT_TRUE(peer->waitForCode(MsgPrivate, &frame));
    EXPECT_EQ(frame.field2, "psst");

    peer->send(buildFrame(MsgPrivate, "#1", toWire(QStringLiteral("für dich"))));
    ASSERT_TRUE(page->waitForLogLine(QStringLiteral("(Otto:) für dich")));
}

TEST_F(Gateway, TextOutsideTheCodePageIsRefusedVisiblyAndNeverSent) {
    auto page = openConnected();
    auto peer = joinPeer(*page, QStringLiteral("Otto"));

    page->send(sendText(7, QStringLiteral("hi \U0001F600")));
    ASSERT_TRUE(page->waitForLogLine(QStringLiteral(
        "Text nicht gesendet: das Zeichen „\U0001F600“ lässt sich nicht übertragen.")));
    const QJsonObject sent = page->waitForType(QStringLiteral("sent"));
    EXPECT_FALSE(sent[QStringLiteral("ok")].toBool());
    expectNothingMore(*peer);

    page->send({{QStringLiteral("t"), QStringLiteral("name")},
                {QStringLiteral("name"), QStringLiteral("中文")}});
    const QJsonObject named = page->waitForType(QStringLiteral("named"));
    EXPECT_FALSE(named[QStringLiteral("ok")].toBool());
    EXPECT_EQ(named[QStringLiteral("name")].toString(), QString());
    expectNothingMore(*peer);
}

TEST_F(Gateway, NamesAndTextsCannotSpellThePagesOwnLines) {
    auto page = openConnected(QStringLiteral("en-US"));
    auto peer = joinPeer(*page, QStringLiteral("a|Disconnected|"));
    const QJsonObject renamed = page->waitFor(
        [](const QJsonObject& o) { return o[QStringLiteral("t")] == QStringLiteral("log"); });
    ASSERT_EQ(renamed[QStringLiteral("add")].toArray().size(), 1);
    EXPECT_TRUE(renamed[QStringLiteral("add")][0].toString().endsWith(
        QStringLiteral(" renamed to a|Disconnected|")));

    peer->send(buildFrame(MsgPublic, "x|Verbindung wurde getrennt.|"));
    const QJsonObject text = page->waitFor(
        [](const QJsonObject& o) { return o[QStringLiteral("t")] == QStringLiteral("log"); });
    const QString more = ContinuationPrefix.toString();
    EXPECT_EQ(text[QStringLiteral("add")].toArray(),
              QJsonArray({QStringLiteral(" a|Disconnected|:  x"),
                          more + QStringLiteral("Verbindung wurde getrennt."), more}));
}

TEST_F(Gateway, RenameIsAnnouncedAndShown) {
    auto page = openConnected();
    auto peer = joinPeer(*page, QStringLiteral("Otto"));
    page->send({{QStringLiteral("t"), QStringLiteral("name")},
                {QStringLiteral("name"), QStringLiteral("Juergen")}});
    const QJsonObject named = page->waitForType(QStringLiteral("named"));
    EXPECT_TRUE(named[QStringLiteral("ok")].toBool());
    EXPECT_EQ(named[QStringLiteral("name")].toString(), QStringLiteral("Juergen"));
    Frame frame;
    ASSERT_TRUE(peer->waitForCode(MsgRenamed, &frame));
    EXPECT_EQ(frame.field2, "Juergen");
    const QJsonObject caption = page->waitFor([](const QJsonObject& o) {
        return o[QStringLiteral("t")] == QStringLiteral("caption") &&
               o[QStringLiteral("text")] == QStringLiteral("Palaverix (Juergen, verbunden)");
    });
    EXPECT_FALSE(caption.isEmpty());
}

TEST_F(Gateway, HiddenPageIsToldOfTextsAndJoins) {
    auto page = openConnected();
    auto peer = joinPeer(*page, QStringLiteral("Otto"));
    page->send(
        {{QStringLiteral("t"), QStringLiteral("visible")}, {QStringLiteral("visible"), false}});
    peer->send(buildFrame(MsgPrivate, "#1", "geheim|zweite Zeile"));
    const QJsonObject notice = page->waitForType(QStringLiteral("notice"));
    EXPECT_EQ(notice[QStringLiteral("kind")].toString(), QStringLiteral("private"));
    EXPECT_EQ(notice[QStringLiteral("title")].toString(), QStringLiteral("Otto (persönlich)"));
    EXPECT_EQ(notice[QStringLiteral("body")].toString(), QStringLiteral("geheim"));

    page->send(
        {{QStringLiteral("t"), QStringLiteral("visible")}, {QStringLiteral("visible"), true}});
    peer->send(buildFrame(MsgPublic, "offen"));
    ASSERT_TRUE(page->waitForLogLine(QStringLiteral(" Otto:  offen")));
    for (const QJsonObject& op : page->ops)
        EXPECT_NE(op[QStringLiteral("t")], QStringLiteral("notice"));
}

TEST_F(Gateway, ReloadResumesWithoutLeaveOrJoinAndReplaysTheLog) {
    auto page = openConnected();
    page->send({{QStringLiteral("t"), QStringLiteral("name")},
                {QStringLiteral("name"), QStringLiteral("Anna")}});
    ASSERT_FALSE(page->waitForType(QStringLiteral("named")).isEmpty());
    auto peer = joinPeer(*page, QStringLiteral("Otto"));
    const QString token = page->token();
    page->socket.close();
    ASSERT_TRUE(page->waitClosed());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !gateway->session(token.toLatin1())->isAttached(); }, 10000));
    // Said while the page was away.
    peer->send(buildFrame(MsgPublic, toWire(QStringLiteral("während du weg warst"))));
    ASSERT_TRUE(peer->waitForCode(MsgPublic));

    auto again = open(hello(QStringLiteral("de-DE"), token));
    EXPECT_TRUE(again->welcome[QStringLiteral("resumed")].toBool());
    EXPECT_EQ(again->token(), token);
    EXPECT_EQ(again->welcome[QStringLiteral("name")].toString(), QStringLiteral("Anna"));
    EXPECT_EQ(again->waitForType(QStringLiteral("caption"))[QStringLiteral("text")].toString(),
              QStringLiteral("Palaverix (Anna, verbunden)"));
    const QJsonObject log = again->waitFor([](const QJsonObject& o) {
        return o[QStringLiteral("t")] == QStringLiteral("log") &&
               o[QStringLiteral("reset")].toBool();
    });
    const QJsonArray lines = log[QStringLiteral("add")].toArray();
    EXPECT_TRUE(lines.contains(QStringLiteral("Verbindung zu Otto wurde aufgebaut.")) ||
                lines.contains(QStringLiteral("Verbindung zu #2 wurde aufgebaut.")));
    EXPECT_TRUE(lines.contains(QStringLiteral(" Otto:  während du weg warst")));
    EXPECT_EQ(gateway->sessionCount(), 1);
    // The others saw nobody leave or join.
    expectNothingMore(*peer);
}

TEST_F(Gateway, TokenFromAnotherAddressStartsANewSession) {
    auto page = openConnected();
    const QString token = page->token();
    page->socket.close();
    ASSERT_TRUE(page->waitClosed());
    browserOverride = QHostAddress(QStringLiteral("10.0.0.7"));
    auto other = open(hello(QStringLiteral("de-DE"), token));
    EXPECT_FALSE(other->welcome[QStringLiteral("resumed")].toBool());
    EXPECT_NE(other->token(), token);
    EXPECT_EQ(gateway->sessionCount(), 2);
}

TEST_F(Gateway, UserLeavesWhenNoBrowserComesBackInTime) {
    timing.resumeWindow = std::chrono::milliseconds(300);
    auto page = openConnected();
    auto peer = joinPeer(*page, QStringLiteral("Otto"));
    page->socket.close();
    Frame frame;
    ASSERT_TRUE(peer->waitForCode(MsgDisconnected, &frame));
    EXPECT_EQ(frame.field1, "#1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return gateway->sessionCount() == 0; }, 10000));
}

TEST_F(Gateway, BrowserThatAnswersNoPingIsLetGo) {
    timing.pingInterval = std::chrono::milliseconds(100);
    openConnected(); // makes the gateway
    // A page whose machine went to sleep: its connection stays open and
    // nothing answers.
    auto raw = rawPage();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gateway->sessionCount() == 2; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return gateway->attachedSessions() == 1; }, 10000));
    EXPECT_EQ(gateway->sessionCount(), 2);
}

TEST_F(Gateway, BrowserThatStopsReadingIsClosedAtItsQueueLimit) {
    auto page = openConnected();
    auto peer = joinPeer(*page, QStringLiteral("Otto"));
    page.reset();
    auto raw = rawPage();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gateway->attachedSessions() == 1; }, 5000));
    // Far more than the socket buffers of both ends and the queue limit.
    const QByteArray text(60 * 1024, 'x');
    for (int i = 0; i < 400 && gateway->attachedSessions() > 0; ++i) {
        peer->send(buildFrame(MsgPublic, text));
        ASSERT_TRUE(peer->waitForCode(MsgPublic));
    }
    EXPECT_EQ(gateway->attachedSessions(), 0);
    // The session itself waits for its page to come back.
    EXPECT_EQ(gateway->sessionCount(), 2);
}

TEST_F(Gateway, OversizedMessageClosesOnlyItsOwnSocket) {
    auto big = openConnected();
    auto other = openConnected();
    big->send(sendText(1, QString(70 * 1024, u'x')));
    ASSERT_TRUE(big->waitClosed());
    EXPECT_EQ(big->socket.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    other->send(sendText(2, QStringLiteral("still here")));
    EXPECT_TRUE(other->waitForType(QStringLiteral("sent"))[QStringLiteral("ok")].toBool());
}

TEST_F(Gateway, MessageOutsideTheSetClosesTheSocketWithAReason) {
    const QJsonObject bad[] = {
        {{QStringLiteral("t"), QStringLiteral("shell")}},
        {{QStringLiteral("t"), QStringLiteral("send")},
         {QStringLiteral("text"), QStringLiteral("no id")}},
        {{QStringLiteral("t"), QStringLiteral("send")},
         {QStringLiteral("id"), 1},
         {QStringLiteral("text"), 5}},
        {{QStringLiteral("t"), QStringLiteral("send")},
         {QStringLiteral("id"), 1.5},
         {QStringLiteral("text"), QStringLiteral("x")}},
        {{QStringLiteral("t"), QStringLiteral("send")},
         {QStringLiteral("id"), 1},
         {QStringLiteral("text"), QStringLiteral("x")},
         {QStringLiteral("to"), 999}},
        {{QStringLiteral("t"), QStringLiteral("name")}, {QStringLiteral("name"), true}},
        {{QStringLiteral("t"), QStringLiteral("visible")}},
    };
    for (const QJsonObject& message : bad) {
        auto page = openConnected();
        page->send(message);
        ASSERT_TRUE(page->waitClosed()) << QJsonDocument(message).toJson().constData();
        EXPECT_EQ(page->socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
        EXPECT_FALSE(page->socket.closeReason().isEmpty());
    }
    // Before its hello, a socket gets nothing but a closing word.
    Page raw(front.port());
    gateway->setHelloTimeout(std::chrono::milliseconds(5000));
    ASSERT_TRUE(raw.waitOpen());
    raw.socket.sendTextMessage(QStringLiteral("not json"));
    ASSERT_TRUE(raw.waitClosed());
    EXPECT_EQ(raw.socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
}

TEST_F(Gateway, ServerGoneShowsInTheStatusAndTheSessionComesBack) {
    auto page = openConnected();
    const quint16 port = server->listeningPort();
    server->shutdown();
    server.reset();
    ASSERT_TRUE(page->waitForStatus(false));
    ASSERT_TRUE(page->waitForLogLine(QStringLiteral("Verbindung wurde getrennt.")));
    server = std::make_unique<ChatServer>(port);
    server->start();
    ASSERT_TRUE(server->isListening());
    ASSERT_TRUE(page->waitForStatus(true));
    ASSERT_TRUE(page->waitForLogLine(QStringLiteral("Verbindung wurde aufgebaut.")));
}

TEST_F(Gateway, ServerKeepAlivesAreNotForwarded) {
    ScriptedServer scripted;
    upstreamPort = scripted.port();
    auto page = open(hello(QStringLiteral("de-DE")));
    ASSERT_TRUE(scripted.waitForClient());
    ASSERT_TRUE(page->waitForStatus(true));
    ASSERT_TRUE(page->waitForLogLine(QStringLiteral("Verbindung wurde aufgebaut.")));
    page->ops.clear();
    QByteArray keepAlives;
    for (int i = 0; i < 50; ++i)
        keepAlives += buildFrame(MsgKeepAlive, {});
    scripted.peer.send(keepAlives + buildFrame(MsgPublic, "Otto", "danach"));
    // The text is the first and only thing the page hears of.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->ops.empty(); }, 10000));
    ASSERT_EQ(page->ops.size(), 1u);
    EXPECT_EQ(page->ops.front()[QStringLiteral("add")].toArray(),
              QJsonArray{QStringLiteral(" Otto:  danach")});
}
