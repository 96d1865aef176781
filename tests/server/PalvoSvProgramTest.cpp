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

} // namespace

TEST(PalvoSvProgram, HeadlessServerGreetsAPlainSocketAndStopsOnTerm) {
    const quint16 port = freePort();
    QProcess server;
    server.setProcessChannelMode(QProcess::SeparateChannels);
    server.start(QStringLiteral(PALVOSV_PATH),
                 {QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port)});
    ASSERT_TRUE(server.waitForStarted(10000));
    QByteArray err;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            err += server.readAllStandardError();
            return err.contains("listening");
        },
        20000))
        << err.constData();
    EXPECT_TRUE(err.contains(QByteArray::number(port)));

    TestPeer peer;
    ASSERT_TRUE(peer.connectTo(port));
    ASSERT_TRUE(peer.waitForFrames(3));
    EXPECT_EQ(peer.frames[0], (Frame{MsgName, "#1", ""}));
    EXPECT_EQ(peer.frames[1].field1, "Palaverix Server 1.00 [beta 4]");
    peer.send(buildFrame(MsgPublic, "hi"));
    Frame f;
    ASSERT_TRUE(peer.waitForCode(MsgPublic, &f));
    EXPECT_EQ(f, (Frame{MsgPublic, "#1", "hi"}));

    server.terminate();
    ASSERT_TRUE(server.waitForFinished(10000));
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.exitCode(), 0);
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
    QProcess server;
    server.start(QStringLiteral(PALVOSV_PATH),
                 {QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port)});
    ASSERT_TRUE(server.waitForStarted(10000));
    QByteArray err;
    auto stderrContains = [&](const char* what) {
        return QTest::qWaitFor(
            [&] {
                err += server.readAllStandardError();
                return err.contains(what);
            },
            20000);
    };
    ASSERT_TRUE(stderrContains("cannot listen")) << err.constData();
    EXPECT_TRUE(err.contains("in use")) << err.constData();
    blocker.close();
    ASSERT_TRUE(stderrContains("listening again")) << err.constData();
    TestPeer peer;
    ASSERT_TRUE(peer.connectTo(port));
    EXPECT_TRUE(peer.waitForCode(MsgName));
    server.terminate();
    EXPECT_TRUE(server.waitForFinished(10000));
}

TEST(PalvoSvProgram, KilledServerListensAgainAtOnceOnTheSamePort) {
    const quint16 port = freePort();
    const QStringList args = {QStringLiteral("--headless"), QStringLiteral("--port"),
                              QString::number(port)};
    QProcess first;
    first.start(QStringLiteral(PALVOSV_PATH), args);
    ASSERT_TRUE(first.waitForStarted(10000));
    TestPeer peer;
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer.connectTo(port); }, 20000));
    ASSERT_TRUE(peer.waitForCode(MsgName));
    first.kill(); // SIGKILL: no cleanup, connections left in the kernel's hands
    ASSERT_TRUE(first.waitForFinished(10000));
    ASSERT_TRUE(peer.waitForDisconnect());

    QProcess second;
    second.start(QStringLiteral(PALVOSV_PATH), args);
    ASSERT_TRUE(second.waitForStarted(10000));
    QByteArray err;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            err += second.readAllStandardError();
            return err.contains("listening");
        },
        20000));
    EXPECT_FALSE(err.contains("cannot listen")) << err.constData();
    TestPeer again;
    ASSERT_TRUE(again.connectTo(port));
    Frame f;
    ASSERT_TRUE(again.waitForCode(MsgName, &f));
    EXPECT_EQ(f.field1, "#1");
    second.terminate();
    EXPECT_TRUE(second.waitForFinished(10000));
}

TEST(PalvoSvProgram, WithADisplayButNoTrayItLoadsItsShellAndServesHeadless) {
    // A display name with the offscreen platform: the shell module loads, no
    // notification area exists, so the server says so and serves anyway.
    const quint16 port = freePort();
    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":999"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    server.setProcessEnvironment(env);
    server.start(QStringLiteral(PALVOSV_PATH), {QStringLiteral("--port"), QString::number(port)});
    ASSERT_TRUE(server.waitForStarted(10000));
    QByteArray err;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            err += server.readAllStandardError();
            return err.contains("listening");
        },
        20000))
        << err.constData();
    EXPECT_TRUE(err.contains("no notification area")) << err.constData();
    EXPECT_FALSE(err.contains("tray shell")) << err.constData();
    TestPeer peer;
    ASSERT_TRUE(peer.connectTo(port));
    EXPECT_TRUE(peer.waitForCode(MsgName));
    server.terminate();
    EXPECT_TRUE(server.waitForFinished(10000));
    EXPECT_EQ(server.exitCode(), 0);
}
