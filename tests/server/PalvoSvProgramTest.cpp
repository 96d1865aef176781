#include "FloodGate.h"
#include "FloodPeers.h"
#include "Frame.h"
#include "HeldPort.h"
#include "ListeningPort.h"
#include "RefusedOptions.h"
#include "TestPeer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <sys/socket.h>
#include <vector>

using namespace palaverix;

namespace {

// The server program as a child process, with what it said on stderr. It
// takes the port it is given, by default 0: the system picks a free one and
// the server says which.
struct ServerProcess {
    QProcess process;
    QByteArray err;

    bool start(QStringList extra = {QStringLiteral("--headless")}, quint16 port = 0) {
        process.start(QStringLiteral(PALVOSV_PATH),
                      extra + QStringList{QStringLiteral("--port"), QString::number(port)});
        return process.waitForStarted(10000);
    }
    // Started and listening; port() then tells where.
    bool startListening(quint16 port = 0) {
        return start({QStringLiteral("--headless")}, port) && said("listening");
    }
    // Started with at most that many descriptors, soft and hard limit alike.
    bool startWithDescriptors(int descriptors) {
        process.start(
            QStringLiteral("sh"),
            {QStringLiteral("-c"),
             QStringLiteral("ulimit -n %1 && exec \"$0\" --headless --port 0").arg(descriptors),
             QStringLiteral(PALVOSV_PATH)});
        return process.waitForStarted(10000);
    }
    // The port of the first "listening on port N" line; 0 before it came.
    quint16 port() const { return listeningPortIn(err); }
    // CPU time the process has used, in clock ticks.
    long cpuTicks() const {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(process.processId()));
        if (!stat.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        return fields.value(11).toLong() + fields.value(12).toLong(); // utime + stime
    }
    // Every line the server wrote is one of its own.
    void expectOnlyOwnLines() {
        err += process.readAllStandardError();
        for (const QByteArray& line : err.split('\n')) {
            if (!line.isEmpty()) {
                EXPECT_TRUE(line.startsWith("PalvoSv: ")) << line.constData();
                EXPECT_FALSE(line.contains("qt: ")) << line.constData();
            }
        }
    }
    bool said(const QByteArray& what) {
        return QTest::qWaitFor(
            [&] {
                err += process.readAllStandardError();
                return err.contains(what);
            },
            20000);
    }
    bool stop() {
        process.terminate();
        return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }
};

// A caller on that port is taken and named.
void expectGreeting(quint16 port, const QString& address = QStringLiteral("127.0.0.1")) {
    TestPeer peer;
    peer.socket.connectToHost(address, port);
    ASSERT_TRUE(peer.socket.waitForConnected(5000)) << qPrintable(address);
    EXPECT_TRUE(peer.waitForCode(MsgName));
}

} // namespace

TEST(PalvoSvProgram, HeadlessServerGreetsAPlainSocketAndStopsOnTerm) {
    ServerProcess server;
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.said("listening on port ")) << server.err.constData();
    ASSERT_TRUE(server.said(" (all IPv4 addresses; this machine is ")) << server.err.constData();
    const quint16 port = server.port();
    ASSERT_NE(port, 0) << server.err.constData();

    TestPeer peer;
    ASSERT_TRUE(peer.connectTo(port));
    ASSERT_TRUE(peer.waitForFrames(3));
    EXPECT_EQ(peer.frames[0], (Frame{MsgName, "#1", ""}));
    EXPECT_EQ(peer.frames[1].field1, "Palaverix Server 1.00 [beta 4]");
    peer.send(buildFrame(MsgPublic, "hi"));
    Frame f;
    ASSERT_TRUE(peer.waitForCode(MsgPublic, &f));
    EXPECT_EQ(f, (Frame{MsgPublic, "#1", "hi"}));

    EXPECT_TRUE(server.stop());
    EXPECT_TRUE(peer.waitForDisconnect());
}

