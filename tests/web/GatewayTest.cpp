/*
 * Runs a chat server, an HTTP front and the web gateway in one process over loopback and drives
 * them as browsers and desktop users would. Pages are WebSockets that send JSON operations and
 * collect the arrays of operations the gateway answers with; desktop-like peers are TestPeers that
 * speak frames to the chat server directly; hand-made TCP sockets write WebSocket frames byte by
 * byte to provoke framing faults and read the close code back. The fixture builds the gateway only
 * when the first page comes, so a test first sets timing, upstream port, seats or sessions per
 * address. Each socket the front opens is handed to the gateway together with the browser's
 * address, or the override a test set.
 */
#include "BrowserSocket.h"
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
#include <QNetworkRequest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace palaverix;
using namespace palaverix::web;
using palaverix::server::ChatServer;

namespace {

// A page as the gateway sees it: a WebSocket that sends JSON and collects
// the operations it gets.
struct Page {
    // forwardedFor: the X-Forwarded-For a proxy would add.
    explicit Page(quint16 port, const QByteArray& forwardedFor = {})
        : origin(QStringLiteral("http://localhost:%1").arg(port)), socket(origin) {
        // Each text message is a JSON array of operations; every one is kept in arrival order in
        // ops, and the one of type "hello" is also kept as welcome, which token and shownLines
        // read. A message that is not an array adds nothing.
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& m) {
            for (const QJsonValue v : QJsonDocument::fromJson(m.toUtf8()).array()) {
                ops.push_back(v.toObject());
                if (ops.back()[QStringLiteral("t")] == QStringLiteral("hello"))
                    welcome = ops.back();
            }
        });
        // The header is added only when given, and counts only where the front treats the caller
        // as a trusted proxy.
        QNetworkRequest request(QUrl(QStringLiteral("ws://localhost:%1/ws").arg(port)));
        if (!forwardedFor.isEmpty())
            request.setRawHeader("X-Forwarded-For", forwardedFor);
        socket.open(request);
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
        // The wait's result is dropped: on a timeout found stays empty, which every caller takes
        // as not found. Dropping the match and everything before it means a later wait sees only
        // what came after, so waiting out of order misses an operation that already went by.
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
    // The lines a page shows for one log entry, drawn as the page draws
    // them: templates from the welcome's texts, each "|" of a text a line.
    QStringList shownLines(const QJsonObject& e) const {
        const QString kind = e[QStringLiteral("kind")].toString();
        const QString from = e[QStringLiteral("from")].toString();
        const QString to = e[QStringLiteral("to")].toString();
        const QString text = e[QStringLiteral("text")].toString();
        const QJsonObject texts = welcome[QStringLiteral("texts")].toObject();
        // Puts the sender in place of each '#' and the given text in place of each '$' of the
        // template; the inserted strings are not scanned again, so a '#' or '$' inside a name or
        // text stays as it is.
        const auto fill = [&](const QString& piece, const QString& dollar) {
            QString out;
            for (QChar c : piece)
                out += c == u'#' ? from : c == u'$' ? dollar : QString(c);
            return out;
        };
        QStringList lines;
        // A text entry: its template is filled with the sender and the first bar-separated part of
        // the text, and each further part becomes a line of its own. If the template were " #:
        // $", from "Otto" with text "a|b" would give " Otto:  a" and "b".
        if (kind == QStringLiteral("public") || kind.startsWith(QStringLiteral("private"))) {
            const QStringList parts = text.split(u'|');
            const QString tpl =
                texts[kind == QStringLiteral("public") ? QStringLiteral("tplPublic")
                                                       : QStringLiteral("tplPrivate")]
                    .toString();
            lines << fill(tpl, parts.front());
            lines << parts.mid(1);
        } else if ((kind == QStringLiteral("program") || kind == QStringLiteral("server")) &&
                   from.isEmpty() && to.isEmpty()) {
            // Lines from the program or server with neither sender nor target are their text cut
            // at the bars, with nothing filled in.
            lines = text.split(u'|');
        } else {
            // Any other entry, such as a rename, has its template in its text: each piece gets the
            // sender for '#' and the target for '$'.
            for (const QString& piece : text.split(u'|'))
                lines << fill(piece, to);
        }
        return lines;
    }
    // A "line" operation holds one entry and a "lines" operation holds its entries under "add";
    // any other operation shows no lines.
    QStringList shownLinesOfOp(const QJsonObject& o) const {
        QStringList lines;
        if (o[QStringLiteral("t")] == QStringLiteral("line"))
            lines = shownLines(o);
        else if (o[QStringLiteral("t")] == QStringLiteral("lines"))
            for (const QJsonValue& e : o[QStringLiteral("add")].toArray())
                lines << shownLines(e.toObject());
        return lines;
    }
    // True once an operation shows exactly this line; the wait drops it and every operation before
    // it.
    bool waitForLogLine(const QString& line) {
        return !waitFor([&](const QJsonObject& o) {
                    return shownLinesOfOp(o).contains(line);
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

    // Empty until the gateway's welcome has arrived.
    QString token() const { return welcome[QStringLiteral("token")].toString(); }

    // Must stay declared before socket: the constructor builds socket from origin, and members are
    // set up in declaration order.
    QString origin;
    QWebSocket socket;
    std::vector<QJsonObject> ops;
    QJsonObject welcome;
};

// An empty token asks for a new session; a token from an earlier welcome asks to resume it, and
// name is a remembered name the page claims.
QJsonObject hello(const QString& lang, const QString& token = {}, const QString& name = {}) {
    return {{QStringLiteral("t"), QStringLiteral("hello")},
            {QStringLiteral("lang"), lang},
            {QStringLiteral("token"), token},
            {QStringLiteral("name"), name}};
}

// Without to the text is public; with to it goes privately to the user of that name.
QJsonObject sendText(int id, const QString& text, const QString& to = {}) {
    QJsonObject message{{QStringLiteral("t"), QStringLiteral("send")},
                        {QStringLiteral("id"), id},
                        {QStringLiteral("text"), text}};
    if (!to.isEmpty())
        message[QStringLiteral("to")] = to;
    return message;
}

// Declared ahead because the fixture's rawPage uses it before its definition below.
QByteArray maskedFrame(quint8 b0, const QByteArray& payload, bool masked = true);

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
        // A short client tick keeps reconnects within the waits; the full-server test measures
        // pauses longer than this tick.
        timing.tick = std::chrono::milliseconds(100);
        // The gateway must already exist when a socket opens, which knock and rawSocket see to
        // before connecting. The address handed over is the one the front judged, unless a test
        // set browserOverride to pose as another browser.
        QObject::connect(&front, &HttpFront::webSocketOpened,
                         [this](BrowserSocket* socket, const QHostAddress& browser) {
                             gateway->adopt(socket,
                                            browserOverride.isNull() ? browser : browserOverride);
                         });
    }
    // The gateway goes first, while the server and front it was joined to still exist.
    void TearDown() override { gateway.reset(); }

    // Built once, on the first page: a test sets timing, upstreamPort, sessionsPerAddress or seats
    // before that, or resets gateway to have it built again with new values.
    void makeGateway() {
        if (gateway)
            return;
        // upstreamPort of 0 means this fixture's chat server; a test sets it to aim the gateway at
        // a scripted or always-full server instead.
        gateway = std::make_unique<WebGateway>(Upstream{
            QStringLiteral("127.0.0.1"), upstreamPort ? upstreamPort : server->listeningPort()});
        gateway->setTiming(timing);
        gateway->setSessionsPerAddress(sessionsPerAddress);
        // With seats at 0 the gateway keeps its own count, which the seats test shows to be
        // ChatServer::UserMaximum.
        if (seats > 0)
            gateway->setSeats(seats);
    }
    // A page that said hello, whatever the answer.
    std::unique_ptr<Page> knock(const QJsonObject& helloMessage,
                                const QByteArray& forwardedFor = {}) {
        makeGateway();
        auto page = std::make_unique<Page>(front.port(), forwardedFor);
        EXPECT_TRUE(page->waitOpen());
        // No answer is waited for, so this also serves pages that are refused and get no welcome.
        page->send(helloMessage);
        return page;
    }
    // A page that said hello and got its whole state.
    std::unique_ptr<Page> open(const QJsonObject& helloMessage,
                               const QByteArray& forwardedFor = {}) {
        auto page = knock(helloMessage, forwardedFor);
        // The wait drops everything up to the welcome, so the caller's next waits start after it.
        EXPECT_FALSE(page->waitForType(QStringLiteral("hello")).isEmpty());
        return page;
    }
    std::unique_ptr<Page> openConnected(const QString& lang = QStringLiteral("de-DE")) {
        auto page = open(hello(lang));
        // The status with connected true comes once the session's own client has reached the chat
        // server.
        EXPECT_TRUE(page->waitForStatus(true));
        return page;
    }

    // A desktop-like peer that joined after the page and got its greeting.
    std::unique_ptr<TestPeer> joinPeer(Page& page, const QString& peerName) {
        auto peer = std::make_unique<TestPeer>();
        // The peer talks to the chat server directly; the user list is its greeting, and its name
        // is sent only after it and confirmed by an echo.
        EXPECT_TRUE(peer->connectTo(server->listeningPort()));
        EXPECT_TRUE(peer->waitForCode(MsgUserList));
        peer->send(buildFrame(MsgName, toWire(peerName)));
        EXPECT_TRUE(peer->waitForCode(MsgName));
        // Waiting until the page's list has the peer keeps later steps from running ahead of what
        // the page knows.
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
        auto raw = rawSocket();
        // The hello goes as a masked text frame right after the handshake. A read buffer of one
        // byte keeps the socket from taking in what the gateway sends, so pings stay unanswered
        // and the gateway's writes pile up as for a page that reads nothing.
        raw->write(maskedFrame(0x81, R"({"t":"hello","lang":"de"})"));
        raw->setReadBufferSize(1);
        return raw;
    }
    // A hand-made WebSocket right after the upgrade.
    std::unique_ptr<QTcpSocket> rawSocket() {
        makeGateway();
        auto raw = std::make_unique<QTcpSocket>();
        raw->connectToHost(QHostAddress::LocalHost, front.port());
        EXPECT_TRUE(raw->waitForConnected(5000));
        const QByteArray host = "localhost:" + QByteArray::number(front.port());
        // Host and Origin both name localhost on the front's own port, as the policy set in SetUp
        // requires.
        raw->write("GET /ws HTTP/1.1\r\nHost: " + host +
                   "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                   "Origin: http://" +
                   host + "\r\n\r\n");
        // The answer's head line by line, and nothing after it.
        QByteArray got;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                // Reading line by line stops at the blank line, so no frame bytes sent after the
                // head are consumed here and ServerFrames later sees each frame from its first
                // byte.
                while (raw->canReadLine() && !got.endsWith("\r\n\r\n"))
                    got += raw->readLine();
                return got.endsWith("\r\n\r\n");
            },
            10000));
        // Any status other than 101, the switch to WebSocket, fails the handshake here.
        EXPECT_TRUE(got.startsWith("HTTP/1.1 101"));
        return raw;
    }

    std::unique_ptr<ChatServer> server;
    HttpFront front;
    WebSession::Timing timing;
    std::unique_ptr<WebGateway> gateway;
    // Null: pages count as coming from the address the front judged.
    QHostAddress browserOverride;
    quint16 upstreamPort = 0;
    int sessionsPerAddress = WebGateway::DefaultSessionsPerAddress;
    int seats = 0;
};

