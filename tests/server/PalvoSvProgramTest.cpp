#include "Frame.h"
#include "TestPeer.h"

#include <QProcess>
#include <QTcpServer>
#include <gtest/gtest.h>

using namespace palaverix;

namespace {

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The server program as a child process, with what it said on stderr.
struct ServerProcess {
    QProcess process;
    QByteArray err;

    bool start(quint16 port, QStringList extra = {QStringLiteral("--headless")}) {
        process.start(QStringLiteral(PALVOSV_PATH),
                      extra + QStringList{QStringLiteral("--port"), QString::number(port)});
        return process.waitForStarted(10000);
    }
    bool said(const char* what) {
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

} // namespace

TEST(PalvoSvProgram, HeadlessServerGreetsAPlainSocketAndStopsOnTerm) {
    const quint16 port = freePort();
    ServerProcess server;
    ASSERT_TRUE(server.start(port));
    ASSERT_TRUE(server.said("listening")) << server.err.constData();
    EXPECT_TRUE(server.err.contains(QByteArray::number(port)));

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
    EXPECT_TRUE(p.readAllStandardOutput().contains("--port"));
    p.start(QStringLiteral(PALVOSV_PATH), {QStringLiteral("--port"), QStringLiteral("99999")});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_NE(p.exitCode(), 0);
}

TEST(PalvoSvProgram, PortInUseIsReportedRetriedAndRecovered) {
    QTcpServer blocker;
    ASSERT_TRUE(blocker.listen(QHostAddress::AnyIPv4, 0));
    const quint16 port = blocker.serverPort();
    ServerProcess server;
    ASSERT_TRUE(server.start(port));
    ASSERT_TRUE(server.said("cannot listen")) << server.err.constData();
    EXPECT_TRUE(server.err.contains("in use")) << server.err.constData();
    blocker.close();
    ASSERT_TRUE(server.said("listening again")) << server.err.constData();
    TestPeer peer;
    ASSERT_TRUE(peer.connectTo(port));
    EXPECT_TRUE(peer.waitForCode(MsgName));
    EXPECT_TRUE(server.stop());
}

TEST(PalvoSvProgram, KilledServerListensAgainAtOnceOnTheSamePort) {
    const quint16 port = freePort();
    ServerProcess first;
    ASSERT_TRUE(first.start(port));
    ASSERT_TRUE(first.said("listening"));
    TestPeer peer;
    ASSERT_TRUE(peer.connectTo(port));
    ASSERT_TRUE(peer.waitForCode(MsgName));
    first.process.kill(); // SIGKILL: no cleanup, connections left to the kernel
    ASSERT_TRUE(first.process.waitForFinished(10000));
    ASSERT_TRUE(peer.waitForDisconnect());

    ServerProcess second;
    ASSERT_TRUE(second.start(port));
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
    const quint16 port = freePort();
    ServerProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":999"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    server.process.setProcessEnvironment(env);
    ASSERT_TRUE(server.start(port, {}));
    ASSERT_TRUE(server.said("listening")) << server.err.constData();
    EXPECT_TRUE(server.err.contains("running without tray icon until one appears"))
        << server.err.constData();
    EXPECT_FALSE(server.err.contains("tray shell")) << server.err.constData();
    TestPeer peer;
    ASSERT_TRUE(peer.connectTo(port));
    EXPECT_TRUE(peer.waitForCode(MsgName));
    EXPECT_TRUE(server.stop());
}

// Without an Avahi daemon (here: no system bus at all) the server serves as
// ever and says once that it is not announced; --no-announce does not try.
TEST(PalvoSvProgram, WithoutAnnouncementItServesAndSaysSoOnce) {
    for (const bool optedOut : {false, true}) {
        SCOPED_TRACE(optedOut ? "--no-announce" : "no daemon");
        const quint16 port = freePort();
        ServerProcess server;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                   QStringLiteral("unix:path=/nonexistent/palaverix-test-bus"));
        server.process.setProcessEnvironment(env);
        QStringList args{QStringLiteral("--headless")};
        if (optedOut)
            args << QStringLiteral("--no-announce");
        ASSERT_TRUE(server.start(port, args));
        ASSERT_TRUE(server.said("listening")) << server.err.constData();
        TestPeer peer;
        ASSERT_TRUE(peer.connectTo(port));
        ASSERT_TRUE(peer.waitForFrames(3));
        ASSERT_TRUE(server.stop());
        server.err += server.process.readAllStandardError();
        EXPECT_EQ(server.err.count("PalvoSv: not announced on the local network"), optedOut ? 0 : 1)
            << server.err.constData();
        EXPECT_FALSE(server.err.contains("PalvoSv: announced")) << server.err.constData();
    }
}