TEST(PalvoSvProgram, VersionHelpAndBadPort) {
    QProcess p;
    p.start(QStringLiteral(PALVOSV_PATH), {QStringLiteral("--version")});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_TRUE(p.readAllStandardOutput().contains("Palaverix Server 1.00 [beta 4]"));
    p.start(QStringLiteral(PALVOSV_PATH), {QStringLiteral("--help")});
    ASSERT_TRUE(p.waitForFinished(10000));
    const QByteArray help = p.readAllStandardOutput();
    EXPECT_TRUE(help.contains("--port"));
    EXPECT_TRUE(help.contains("--flood-limit <bytes>"));
    p.start(QStringLiteral(PALVOSV_PATH), {QStringLiteral("--port"), QStringLiteral("99999")});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_NE(p.exitCode(), 0);
}

namespace {

class PalvoSvOptions : public ::testing::TestWithParam<RefusedOptions> {};

} // namespace

// A value the server cannot use stops it before it listens, with status 2
// and one line that says what is wrong.
TEST_P(PalvoSvOptions, AreRefusedAtStartWithAClearMessage) {
    expectRefused(QStringLiteral(PALVOSV_PATH), "PalvoSv",
                  {QStringLiteral("--headless"), QStringLiteral("--port"), QStringLiteral("0")},
                  GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PalvoSvOptions,
    ::testing::Values(
        RefusedOptions{
            "port_over_the_range",
            {"--port", "65536"},
            "invalid --port \"65536\": a port is a decimal number 0-65535 without leading zeros"},
        RefusedOptions{"listen_twice",
                       {"--listen", "127.0.0.1", "--listen", "127.0.0.1"},
                       "--listen 127.0.0.1 is given twice"},
        RefusedOptions{"listen_everywhere_and_on_one",
                       {"--listen", "0.0.0.0", "--listen", "127.0.0.1"},
                       "--listen 0.0.0.0 (every address) overlaps --listen 127.0.0.1; give either "
                       "0.0.0.0 alone or the addresses"},
        RefusedOptions{"listen_partial_address",
                       {"--listen", "127.1"},
                       "invalid --listen \"127.1\": not an IPv4 address (four decimal numbers "
                       "0-255, e.g. 192.168.1.10)"},
        RefusedOptions{"listen_multicast",
                       {"--listen", "224.0.0.251"},
                       "invalid --listen \"224.0.0.251\": a multicast address; listen on an "
                       "address of this machine"},
        RefusedOptions{"allow_empty", {"--allow", ""}, "invalid --allow \"\": no network given"},
        RefusedOptions{"allow_octal",
                       {"--allow", "0177.0.0.1"},
                       "invalid --allow \"0177.0.0.1\": \"0177\" has a leading zero, which some "
                       "programs read as octal; write the decimal number without it"},
        RefusedOptions{"allow_host_bits_set",
                       {"--allow", "10.0.0.1/8"},
                       "invalid --allow \"10.0.0.1/8\": host bits are set; did you mean "
                       "10.0.0.0/8?"},
        RefusedOptions{"flood_limit_with_a_unit",
                       {"--flood-limit", "64k"},
                       "invalid --flood-limit \"64k\": a rate is a decimal number of bytes per "
                       "second 0-1073741824 without leading zeros (0: no limit)"},
        RefusedOptions{"flood_limit_negative",
                       {"--flood-limit", "-1"},
                       "invalid --flood-limit \"-1\": a rate is a decimal number of bytes per "
                       "second 0-1073741824 without leading zeros (0: no limit)"},
        RefusedOptions{"flood_limit_over_the_range",
                       {"--flood-limit", "1073741825"},
                       "invalid --flood-limit \"1073741825\": a rate is a decimal number of "
                       "bytes per second 0-1073741824 without leading zeros (0: no limit)"}),
    [](const auto& info) { return std::string(info.param.behaviour); });

TEST(PalvoSvProgram, ServesOnTheAddressesItCanBindAndRetriesOnlyTheOthers) {
    // The port is the test's on 127.0.0.1 (held, not listening) and taken by
    // another listener on 127.0.0.2.
    const HeldPort held("127.0.0.1");
    ASSERT_NE(held.port(), 0);
    HeldPort taken("127.0.0.2", held.port(), true);
    ASSERT_NE(taken.port(), 0);
    const QByteArray port = QByteArray::number(held.port());

    ServerProcess server;
    ASSERT_TRUE(server.start({QStringLiteral("--headless"), QStringLiteral("--listen"),
                              QStringLiteral("127.0.0.1"), QStringLiteral("--listen"),
                              QStringLiteral("127.0.0.2")},
                             held.port()));
    ASSERT_TRUE(server.said("cannot listen on 127.0.0.2 port " + port +
                            ": Address already in use; retrying this address every 2 s"))
        << server.err.constData();
    ASSERT_TRUE(server.said("listening on port " + port + " (127.0.0.1; this machine is "))
        << server.err.constData();
    expectGreeting(held.port(), QStringLiteral("127.0.0.1"));

    taken.close();
    ASSERT_TRUE(server.said("listening again on port " + port + " (127.0.0.2; this machine is "))
        << server.err.constData();
    expectGreeting(held.port(), QStringLiteral("127.0.0.2"));
    EXPECT_EQ(server.err.count("cannot listen"), 1) << server.err.constData();
    EXPECT_TRUE(server.stop());
    server.expectOnlyOwnLines();
}

TEST(PalvoSvProgram, PortInUseIsReportedRetriedAndRecovered) {
    QTcpServer blocker;
    ASSERT_TRUE(blocker.listen(QHostAddress::AnyIPv4, 0));
    const quint16 port = blocker.serverPort();
    ServerProcess server;
    ASSERT_TRUE(server.start({QStringLiteral("--headless")}, port));
    ASSERT_TRUE(server.said("cannot listen")) << server.err.constData();
    EXPECT_TRUE(server.err.contains("in use")) << server.err.constData();
    blocker.close();
    ASSERT_TRUE(server.said("listening again")) << server.err.constData();
    expectGreeting(port);
    EXPECT_TRUE(server.stop());
}

TEST(PalvoSvProgram, KilledServerListensAgainAtOnceOnTheSamePort) {
    ServerProcess first;
    ASSERT_TRUE(first.startListening()) << first.err.constData();
    const quint16 port = first.port();
    TestPeer peer;
    ASSERT_TRUE(peer.connectTo(port));
    ASSERT_TRUE(peer.waitForCode(MsgName));
    first.process.kill(); // SIGKILL: no cleanup, connections left to the kernel
    ASSERT_TRUE(first.process.waitForFinished(10000));
    ASSERT_TRUE(peer.waitForDisconnect());

    // The port the killed server held, at once.
    ServerProcess second;
    ASSERT_TRUE(second.start({QStringLiteral("--headless")}, port));
    ASSERT_TRUE(second.said("listening")) << second.err.constData();
    EXPECT_FALSE(second.err.contains("cannot listen")) << second.err.constData();
    TestPeer again;
    ASSERT_TRUE(again.connectTo(port));
    Frame f;
    ASSERT_TRUE(again.waitForCode(MsgName, &f));
    EXPECT_EQ(f.field1, "#1");
    EXPECT_TRUE(second.stop());
}

TEST(PalvoSvProgram, WithADisplayButNoTrayItLoadsItsShellAndServesHeadless) {
    // A display name with the offscreen platform: the shell module loads, no
    // notification area exists, so the server says so and serves anyway.
    ServerProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":999"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    server.process.setProcessEnvironment(env);
    ASSERT_TRUE(server.start({}));
    ASSERT_TRUE(server.said("listening")) << server.err.constData();
    EXPECT_TRUE(server.err.contains("running without tray icon until one appears"))
        << server.err.constData();
    EXPECT_FALSE(server.err.contains("tray shell")) << server.err.constData();
    expectGreeting(server.port());
    EXPECT_TRUE(server.stop());
}

TEST(PalvoSvProgram, UsersLeavingWithAResetLeaveNoForeignLines) {
    ServerProcess server;
    ASSERT_TRUE(server.startListening()) << server.err.constData();
    const quint16 port = server.port();
    TestPeer observer;
    ASSERT_TRUE(observer.connectTo(port));
    ASSERT_TRUE(observer.waitForCode(MsgUserList));

    std::vector<std::unique_ptr<TestPeer>> users;
    for (int i = 0; i < 20; ++i) {
        users.push_back(std::make_unique<TestPeer>());
        ASSERT_TRUE(users.back()->connectTo(port));
        ASSERT_TRUE(users.back()->waitForCode(MsgUserList));
    }
    for (auto& u : users) {
        // Unread input and no lingering: the close is a reset.
        u->send(buildFrame(MsgPublic, "bye"));
        linger hard{1, 0};
        ::setsockopt(int(u->socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        u->socket.abort();
    }
    int left = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            while (observer.waitForCode(MsgDisconnected, nullptr, 0))
                ++left;
            return left == 20;
        },
        20000));
    EXPECT_TRUE(server.stop());
    server.expectOnlyOwnLines();
}