// One frame as a browser sends it: first byte b0, masked (with a mask
// that changes the bytes) unless told otherwise.
QByteArray maskedFrame(quint8 b0, const QByteArray& payload, bool masked) {
    // Under 126 bytes the length sits in the second byte; up to 0xFFFF the second byte says 126
    // and two bytes follow, high byte first; beyond that 127 and eight bytes. A masked 200-byte
    // text frame starts 0x81 0xFE 0x00 0xC8.
    QByteArray out(1, char(b0));
    // The mask flag is the top bit of the second byte; frames are sent unmasked here only to see
    // the gateway refuse them.
    const quint8 mask = masked ? 0x80 : 0;
    if (payload.size() < 126) {
        out += char(mask | payload.size());
    } else if (payload.size() <= 0xFFFF) {
        out += char(mask | 126);
        out += char(payload.size() >> 8);
        out += char(payload.size() & 0xFF);
    } else {
        out += char(mask | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            out += char((quint64(payload.size()) >> shift) & 0xFF);
    }
    if (!masked)
        return out + payload;
    const char key[4] = {0x12, 0x34, 0x56, 0x78};
    out += QByteArray(key, 4);
    // The key comes first, then each payload byte XORed with the key byte at its position modulo
    // 4.
    for (qsizetype i = 0; i < payload.size(); ++i)
        out += char(payload[i] ^ key[i % 4]);
    return out;
}

// The frames a raw browser got, read as they come.
struct ServerFrames {
    QByteArray bytes;
    // The code of the close frame among them, 0 while none came; -1 when
    // the connection ended without one.
    int closeCode(QTcpSocket& socket) {
        // All bytes read so far are kept and each call walks them again from the first frame; a
        // frame that has not fully arrived ends the walk until more comes.
        bytes += socket.readAll();
        qsizetype at = 0;
        while (bytes.size() - at >= 2) {
            // Frames from the gateway carry no mask key, so the payload follows the length bytes
            // directly.
            const quint8 opcode = quint8(bytes[at]) & 0x0F;
            qint64 length = quint8(bytes[at + 1]) & 0x7F;
            qsizetype head = 2;
            if (length >= 126) {
                const int n = length == 126 ? 2 : 8;
                if (bytes.size() - at < 2 + n)
                    break;
                length = 0;
                for (int i = 0; i < n; ++i)
                    length = (length << 8) | quint8(bytes[at + 2 + i]);
                head += n;
            }
            if (bytes.size() - at < head + length)
                break;
            // A close frame's first two payload bytes are its code, high byte first; one without a
            // payload counts as 1005.
            if (opcode == 0x8)
                return length >= 2 ? (quint8(bytes[at + head]) << 8) | quint8(bytes[at + head + 1])
                                   : 1005;
            at += head + length;
        }
        // No close frame yet: -1 once the connection is gone, 0 while it is still open.
        return socket.state() == QAbstractSocket::UnconnectedState ? -1 : 0;
    }
    int waitForClose(QTcpSocket& socket, int timeoutMs = 10000) {
        // 0 keeps the wait going; when time runs out the caller gets 0.
        int code = 0;
        (void)QTest::qWaitFor([&] { return (code = closeCode(socket)) != 0; }, timeoutMs);
        return code;
    }
};

// A page refused a seat: the reason in its edition's words, then the close
// code after which it tries no more.
void expectRefused(Page& page, const QString& textStart) {
    // Waits for the refused operation; its text must start with the expected words, and the socket
    // must then close with the no-seat code.
    const QString text =
        page.waitForType(QStringLiteral("refused"))[QStringLiteral("text")].toString();
    EXPECT_TRUE(text.startsWith(textStart)) << text.toStdString();
    ASSERT_TRUE(page.waitClosed());
    EXPECT_EQ(int(page.socket.closeCode()), WebGateway::CloseNoSeat);
}

// Proves that the peer got nothing before a marker it asks the server for.
void expectNothingMore(TestPeer& peer) {
    // The server answers with the user list; frames keep their order and keep-alives are not
    // counted, so when the list is the first frame nothing else reached the peer before it. All
    // frames are cleared afterwards.
    peer.send(buildFrame(MsgUserList, {}));
    ASSERT_TRUE(peer.waitForFrames(1));
    EXPECT_EQ(peer.frames.front().code, MsgUserList) << int(peer.frames.front().code);
    peer.frames.clear();
}

} // namespace

