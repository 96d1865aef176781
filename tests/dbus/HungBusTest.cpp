// A system bus that takes the connection and never answers must not stall
// the chat: the server's announcement waits for it off the event loop.
#include "ChatServer.h"
#include "Frame.h"
#include "ServiceAnnouncer.h"
#include "TestPeer.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace palaverix;

namespace {

// A "bus": a socket that takes every connection and never says a word.
struct SilentBus {
    SilentBus() {
        listening = bus.listen(dir.filePath(QStringLiteral("bus")));
        QObject::connect(&bus, &QLocalServer::newConnection, [this] {
            while (QLocalSocket* s = bus.nextPendingConnection())
                held.push_back(s);
        });
    }
    QString address() const { return QStringLiteral("unix:path=") + bus.fullServerName(); }

    QTemporaryDir dir;
    QLocalServer bus;
    bool listening = false;
    std::vector<QLocalSocket*> held;
};

} // namespace

TEST(HungSystemBus, ChatGoesOnWhileTheAnnouncementWaitsForTheBus) {
    SilentBus bus;
    ASSERT_TRUE(bus.listening);
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().toUtf8());
    std::vector<QLocalSocket*>& held = bus.held;

    server::ChatServer server{0};
    server.start();
    ASSERT_TRUE(server.isListening());
    QStringList said;
    auto announcer = server::announceOnSystemBus(server.listeningPort(),
                                                 [&](const QString& line) { said << line; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !held.empty(); }, 20000));

    TestPeer anna, bert;
    ASSERT_TRUE(anna.connectTo(server.listeningPort()));
    ASSERT_TRUE(anna.waitForCode(MsgUserList));
    ASSERT_TRUE(bert.connectTo(server.listeningPort()));
    ASSERT_TRUE(bert.waitForCode(MsgUserList));
    anna.send(buildFrame(MsgPublic, "still here"));
    ASSERT_TRUE(bert.waitFor([](const Frame& f) { return f.field2 == "still here"; }));
    // Relayed while the bus still had not answered.
    EXPECT_TRUE(said.isEmpty()) << qPrintable(said.join(u'\n'));

    // The bus goes: the announcement gives up at once and says so.
    for (QLocalSocket* s : held)
        s->abort();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !said.isEmpty(); }, 20000));
    EXPECT_TRUE(said.first().startsWith(QStringLiteral("not announced")))
        << qPrintable(said.first());
}

// The program ends on SIGTERM as it always does, also while its bus
// connection still waits for an answer that never comes.
TEST(HungSystemBus, TheServerStillEndsOnRequest) {
    SilentBus bus;
    ASSERT_TRUE(bus.listening);
    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus.address());
    server.setProcessEnvironment(env);
    server.start(QStringLiteral(PALVOSV_PATH),
                 {QStringLiteral("--headless"), QStringLiteral("--port"), QStringLiteral("0")});
    QByteArray said;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            said += server.readAllStandardError();
            return said.contains("listening on port ") && !bus.held.empty();
        },
        20000))
        << said.constData();
    const qsizetype at = said.indexOf("listening on port ") + 18;
    const quint16 port = quint16(said.mid(at, said.indexOf(' ', at) - at).toUInt());

    TestPeer anna, bert;
    ASSERT_TRUE(anna.connectTo(port));
    ASSERT_TRUE(anna.waitForCode(MsgUserList));
    ASSERT_TRUE(bert.connectTo(port));
    ASSERT_TRUE(bert.waitForCode(MsgUserList));
    anna.send(buildFrame(MsgPublic, "still here"));
    ASSERT_TRUE(bert.waitFor([](const Frame& f) { return f.field2 == "still here"; }));

    server.terminate();
    ASSERT_TRUE(server.waitForFinished(20000));
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.exitCode(), 0);
    if (server.state() != QProcess::NotRunning)
        server.kill();
}
