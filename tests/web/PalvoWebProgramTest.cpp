/*
 * Runs the built PalvoWeb gateway as its own process and checks it from outside: bad command-line
 * values must be refused at start, and a live gateway in front of an in-process chat server must
 * limit sessions per address and keep its memory bounded under a ping flood. The fixture starts
 * the chat server first and passes its port to the gateway. It learns the gateway's own port by
 * reading the serving line from the gateway's standard error. Pages are either QWebSocket clients
 * or raw TCP sockets that write a hand-made upgrade request and masked frames, so the flood can
 * send frames at whatever rate the test chooses.
 */
#include "ChatServer.h"
#include "RefusedOptions.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>

namespace {

// Each parameter is one refused command line with its expected message, as listed in the suite
// below.
class PalvoWebOptions : public ::testing::TestWithParam<RefusedOptions> {};

} // namespace

// A value the gateway cannot use stops it before it listens or dials, with
// status 2 and one line that says what is wrong; the address options read
// as the chat server reads them.
TEST_P(PalvoWebOptions, AreRefusedAtStartWithAClearMessage) {
    // --port 0 is itself inside the accepted range 0-65535, so the refusal comes from the case's
    // own arguments, which follow it.
    expectRefused(QStringLiteral(PALVOWEB_PATH), "PalvoWeb",
                  {QStringLiteral("--port"), QStringLiteral("0")}, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PalvoWebOptions,
    ::testing::Values(
        RefusedOptions{
            "port_over_the_range",
            {"--port", "65536"},
            "invalid --port \"65536\": a port is a decimal number 0-65535 without leading zeros"},
        RefusedOptions{"listen_twice",
                       {"--listen", "127.0.0.1", "--listen", "127.0.0.1"},
                       "--listen 127.0.0.1 is given twice"},
        RefusedOptions{"listen_everywhere_and_on_one",
                       {"--listen", "127.0.0.1", "--listen", "0.0.0.0"},
                       "--listen 0.0.0.0 (every address) overlaps --listen 127.0.0.1; give either "
                       "0.0.0.0 alone or the addresses"},
        RefusedOptions{"listen_partial_address",
                       {"--listen", "127.1"},
                       "invalid --listen \"127.1\": not an IPv4 address (four decimal numbers "
                       "0-255, e.g. 192.168.1.10)"},
        RefusedOptions{"allow_octal",
                       {"--allow", "0177.0.0.1"},
                       "invalid --allow \"0177.0.0.1\": \"0177\" has a leading zero, which some "
                       "programs read as octal; write the decimal number without it"},
        RefusedOptions{"trusted_proxy_host_bits_set",
                       {"--trusted-proxy", "10.9.0.1/24"},
                       "invalid --trusted-proxy \"10.9.0.1/24\": host bits are set; did you mean "
                       "10.9.0.0/24?"},
        RefusedOptions{"server_port_zero",
                       {"--server", "127.0.0.1:0"},
                       "invalid --server \"127.0.0.1:0\": an address or host name, optionally "
                       "with :port (1-65535)"},
        RefusedOptions{"no_connections_per_address",
                       {"--connections-per-address", "0"},
                       "invalid --connections-per-address \"0\": a whole number of at least 1"},
        RefusedOptions{"no_sessions_per_address",
                       {"--sessions-per-address", "0"},
                       "invalid --sessions-per-address \"0\": a whole number of at least 1"},
        RefusedOptions{"sessions_per_address_not_a_number",
                       {"--sessions-per-address", "8x"},
                       "invalid --sessions-per-address \"8x\": a whole number of at least 1"},
        RefusedOptions{"certificate_without_key",
                       {"--cert", "/nonexistent/cert.pem"},
                       "--cert and --key go together"}),
    [](const auto& info) { return std::string(info.param.behaviour); });

namespace {

// Reads a "Vm...:  N kB" line of a process's status, in bytes; 0 when absent.
qint64 statusBytes(qint64 pid, const QByteArray& field) {
    // Example: the line "VmRSS:\t  2048 kB" is cut after the colon, trimmed to "2048 kB", split at
    // the space, and gives 2048 * 1024 = 2097152 bytes. A process that has gone or a missing field
    // gives 0, which callers check against.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The colon is part of the match, so a field whose name is a prefix of another field's
        // name cannot match the longer one.
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').front().toLongLong() * 1024;
    }
    return 0;
}

// Builds one complete client-to-server WebSocket frame. b0 is the first byte as sent: 0x81 is a
// final text frame and 0x89 a final ping. The second byte holds the mask bit and a seven-bit
// length, followed by the four mask bytes and then the payload XORed with them.
QByteArray maskedFrame(quint8 b0, const QByteArray& payload) {
    QByteArray out(1, char(b0));
    // The seven-bit length holds only 0-125. A 125-byte ping payload gives 0x80 | 125 = 0xFD.
    // Longer payloads would need the extended length forms, which are not written here.
    out += char(0x80 | payload.size()); // payloads here are under 126 bytes
    const char key[4] = {0x0F, 0x1E, 0x2D, 0x3C};
    out += QByteArray(key, 4);
    // Client frames must be masked. Byte i is XORed with key[i % 4], so the fifth payload byte
    // uses key[0] again.
    for (qsizetype i = 0; i < payload.size(); ++i)
        out += char(payload[i] ^ key[i % 4]);
    return out;
}

// A real PalvoWeb in front of a chat server in this process.
class RunningGateway : public ::testing::Test {
protected:
    // Starts the chat server on port 0 and points the gateway at the port the server actually got.
    // extra is appended after the fixed arguments, so tests add their limits without repeating the
    // defaults.
    void start(const QStringList& extra) {
        server = std::make_unique<palaverix::server::ChatServer>(0);
        server->start();
        ASSERT_TRUE(server->isListening());
        // The reader is connected before the process starts, so no early output, the serving line
        // above all, is missed. said accumulates everything the gateway writes to stderr for the
        // rest of the test.
        QObject::connect(&web, &QProcess::readyReadStandardError,
                         [this] { said += web.readAllStandardError(); });
        web.start(QStringLiteral(PALVOWEB_PATH),
                  QStringList{QStringLiteral("--port"), QStringLiteral("0"),
                              QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                              QStringLiteral("--server"),
                              QStringLiteral("127.0.0.1:%1").arg(server->listeningPort())} +
                      extra);
        // The gateway also gets --port 0, so its real port is known only from this line. The match
        // is retried on the whole of said until a nonzero port appears or 10 s pass; a timeout
        // prints what was said.
        const QRegularExpression serving(QStringLiteral("serving http://127.0.0.1:(\\d+)/"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const auto m = serving.match(QString::fromUtf8(said));
                port = m.hasMatch() ? quint16(m.captured(1).toUInt()) : 0;
                return port != 0;
            },
            10000))
            << said.constData();
    }
    // Ends the gateway and waits for it, so each test runs against a fresh process. The chat
    // server goes with the fixture afterwards.
    void TearDown() override {
        web.terminate();
        web.waitForFinished(10000);
    }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }

    // A page that said hello; welcomed tells whether it got a session.
    std::unique_ptr<QWebSocket> page(bool* welcomed, QStringList* received = nullptr) {
        // The Origin is the gateway's own address. welcomed and received are captured as pointers,
        // so both must outlive the returned socket.
        auto socket = std::make_unique<QWebSocket>(origin());
        *welcomed = false;
        QObject::connect(socket.get(), &QWebSocket::textMessageReceived,
                         [welcomed, received](const QString& m) {
                             // A welcome is any text that contains the compact form "t":"hello"
                             // without spaces. A refused page never gets one.
                             if (m.contains(QLatin1String(R"("t":"hello")")))
                                 *welcomed = true;
                             if (received)
                                 received->append(m);
                         });
        socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port)));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return socket->state() == QAbstractSocket::ConnectedState; }, 10000));
        // The hello is sent straight after the connection is made, without waiting for anything
        // back.
        socket->sendTextMessage(QStringLiteral(R"({"t":"hello","lang":"en"})"));
        return socket;
    }

    // A hand-made page after its hello.
    std::unique_ptr<QTcpSocket> rawPage() {
        auto raw = std::make_unique<QTcpSocket>();
        raw->connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(raw->waitForConnected(5000));
        const QByteArray host = "127.0.0.1:" + QByteArray::number(port);
        // The upgrade reply is never read before the hello frame follows, so later writes go out
        // at the rate the caller chooses. The key is a fixed value, and the accept header that
        // answers it is not checked.
        raw->write("GET /ws HTTP/1.1\r\nHost: " + host +
                   "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                   "Origin: http://" +
                   host + "\r\n\r\n");
        // The hello goes out masked like every client frame and asks for German.
        raw->write(maskedFrame(0x81, R"({"t":"hello","lang":"de"})"));
        return raw;
    }

    std::unique_ptr<palaverix::server::ChatServer> server;
    QProcess web;
    QByteArray said;
    quint16 port = 0;
};

} // namespace