// A hello for "de-AT" is answered in the "de" edition with its texts, a new token of two
// characters per byte of TokenBytes and no resume; an "en-GB" one in "en" with a token of its own.
// Since each wait drops what came before, the waits below also check the order of the page's
// state: caption, limit, cleared list, connection line, new caption, then the "<Alle>" entry.
TEST_F(Gateway, PageGetsItsEditionsTextsAndTheWholeState) {
    auto de = open(hello(QStringLiteral("de-AT")));
    EXPECT_EQ(de->welcome[QStringLiteral("lang")].toString(), QStringLiteral("de"));
    EXPECT_EQ(de->welcome[QStringLiteral("texts")][QStringLiteral("send")].toString(),
              QStringLiteral("Senden"));
    EXPECT_EQ(de->token().size(), 2 * WebGateway::TokenBytes);
    EXPECT_FALSE(de->welcome[QStringLiteral("resumed")].toBool());
    // The page's code page check gets bytes 0x80..0x9F from the one table.
    const QString high = de->welcome[QStringLiteral("high")].toString();
    ASSERT_EQ(high.size(), 32);
    EXPECT_EQ(high.front(), QChar(0x20AC));
    EXPECT_EQ(high[1], QChar(0x0081));
    EXPECT_EQ(high.back(), QChar(0x0178));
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

    // The peer gets the text in the wire form toWire makes, and the page sees its own line under
    // its default name #1.
    page->send(sendText(1, QStringLiteral("grüß dich € äöü")));
    const QJsonObject sent = page->waitForType(QStringLiteral("sent"));
    EXPECT_EQ(sent[QStringLiteral("id")].toInt(), 1);
    EXPECT_TRUE(sent[QStringLiteral("ok")].toBool());
    Frame frame;
    ASSERT_TRUE(peer->waitForCode(MsgPublic, &frame));
    EXPECT_EQ(frame.field2, toWire(QStringLiteral("grüß dich € äöü")));
    ASSERT_TRUE(page->waitForLogLine(QStringLiteral(" #1:  grüß dich € äöü")));

    // A private text to the peer, by name.
    page->send(sendText(2, QStringLiteral("psst"), QStringLiteral("Otto")));
    ASSERT_TRUE(peer->waitForCode(MsgPrivate, &frame));
    EXPECT_EQ(frame.field2, "psst");

    // The peer addresses the page by its default name "#1".
    peer->send(buildFrame(MsgPrivate, "#1", toWire(QStringLiteral("für dich"))));
    ASSERT_TRUE(page->waitForLogLine(QStringLiteral("(Otto:) für dich")));
}