// One user sends big public texts as fast as TCP takes them. With the
// default flood limit a reader that reads four times the limit is never
// closed and gets every text of a normal user and the whole flood in order;
// the flooder is held back, not closed.
TEST(PalvoSvProgram, AFlooderIsHeldBackAndClosesNoReaderThatKeepsUp) {
    ServerProcess server;
    ASSERT_TRUE(server.startListening()) << server.err.constData();
    const quint16 port = server.port();
    QElapsedTimer since;
    since.start();

    Flooder flooder; // #1
    ASSERT_TRUE(flooder.connectTo(port));
    ASSERT_TRUE(QTest::qWaitFor([&] { return flooder.greeted; }, 10000));
    PacedReader reader(port, 4 * FloodGate::DefaultRate); // #2
    ASSERT_TRUE(reader.connected());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return reader.has([](const Frame& f) { return f.code == MsgUserList; }); }, 10000));
    TestPeer talker; // #3
    ASSERT_TRUE(talker.connectTo(port));
    ASSERT_TRUE(talker.waitForCode(MsgUserList));

    flooder.start();
    constexpr int Texts = 40;
    QList<QByteArray> expected;
    for (int i = 0; i < Texts; ++i)
        expected.append("T" + QByteArray::number(i));
    int said = 0;
    QTimer talk;
    QObject::connect(&talk, &QTimer::timeout, [&] {
        if (said < Texts)
            talker.send(buildFrame(MsgPublic, expected[said++]));
    });
    talk.start(50);
    auto textsIn = [&] {
        QList<QByteArray> texts;
        for (const Frame& f : reader.frames) {
            if (f.code == MsgPublic && f.field1 == "#3")
                texts.append(f.field2);
        }
        return texts;
    };
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return reader.closed() || textsIn().size() == Texts; }, 120000))
        << textsIn().size() << " texts in";
    const qint64 elapsedMs = since.elapsed();
    flooder.stop();

    EXPECT_FALSE(reader.closed()) << "a reader at four times the limit was closed";
    EXPECT_EQ(textsIn(), expected);
    for (std::size_t i = 0; i < reader.floodNumbers.size(); ++i)
        ASSERT_EQ(reader.floodNumbers[i], int(i));
    EXPECT_FALSE(reader.has([](const Frame& f) { return f.code == MsgDisconnected; }))
        << "somebody was closed";
    EXPECT_EQ(flooder.socket.state(), QAbstractSocket::ConnectedState);
    // The server took no more of the flood than the burst and the rate for
    // the time that passed.
    const qint64 mostTaken = FloodGate::Burst + FloodGate::DefaultRate * elapsedMs / 1000;
    EXPECT_LE(qint64(reader.floodNumbers.size()) * Flooder::FrameBytes, mostTaken)
        << reader.floodNumbers.size() << " flood texts in " << elapsedMs << " ms";
    EXPECT_GT(flooder.sent, int(mostTaken / Flooder::FrameBytes))
        << "the flooder never sent faster than the limit";
    EXPECT_TRUE(server.stop());
    server.expectOnlyOwnLines();
}