TEST_F(RunningGateway, SaysItsSessionsAndEachAddressRefusedOncePerMinute) {
    start({QStringLiteral("--sessions-per-address"), QStringLiteral("1")});
    bool welcomed = false;
    auto first = page(&welcomed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return welcomed; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return said.contains("PalvoWeb: browser sessions: 1 (1 with a page open)\n"); },
        10000))
        << said.constData();
    // Three refusals in a row from one address. Each page is closed with code 4002 and is never
    // welcomed.
    for (int i = 0; i < 3; ++i) {
        bool refusedWelcome = false;
        auto refused = page(&refusedWelcome);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return refused->state() == QAbstractSocket::UnconnectedState; }, 10000));
        EXPECT_FALSE(refusedWelcome);
        EXPECT_EQ(int(refused->closeCode()), 4002);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return said.contains("refused a session"); }, 10000));
    // Once a minute per address, like the refused callers.
    QTest::qWait(300);
    // Three refusals must still give exactly one refusal line. The short wait above gives any
    // repeated line time to arrive before counting.
    EXPECT_EQ(said.count("PalvoWeb: refused a session for 127.0.0.1: it holds 1 sessions, the "
                         "most one address may (1 sessions in all)\n"),
              1)
        << said.constData();
}

// A page sending pings as fast as it can, reading its pongs or not, again
// and again: the gateway stays within 16 MB of its idle size, and another
// page keeps talking throughout.
TEST_F(RunningGateway, PingFloodKeepsTheGatewaySmallAndOthersTalking) {
    start({QStringLiteral("--sessions-per-address"), QStringLiteral("100")});
    bool welcomed = false;
    QStringList received;
    auto other = page(&welcomed, &received);
    ASSERT_TRUE(QTest::qWaitFor([&] { return welcomed; }, 10000));
    // A short settle before the idle size is read.
    QTest::qWait(500);
    const qint64 pid = web.processId();
    const qint64 idle = statusBytes(pid, "VmRSS");
    ASSERT_GT(idle, 0);
    // The peak from here on.
    QFile clear(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    // With the peak reset here, VmHWM read at the end covers only the flood. If the reset fails,
    // only the sampled peak is used.
    const bool peakReset = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
    clear.close();
    qint64 sampledPeak = 0;

    // 500 pings of 125 bytes, the largest payload a control frame may carry. Each frame is 1 + 1 +
    // 4 + 125 = 131 bytes, so one burst is 65500 bytes.
    QByteArray burst;
    for (int i = 0; i < 500; ++i)
        burst += maskedFrame(0x89, QByteArray(125, 'p'));
    int asked = 0;
    int floods = 0;
    QElapsedTimer flooding;
    flooding.start();
    // Each pass opens a fresh raw page and floods it until the gateway drops it or six seconds are
    // up.
    while (flooding.elapsed() < 6000) {
        auto raw = rawPage();
        // Odd-numbered floods shrink the read buffer to one byte and never read, so pongs back up.
        // Even-numbered floods read and discard them.
        const bool reads = ++floods % 2 == 0;
        if (!reads)
            raw->setReadBufferSize(1);
        while (raw->state() == QAbstractSocket::ConnectedState && flooding.elapsed() < 6000) {
            // A burst is written only while under 256 KiB waits to be sent. This bounds the test's
            // own memory while keeping the gateway's input full.
            if (raw->bytesToWrite() < 256 * 1024)
                raw->write(burst);
            if (reads)
                raw->readAll();
            QTest::qWait(10);
            sampledPeak = qMax(sampledPeak, statusBytes(pid, "VmRSS"));
            // One numbered send every 250 ms: at elapsed 0 the test sends id 1, at 250 ms id 2,
            // and so on, so asked ends as the highest id sent.
            if (flooding.elapsed() / 250 >= asked) {
                ++asked;
                other->sendTextMessage(
                    QStringLiteral(R"({"t":"send","id":%1,"text":"x%1"})").arg(asked));
            }
        }
    }
    // Every text of the other page was answered, and sent.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Waits for the highest id first; after that, each id from 1 to asked must have
            // exactly one successful answer.
            return received.filter(QStringLiteral(R"("t":"sent","id":%1,"ok":true)").arg(asked))
                       .size() == 1;
        },
        20000));
    for (int id = 1; id <= asked; ++id)
        EXPECT_EQ(received.filter(QStringLiteral(R"("t":"sent","id":%1,"ok":true)").arg(id)).size(),
                  1)
            << id;
    // At least one flooding page must have lost its connection before the six seconds ran out.
    EXPECT_GE(floods, 2);
    const qint64 peak = qMax(sampledPeak, peakReset ? statusBytes(pid, "VmHWM") : 0);
#ifndef PALAVERIX_SANITIZED
    // The bound is not checked when PALAVERIX_SANITIZED is defined; the sizes are still printed
    // below.
    EXPECT_LE(peak, idle + 16 * 1024 * 1024) << "idle " << idle << ", peak " << peak;
#endif
    std::cout << "PalvoWeb RSS idle " << idle / 1024 << " KiB, peak under ping flood "
              << peak / 1024 << " KiB over " << floods << " floods\n";
}