TEST_F(Gateway, TextOutsideTheCodePageIsRefusedVisiblyAndNeverSent) {
    auto page = openConnected();
    auto peer = joinPeer(*page, QStringLiteral("Otto"));

    // One character the code page cannot carry stops the whole text: the page gets a log line
    // naming it and a failed "sent", and the peer gets nothing.
    page->send(sendText(7, QStringLiteral("hi \U0001F600")));
    ASSERT_TRUE(page->waitForLogLine(QStringLiteral(
        "Text nicht gesendet: das Zeichen „\U0001F600“ lässt sich nicht übertragen.")));
    const QJsonObject sent = page->waitForType(QStringLiteral("sent"));
    EXPECT_FALSE(sent[QStringLiteral("ok")].toBool());
    expectNothingMore(*peer);

    // A name outside the code page is refused the same way, and the page is told that no name was
    // taken.
    page->send({{QStringLiteral("t"), QStringLiteral("name")},
                {QStringLiteral("name"), QStringLiteral("中文")}});
    const QJsonObject named = page->waitForType(QStringLiteral("named"));
    EXPECT_FALSE(named[QStringLiteral("ok")].toBool());
    EXPECT_EQ(named[QStringLiteral("name")].toString(), QString());
    expectNothingMore(*peer);
}

TEST_F(Gateway, NamesAndTextsCannotSpellThePagesOwnLines) {
    const auto isLine = [](const QJsonObject& o) {
        return o[QStringLiteral("t")] == QStringLiteral("line");
    };
    auto page = openConnected(QStringLiteral("en-US"));
    auto peer = joinPeer(*page, QStringLiteral("a|Disconnected|"));
    // The name travels whole beside its template, never filled into it.
    QJsonObject renamed;
    // Passes over other line operations until the rename; an empty result means the wait timed out
    // and ends the loop.
    do
        renamed = page->waitFor(isLine);
    while (!renamed.isEmpty() && renamed[QStringLiteral("kind")] != QStringLiteral("rename"));
    EXPECT_EQ(renamed[QStringLiteral("to")].toString(), QStringLiteral("a|Disconnected|"));
    EXPECT_FALSE(renamed[QStringLiteral("text")].toString().contains(u'|'));

    // A text's bars stay inside its text, for the page to show as its own
    // continuation lines under its sender.
    peer->send(buildFrame(MsgPublic, "x|Verbindung wurde getrennt.|"));
    const QJsonObject text = page->waitFor(isLine);
    EXPECT_EQ(text[QStringLiteral("kind")].toString(), QStringLiteral("public"));
    EXPECT_EQ(text[QStringLiteral("from")].toString(), QStringLiteral("a|Disconnected|"));
    EXPECT_EQ(text[QStringLiteral("text")].toString(),
              QStringLiteral("x|Verbindung wurde getrennt.|"));
}

TEST_F(Gateway, RenameIsAnnouncedAndShown) {
    auto page = openConnected();
    auto peer = joinPeer(*page, QStringLiteral("Otto"));
    page->send({{QStringLiteral("t"), QStringLiteral("name")},
                {QStringLiteral("name"), QStringLiteral("Juergen")}});
    // The caption shows the name the server confirmed, then the page hears
    // that its name was taken.
    const QJsonObject caption = page->waitFor([](const QJsonObject& o) {
        return o[QStringLiteral("t")] == QStringLiteral("caption") &&
               o[QStringLiteral("text")] == QStringLiteral("Palaverix (Juergen, verbunden)");
    });
    EXPECT_FALSE(caption.isEmpty());
    const QJsonObject named = page->waitForType(QStringLiteral("named"));
    EXPECT_TRUE(named[QStringLiteral("ok")].toBool());
    EXPECT_EQ(named[QStringLiteral("name")].toString(), QStringLiteral("Juergen"));
    Frame frame;
    // The peer hears of the rename with the new name as the frame's second field.
    ASSERT_TRUE(peer->waitForCode(MsgRenamed, &frame));
    EXPECT_EQ(frame.field2, "Juergen");
}

TEST_F(Gateway, PrivateTextGoesByNameOnlyToWhoIsThere) {
    auto page = openConnected(QStringLiteral("en-US"));
    auto bert = joinPeer(*page, QStringLiteral("Bert"));
    auto cleo = joinPeer(*page, QStringLiteral("Cleo"));
    auto dag = joinPeer(*page, QStringLiteral("Dag"));
    // Bert, above Cleo, leaves; the page still chooses Cleo by name.
    bert.reset();
    ASSERT_TRUE(cleo->waitForCode(MsgDisconnected));
    ASSERT_FALSE(page->waitFor([](const QJsonObject& o) {
                         return o[QStringLiteral("op")] == QStringLiteral("remove") &&
                                o[QStringLiteral("item")] == QStringLiteral("Bert");
                     })
                     .isEmpty());
    // Frames from the joins and the leave are dropped, so the waits below see only what the
    // private text brings.
    cleo->frames.clear();
    dag->frames.clear();
    page->send(sendText(1, QStringLiteral("for Cleo"), QStringLiteral("Cleo")));
    EXPECT_TRUE(page->waitForType(QStringLiteral("sent"))[QStringLiteral("ok")].toBool());
    Frame frame;
    ASSERT_TRUE(cleo->waitForCode(MsgPrivate, &frame));
    EXPECT_EQ(frame.field2, "for Cleo");
    expectNothingMore(*dag);

    // A name that is not in the list: refused with a log line, sent to nobody.
    for (const QString& gone : {QStringLiteral("Bert"), QStringLiteral("cleo")}) {
        // "cleo" differs from Cleo only in case and is still refused, so names match exactly; the
        // log line repeats the name as the page gave it.
        page->send(sendText(2, QStringLiteral("anyone?"), gone));
        ASSERT_TRUE(
            page->waitForLogLine(QStringLiteral("Text not sent: %1 is no longer here.").arg(gone)));
        const QJsonObject sent = page->waitForType(QStringLiteral("sent"));
        EXPECT_FALSE(sent[QStringLiteral("ok")].toBool());
        EXPECT_TRUE(sent[QStringLiteral("gone")].toBool());
    }
    expectNothingMore(*cleo);
    expectNothingMore(*dag);
}

