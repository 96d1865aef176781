#include "ChatServer.h"
#include "ClientHarness.h"
#include "CommonRules.h"
#include "HeldPort.h"
#include "ListeningPort.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <chrono>

using namespace palaverix;
using namespace palaverix::client;
using namespace std::chrono_literals;

namespace {

// A client that ticks by itself, fast, and only ever connects.
std::unique_ptr<ClientHarness> tickingClient(quint16 port, const QString& name) {
    auto c = std::make_unique<ClientHarness>(QStringLiteral("127.0.0.1"), port, name);
    c->client.setTickInterval(100ms);
    return c;
}

// Starts the server program on loopback and returns the port it says it
// listens on (port 0: the one the system picked); 0 when it does not listen.
quint16 startServer(QProcess& server, quint16 port = 0) {
    server.start(QStringLiteral(PALVOSV_PATH),
                 {QStringLiteral("--headless"), QStringLiteral("--listen"),
                  QStringLiteral("127.0.0.1"), QStringLiteral("--port"), QString::number(port)});
    if (!server.waitForStarted(10000))
        return 0;
    QByteArray err;
    quint16 said = 0;
    const auto listening = [&] {
        err += server.readAllStandardError();
        said = listeningPortIn(err);
        return said != 0;
    };
    return QTest::qWaitFor(listening, 20000) ? said : 0;
}

} // namespace

TEST(ClientRecovery, KilledServerIsRejoinedWithAFreshUserList) {
    QProcess first;
    const quint16 port = startServer(first);
    ASSERT_NE(port, 0);
    auto anna = tickingClient(port, QStringLiteral("Anna"));
    auto bert = tickingClient(port, QStringLiteral("Bert"));
    anna->client.start();
    bert->client.start();
    ASSERT_TRUE(anna->waitConnected(20000));
    ASSERT_TRUE(bert->waitConnected(20000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return anna->client.userListItems().contains(QStringLiteral("Bert")); }));

    first.kill();
    ASSERT_TRUE(first.waitForFinished(10000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !anna->client.isConnected() && !bert->client.isConnected(); }));
    EXPECT_TRUE(anna->view.logContains(anna->client.LoadText(161)));

    // The same port again at once: the clients come back by themselves and
    // see each other in a new list.
    QProcess second;
    ASSERT_EQ(startServer(second, port), port);
    ASSERT_TRUE(anna->waitConnected(20000));
    ASSERT_TRUE(bert->waitConnected(20000));
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return anna->client.userListItems().contains(QStringLiteral("Bert")) &&
               bert->client.userListItems().contains(QStringLiteral("Anna"));
    }));
    EXPECT_EQ(anna->client.userCount(), 1);
    EXPECT_TRUE(anna->client.caption().contains(QStringLiteral("Anna")));

    anna->client.shutdown();
    bert->client.shutdown();
    second.terminate();
    EXPECT_TRUE(second.waitForFinished(10000));
}

TEST(ClientRecovery, RefusingAddressIsRetriedQuietlyUntilAServerAnswers) {
    // The port is the test's, held without listening: callers are refused.
    const HeldPort held;
    const quint16 port = held.port();
    ASSERT_NE(port, 0);
    auto c = tickingClient(port, QStringLiteral("Carla"));
    c->client.start();
    const int bannerLines = c->client.chatLog().LogLines();
    // Every tick while not connected dials again; eleven ticks leave at
    // least ten refused attempts behind. The counter wraps at
    // TrayRecreateTicks, far beyond what passes between two looks.
    const int firstTick = c->client.tickCounter();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return (c->client.tickCounter() - firstTick + TrayRecreateTicks) % TrayRecreateTicks >=
                   11;
        },
        20000));
    EXPECT_FALSE(c->client.isConnected());
    EXPECT_EQ(c->client.chatLog().LogLines(), bannerLines) << "a refused attempt is not shown";
    EXPECT_EQ(c->view.settingsDialogs, 0);

    server::ChatServer server{port};
    server.setListenAddresses({QHostAddress(QHostAddress::LocalHost)});
    server.start();
    ASSERT_TRUE(server.isListening());
    ASSERT_TRUE(c->waitConnected(20000));
    EXPECT_TRUE(c->waitForLog(c->client.LoadText(160)));
    c->client.shutdown();
}
