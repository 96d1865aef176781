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