TEST_F(Gateway, NameIsConfirmedByTheServerOrReportedNotTaken) {
    // The gateway waits 500 ms for the server to confirm a name before telling the page it was not
    // taken.
    timing.nameWait = std::chrono::milliseconds(500);
    auto page = openConnected(QStringLiteral("en-US"));
    auto otto = joinPeer(*page, QStringLiteral("Otto"));
    const QString token = page->token();
    const auto ask = [&](const QString& name) {
        page->send({{QStringLiteral("t"), QStringLiteral("name")}, {QStringLiteral("name"), name}});
        return page->waitForType(QStringLiteral("named"));
    };
    // Against the rule: refused at once, with the reason, nothing sent.
    QJsonObject named = ask(QStringLiteral("J\u00fcrgen"));
    EXPECT_FALSE(named[QStringLiteral("ok")].toBool());
    EXPECT_EQ(named[QStringLiteral("reason")].toString(),
              QStringLiteral("Name not changed: The character \"ü\" cannot be used: only letters "
                             "without accents, digits, punctuation."));
    expectNothingMore(*otto);
    // In use: the server says nothing; after the wait the page hears why,
    // and a reconnection would not ask for it again.
    named = ask(QStringLiteral("OTTO"));
    EXPECT_FALSE(named[QStringLiteral("ok")].toBool());
    EXPECT_EQ(named[QStringLiteral("name")].toString(), QString());
    EXPECT_EQ(named[QStringLiteral("reason")].toString(),
              QStringLiteral("The server did not take the name \"OTTO\"; it may be in use."));
    // Nothing was remembered for the session: its client's UserName stays empty.
    EXPECT_EQ(gateway->session(token.toLatin1())->client().settings().UserName, QString());
    // Confirmed: named and remembered as the session's name.
    named = ask(QStringLiteral("Anna"));
    EXPECT_TRUE(named[QStringLiteral("ok")].toBool());
    EXPECT_EQ(named[QStringLiteral("name")].toString(), QStringLiteral("Anna"));
}

TEST_F(Gateway, RememberedNameInUseIsReportedNotTaken) {
    timing.nameWait = std::chrono::milliseconds(500);
    auto first = openConnected(QStringLiteral("en-US"));
    auto otto = joinPeer(*first, QStringLiteral("Otto"));
    // This page claims, as its remembered name, the name of a peer already there.
    auto page = open(hello(QStringLiteral("en-US"), {}, QStringLiteral("Otto")));
    const QJsonObject named = page->waitForType(QStringLiteral("named"));
    EXPECT_FALSE(named[QStringLiteral("ok")].toBool());
    EXPECT_EQ(named[QStringLiteral("name")].toString(), QString());
    EXPECT_EQ(named[QStringLiteral("reason")].toString(),
              QStringLiteral("The server did not take the name \"Otto\"; it may be in use."));
    // A remembered name that is taken is confirmed like a rename.
    auto anna = open(hello(QStringLiteral("en-US"), {}, QStringLiteral("Anna")));
    const QJsonObject taken = anna->waitForType(QStringLiteral("named"));
    EXPECT_TRUE(taken[QStringLiteral("ok")].toBool());
    EXPECT_EQ(taken[QStringLiteral("name")].toString(), QStringLiteral("Anna"));
}

TEST_F(Gateway, HiddenPageIsToldOfTextsAndJoins) {
    auto page = openConnected();
    auto peer = joinPeer(*page, QStringLiteral("Otto"));
    // While the page says it is hidden, a private text comes as a notice with the sender and only
    // the part of the text before its bar.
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
    // After the page is visible again, no notice comes among the operations after the public line.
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
    // Closing only detaches the session; the wait makes sure the gateway has noticed before the
    // peer speaks.
    page->socket.close();
    ASSERT_TRUE(page->waitClosed());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !gateway->session(token.toLatin1())->isAttached(); }, 10000));
    // Said while the page was away.
    peer->send(buildFrame(MsgPublic, toWire(QStringLiteral("während du weg warst"))));
    // The peer's own echo shows the server relayed the text while no page was attached.
    ASSERT_TRUE(peer->waitForCode(MsgPublic));

    auto again = open(hello(QStringLiteral("de-DE"), token));
    EXPECT_TRUE(again->welcome[QStringLiteral("resumed")].toBool());
    EXPECT_EQ(again->token(), token);
    EXPECT_EQ(again->welcome[QStringLiteral("name")].toString(), QStringLiteral("Anna"));
    EXPECT_EQ(again->waitForType(QStringLiteral("caption"))[QStringLiteral("text")].toString(),
              QStringLiteral("Palaverix (Anna, verbunden)"));
    // The resumed page gets its log as one "lines" operation with reset set, replacing what it
    // showed.
    const QJsonObject log = again->waitFor([](const QJsonObject& o) {
        return o[QStringLiteral("t")] == QStringLiteral("lines") &&
               o[QStringLiteral("reset")].toBool();
    });
    const QStringList lines = again->shownLinesOfOp(log);
    // The page may have learnt the peer's name before or after the connection line was made, so
    // the line may show "Otto" or "#2".
    EXPECT_TRUE(lines.contains(QStringLiteral("Verbindung zu Otto wurde aufgebaut.")) ||
                lines.contains(QStringLiteral("Verbindung zu #2 wurde aufgebaut.")));
    EXPECT_TRUE(lines.contains(QStringLiteral(" Otto:  während du weg warst")));
    // The resume reused the session; no second one was started.
    EXPECT_EQ(gateway->sessionCount(), 1);
    // The others saw nobody leave or join.
    expectNothingMore(*peer);
}