TEST(PalvoSvProgram, OutOfDescriptorsCallersWaitAndAreAllServedWithoutSpinning) {
#ifdef PALAVERIX_SANITIZED_SERVER
    // The undefined-behaviour checker opens a pipe to probe memory when it
    // checks an object's type; in a process without a free descriptor that
    // fails and it reports a sound call as a bad type.
    GTEST_SKIP() << "needs a server built without the sanitizers";
#endif
    ServerProcess server;
    ASSERT_TRUE(server.startWithDescriptors(40));
    ASSERT_TRUE(server.said("listening")) << server.err.constData();
    const quint16 port = server.port();

    std::vector<std::unique_ptr<TestPeer>> callers;
    for (int i = 0; i < 60; ++i) {
        callers.push_back(std::make_unique<TestPeer>());
        ASSERT_TRUE(callers.back()->connectTo(port)); // the kernel's queue takes them
    }
    ASSERT_TRUE(server.said("cannot take callers now")) << server.err.constData();
    // The machine's address in that line is the one it listened with.
    const QByteArray listeningLine = server.err.left(server.err.indexOf('\n'));
    const QByteArray address =
        listeningLine.mid(listeningLine.lastIndexOf(' ') + 1).chopped(1); // "... is X)"
    EXPECT_TRUE(server.err.contains("this machine is " + address + ")")) << server.err.constData();

    // Out of descriptors with callers waiting, the server idles.
    const long before = server.cpuTicks();
    QTest::qWait(2000);
    const long used = server.cpuTicks() - before;
    EXPECT_LT(used, 50) << "clock ticks used in 2 s while out of descriptors";

    std::vector<std::unique_ptr<TestPeer>> waiting;
    int served = 0;
    for (auto& c : callers) {
        if (c->frames.empty()) {
            waiting.push_back(std::move(c));
        } else {
            ++served;
            c->socket.disconnectFromHost();
        }
    }
    ASSERT_GT(served, 0);
    ASSERT_FALSE(waiting.empty());
    // As users leave, every waiting caller is taken and greeted in turn
    // (and leaves again, making room for the next).
    for (auto& w : waiting) {
        EXPECT_TRUE(w->waitForCode(MsgName, nullptr, 20000));
        EXPECT_EQ(w->socket.state(), QAbstractSocket::ConnectedState);
        w->socket.disconnectFromHost();
    }
    EXPECT_TRUE(server.said("taking callers again"));
    EXPECT_FALSE(server.err.contains("listening again")) << server.err.constData();
    EXPECT_TRUE(server.stop());
    server.expectOnlyOwnLines();
}

// Without an Avahi daemon (here: no system bus at all) the server serves as
// ever and says once that it is not announced; --no-announce does not try.
TEST(PalvoSvProgram, WithoutAnnouncementItServesAndSaysSoOnce) {
    for (const bool optedOut : {false, true}) {
        SCOPED_TRACE(optedOut ? "--no-announce" : "no daemon");
        ServerProcess server;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                   QStringLiteral("unix:path=/nonexistent/palaverix-test-bus"));
        server.process.setProcessEnvironment(env);
        QStringList args{QStringLiteral("--headless")};
        if (optedOut)
            args << QStringLiteral("--no-announce");
        ASSERT_TRUE(server.start(args));
        ASSERT_TRUE(server.said("listening")) << server.err.constData();
        TestPeer peer;
        ASSERT_TRUE(peer.connectTo(server.port()));
        ASSERT_TRUE(peer.waitForFrames(3));
        ASSERT_TRUE(server.stop());
        server.err += server.process.readAllStandardError();
        EXPECT_EQ(server.err.count("PalvoSv: not announced on the local network"), optedOut ? 0 : 1)
            << server.err.constData();
        EXPECT_FALSE(server.err.contains("PalvoSv: announced")) << server.err.constData();
    }
}