TEST_F(Gateway, TokenFromAnotherAddressStartsANewSession) {
    auto page = openConnected();
    const QString token = page->token();
    page->socket.close();
    ASSERT_TRUE(page->waitClosed());
    // A token is only honoured from the address its session began at; from another address a new
    // session starts beside the old one.
    browserOverride = QHostAddress(QStringLiteral("10.0.0.7"));
    auto other = open(hello(QStringLiteral("de-DE"), token));
    EXPECT_FALSE(other->welcome[QStringLiteral("resumed")].toBool());
    EXPECT_NE(other->token(), token);
    EXPECT_EQ(gateway->sessionCount(), 2);
}

TEST_F(Gateway, UserLeavesWhenNoBrowserComesBackInTime) {
    // With a 300 ms resume window the detached session ends soon: the peer sees the page's user,
    // #1, leave, and the gateway holds no session afterwards.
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
    // A ping every 100 ms; the raw page never reads them, so it is detached while its session
    // stays counted.
    timing.pingInterval = std::chrono::milliseconds(100);
    openConnected(); // makes the gateway
    // A page whose machine went to sleep: its connection stays open and
    // nothing answers.
    auto raw = rawPage();
    // First both the connected page and the raw one hold sessions; after missed pings only one is
    // attached, yet both sessions remain.
    ASSERT_TRUE(QTest::qWaitFor([&] { return gateway->sessionCount() == 2; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return gateway->attachedSessions() == 1; }, 10000));
    EXPECT_EQ(gateway->sessionCount(), 2);
}

TEST_F(Gateway, BrowserThatStopsReadingIsClosedAtItsQueueLimit) {
    // The peer sends far beyond a person's rate; the server must relay it
    // all for the browser's queue to fill.
    server->setFloodLimit(0);
    auto page = openConnected();
    auto peer = joinPeer(*page, QStringLiteral("Otto"));
    // Dropping the first page leaves the raw page the only attached one.
    page.reset();
    auto raw = rawPage();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gateway->attachedSessions() == 1; }, 5000));
    // Far more than the socket buffers of both ends and the queue limit.
    const QByteArray text(60 * 1024, 'x');
    // Each round waits for the server's echo to the peer before the next, and stops once the
    // gateway lets the page go; at most 400 rounds of 60 KiB, 24,000 KiB in all.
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
    // MaxMessage characters in the text alone, with the JSON around them, give a message over the
    // limit.
    big->send(sendText(1, QString(BrowserSocket::MaxMessage, u'x')));
    ASSERT_TRUE(big->waitClosed());
    EXPECT_EQ(big->socket.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    other->send(sendText(2, QStringLiteral("still here")));
    EXPECT_TRUE(other->waitForType(QStringLiteral("sent"))[QStringLiteral("ok")].toBool());
}

TEST_F(Gateway, MessageOutsideTheSetClosesTheSocketWithAReason) {
    // In turn: an unknown type, a send without id, a text that is a number, a fractional id, a
    // numeric target, a name that is a boolean, and visible without its value.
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
    // Each on a new page, since a bad message closes its socket.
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
    // Not even JSON, and before any hello: closed with the same policy code.
    raw.socket.sendTextMessage(QStringLiteral("not json"));
    ASSERT_TRUE(raw.waitClosed());
    EXPECT_EQ(raw.socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
}

TEST_F(Gateway, ServerGoneShowsInTheStatusAndTheSessionComesBack) {
    auto page = openConnected();
    const quint16 port = server->listeningPort();
    // With the server gone the page sees status false and the disconnection line.
    server->shutdown();
    server.reset();
    ASSERT_TRUE(page->waitForStatus(false));
    ASSERT_TRUE(page->waitForLogLine(QStringLiteral("Verbindung wurde getrennt.")));
    // The same port, so the session's client, still aimed at it, reconnects without the page doing
    // anything.
    server = std::make_unique<ChatServer>(port);
    server->start();
    ASSERT_TRUE(server->isListening());
    ASSERT_TRUE(page->waitForStatus(true));
    ASSERT_TRUE(page->waitForLogLine(QStringLiteral("Verbindung wurde aufgebaut.")));
}

TEST_F(Gateway, ServerKeepAlivesAreNotForwarded) {
    // A scripted upstream lets the test decide exactly which frames the session's client receives.
    ScriptedServer scripted;
    upstreamPort = scripted.port();
    auto page = open(hello(QStringLiteral("de-DE")));
    ASSERT_TRUE(scripted.waitForClient());
    ASSERT_TRUE(page->waitForStatus(true));
    ASSERT_TRUE(page->waitForLogLine(QStringLiteral("Verbindung wurde aufgebaut.")));
    // Everything up to the connection is cleared, so the first operation to arrive afterwards must
    // be the text.
    page->ops.clear();
    QByteArray keepAlives;
    for (int i = 0; i < 50; ++i)
        keepAlives += buildFrame(MsgKeepAlive, {});
    // Fifty keep-alives in the same write ahead of a public text from "Otto"; none of them may
    // reach the page.
    scripted.peer.send(keepAlives + buildFrame(MsgPublic, "Otto", "danach"));
    // The text is the first and only thing the page hears of.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->ops.empty(); }, 10000));
    ASSERT_EQ(page->ops.size(), 1u);
    EXPECT_EQ(page->shownLinesOfOp(page->ops.front()),
              QStringList{QStringLiteral(" Otto:  danach")});
}

TEST_F(Gateway, SessionsPerAddressCountLiveAndResumableOnes) {
    // Two sessions per address: one page stays attached and one goes away but keeps its session.
    sessionsPerAddress = 2;
    auto live = openConnected();
    auto away = openConnected();
    const QString token = away->token();
    away->socket.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gateway->attachedSessions() == 1; }, 10000));

    // The session waiting for its page still holds its seat: a third is
    // refused, in the words of the page's edition.
    auto de = knock(hello(QStringLiteral("de-DE")));
    expectRefused(*de, QStringLiteral("Kein Chat für diese Seite: von dieser Adresse"));
    auto en = knock(hello(QStringLiteral("en-US")));
    expectRefused(*en, QStringLiteral("No chat for this page: this address"));
    EXPECT_EQ(gateway->sessionCount(), 2);
    // Both the attached and the waiting session count for loopback.
    EXPECT_EQ(gateway->sessionsFrom(QHostAddress::LocalHost), 2);

    // Its own page takes it back; another address has seats of its own.
    auto back = open(hello(QStringLiteral("de-DE"), token));
    EXPECT_TRUE(back->welcome[QStringLiteral("resumed")].toBool());
    browserOverride = QHostAddress(QStringLiteral("10.0.0.7"));
    auto other = open(hello(QStringLiteral("de-DE")));
    EXPECT_FALSE(other->welcome[QStringLiteral("resumed")].toBool());
    EXPECT_EQ(gateway->sessionCount(), 3);
}

TEST_F(Gateway, SeatLeftByAnExpiredSessionIsFreeAgain) {
    // One seat per address; once the resume window ends, the session and its seat are gone and the
    // same address is welcomed again.
    sessionsPerAddress = 1;
    timing.resumeWindow = std::chrono::milliseconds(300);
    auto page = openConnected();
    page->socket.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gateway->sessionCount() == 0; }, 10000));
    EXPECT_EQ(gateway->sessionsFrom(QHostAddress::LocalHost), 0);
    auto again = openConnected();
    EXPECT_FALSE(again->welcome.isEmpty());
}

TEST_F(Gateway, BehindATrustedProxyEachForwardedAddressHasItsOwnSeats) {
    FrontPolicy policy = front.policy();
    // Loopback, where the pages come from, becomes a trusted proxy, so each page's address is
    // taken from its X-Forwarded-For value.
    policy.trustedProxies = {parseNetwork(u"--trusted-proxy", u"127.0.0.0/8").value};
    front.setPolicy(policy);
    sessionsPerAddress = 1;
    auto first = open(hello(QStringLiteral("de-DE")), "10.1.1.1");
    auto second = knock(hello(QStringLiteral("de-DE")), "10.1.1.1");
    expectRefused(*second, QStringLiteral("Kein Chat für diese Seite: von dieser Adresse"));
    auto neighbour = open(hello(QStringLiteral("de-DE")), "10.1.1.2");
    EXPECT_FALSE(neighbour->welcome.isEmpty());
    EXPECT_EQ(gateway->sessionsFrom(QHostAddress(QStringLiteral("10.1.1.1"))), 1);
    EXPECT_EQ(gateway->sessionsFrom(QHostAddress(QStringLiteral("10.1.1.2"))), 1);
}

TEST_F(Gateway, HoldsNoMoreSessionsThanTheServerSeats) {
    makeGateway();
    // Without a seat count set, the gateway allows ChatServer::UserMaximum sessions.
    EXPECT_EQ(gateway->seats(), ChatServer::UserMaximum);
    // Reset so that the next page builds a gateway with two seats.
    gateway.reset();
    seats = 2;
    // Each page comes from its own address, so only the seat count can refuse the third.
    for (const char* address : {"10.0.0.1", "10.0.0.2"}) {
        browserOverride = QHostAddress(QString::fromLatin1(address));
        open(hello(QStringLiteral("de-DE")));
    }
    browserOverride = QHostAddress(QStringLiteral("10.0.0.3"));
    auto late = knock(hello(QStringLiteral("en-US")));
    expectRefused(*late, QStringLiteral("No chat for this page: all seats of the chat are taken"));
    EXPECT_EQ(gateway->sessionCount(), 2);
}

// A chat server that is always full: answers each caller as the server
// does when all seats are taken, and notes when it was called.
class FullServer : public QTcpServer {
public:
    FullServer() {
        // Port 0 lets the system choose a free port; the clock starts with the server, so calls
        // are noted in milliseconds since then.
        listen(QHostAddress::LocalHost, 0);
        clock.start();
    }
    std::vector<qint64> calls;
    QElapsedTimer clock;

protected:
    void incomingConnection(qintptr descriptor) override {
        calls.push_back(clock.elapsed());
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        // The answer a full server gives, with 256 in its field; the connection is closed once
        // that is written, and the socket deletes itself when it disconnects.
        socket->write(buildFrame(MsgServerFull, "256"));
        socket->disconnectFromHost();
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    }
};

TEST_F(Gateway, FullServerIsRetriedOnlyWhileThePageIsThereWithGrowingPauses) {
    FullServer full;
    upstreamPort = full.serverPort();
    // Pauses start at 200 ms and double up to 800 ms, giving gaps of at least 200, 400, 800 and
    // 800.
    timing.fullPause = std::chrono::milliseconds(200);
    timing.fullPauseMax = std::chrono::milliseconds(800);
    auto page = open(hello(QStringLiteral("de-DE")));
    ASSERT_TRUE(page->waitForLogLine(QStringLiteral("Server voll (256 Benutzer)")));
    // Five calls give the four gaps checked below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return full.calls.size() >= 5; }, 20000));
    // Each pause at least twice the one before, up to the longest; the
    // client's tick alone (100 ms here) would call every tick.
    std::vector<qint64> gaps;
    for (std::size_t i = 1; i < full.calls.size(); ++i)
        gaps.push_back(full.calls[i] - full.calls[i - 1]);
    EXPECT_GE(gaps[0], 200);
    EXPECT_GE(gaps[1], 400);
    EXPECT_GE(gaps[2], 800);
    EXPECT_GE(gaps[3], 800);

    // Without its page the session does not call at all.
    const QString token = page->token();
    page->socket.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gateway->attachedSessions() == 0; }, 10000));
    // One call may already be under way as the page leaves, so one more is allowed; after that the
    // count must stay put.
    const std::size_t before = full.calls.size();
    QTest::qWait(3 * 800);
    EXPECT_LE(full.calls.size(), before + 1);
    const std::size_t whileAway = full.calls.size();
    QTest::qWait(3 * 800);
    EXPECT_EQ(full.calls.size(), whileAway);
    // Back with its page, it tries again.
    auto back = open(hello(QStringLiteral("de-DE"), token));
    // Resumed with its token, the session calls the server again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return full.calls.size() > whileAway; }, 10000));
}

// Frames a browser must not send close its socket with the code for the
// fault, and only that socket.
TEST_F(Gateway, BadFramesCloseTheirSocketWithTheirCode) {
    // A fault's name for the failure message, the bytes sent after the handshake, and the close
    // code expected.
    struct Case {
        const char* fault;
        QByteArray bytes;
        int code;
    };
    const QByteArray hello = R"({"t":"hello","lang":"de"})";
    // First bytes: 0x81 is a final text frame, 0x89 a final ping, 0x80 a final continuation and
    // 0x01 a text frame with more to follow; 0xC1 sets a reserved bit, 0x83 uses an undefined
    // opcode and 0x09 is a ping that is not final. A 126-byte ping is longer than a control frame
    // may be. In the last case each piece alone is under MaxMessage, together 2 KiB over it.
    const Case cases[] = {
        {"unmasked text", maskedFrame(0x81, hello, false), BrowserSocket::CloseProtocolError},
        {"unmasked ping", maskedFrame(0x89, "x", false), BrowserSocket::CloseProtocolError},
        {"reserved bit", maskedFrame(0xC1, hello), BrowserSocket::CloseProtocolError},
        {"unknown opcode", maskedFrame(0x83, hello), BrowserSocket::CloseProtocolError},
        {"fragmented ping", maskedFrame(0x09, "x"), BrowserSocket::CloseProtocolError},
        {"long ping", maskedFrame(0x89, QByteArray(126, 'p')), BrowserSocket::CloseProtocolError},
        {"continuation first", maskedFrame(0x80, hello), BrowserSocket::CloseProtocolError},
        {"text not UTF-8", maskedFrame(0x81, "\xff\xfe"), BrowserSocket::CloseBadData},
        // Only the head of a frame too large: refused before its payload.
        {"frame too large",
         maskedFrame(0x81, QByteArray(BrowserSocket::MaxMessage + 6 * 1024, 'x')).left(14),
         BrowserSocket::CloseTooBig},
        {"message too large in pieces",
         maskedFrame(0x01, QByteArray(BrowserSocket::MaxMessage / 2 + 1024, 'x')) +
             maskedFrame(0x80, QByteArray(BrowserSocket::MaxMessage / 2 + 1024, 'x')),
         BrowserSocket::CloseTooBig},
    };
    // This page must still work after every bad frame has closed its own socket.
    auto other = openConnected();
    for (const Case& c : cases) {
        // A new raw socket for each case, since each case ends with its socket closed.
        auto raw = rawSocket();
        raw->write(c.bytes);
        ServerFrames got;
        EXPECT_EQ(got.waitForClose(*raw), c.code) << c.fault;
    }
    other->send(sendText(1, QStringLiteral("still here")));
    EXPECT_TRUE(other->waitForType(QStringLiteral("sent"))[QStringLiteral("ok")].toBool());
}

TEST_F(Gateway, ControlFrameFloodClosesOnlyTheFlooder) {
    auto other = openConnected();
    auto raw = rawSocket();
    raw->write(maskedFrame(0x81, R"({"t":"hello","lang":"de"})"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return gateway->sessionCount() == 2; }, 10000));
    ServerFrames got;
    // Three pings a second for three seconds are no flood.
    for (int i = 0; i < 9; ++i) {
        raw->write(maskedFrame(0x89, "still there?"));
        QTest::qWait(330);
    }
    // 0: no close frame came and the socket is still open.
    EXPECT_EQ(got.closeCode(*raw), 0);
    EXPECT_EQ(gateway->attachedSessions(), 2);

    // Pings as fast as they go: closed with 1008, while the other page
    // goes on talking.
    QByteArray burst;
    for (int i = 0; i < 50; ++i)
        burst += maskedFrame(0x89, QByteArray(125, 'p'));
    int code = 0;
    int id = 1;
    for (int round = 0; round < 400 && code == 0; ++round) {
        // A new burst is written only while less than 64 KiB waits to be sent, so the raw socket's
        // own buffer stays bounded.
        if (raw->bytesToWrite() < 64 * 1024)
            raw->write(burst);
        QTest::qWait(25);
        code = got.closeCode(*raw);
        // Every 20th round the other page sends a text and must get its "sent" back with the
        // matching id while the flood goes on.
        if (round % 20 == 0) {
            other->send(sendText(id, QStringLiteral("Runde %1").arg(id)));
            const QJsonObject sent = other->waitForType(QStringLiteral("sent"));
            EXPECT_EQ(sent[QStringLiteral("id")].toInt(), id);
            EXPECT_TRUE(sent[QStringLiteral("ok")].toBool());
            ++id;
        }
    }
    // 400 rounds of at least 25 ms give the gateway about 10 s to close the flooder.
    EXPECT_EQ(code, BrowserSocket::ClosePolicy);
    // Only the other page stays attached.
    ASSERT_TRUE(QTest::qWaitFor([&] { return gateway->attachedSessions() == 1; }, 10000));
    // The flooder's session waits for a better page.
    EXPECT_EQ(gateway->sessionCount(), 2);
}
