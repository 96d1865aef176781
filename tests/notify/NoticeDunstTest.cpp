// Desktop notifications shown by a real notification service (dunst) on a
// private session bus, for texts that a real PalvoSv relays to a client in
// the background. Runs inside notice_dunst.sh, which brings the display, the
// bus and dunst; PALVOSV names the server program.
#include "ClientShell.h"
#include "DesktopNotifier.h"
#include "Frame.h"
#include "MemorySettings.h"
#include "TestPeer.h"
#include "frmMain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

using namespace palaverix;
using namespace palaverix::client;

namespace {

QByteArray dunstctl(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("dunstctl"), args);
    if (!p.waitForFinished(20000))
        return {};
    return p.readAllStandardOutput();
}

struct Shown {
    qint64 id;
    QString appName;
    QString summary;
    QString body;
};

// Closes what dunst shows and reads its history, newest first.
std::vector<Shown> closeAllAndReadHistory(std::size_t expected) {
    dunstctl({QStringLiteral("close-all")});
    std::vector<Shown> out;
    // The caller checks what came; a short history fails there with its text.
    (void)QTest::qWaitFor(
        [&] {
            out.clear();
            const QJsonObject doc =
                QJsonDocument::fromJson(dunstctl({QStringLiteral("history")})).object();
            const QJsonArray entries = doc.value(QStringLiteral("data")).toArray().at(0).toArray();
            for (const QJsonValue& e : entries) {
                const QJsonObject o = e.toObject();
                auto field = [&](const char* name) {
                    return o.value(QLatin1String(name)).toObject().value(QStringLiteral("data"));
                };
                out.push_back({field("id").toInteger(), field("appname").toString(),
                               field("summary").toString(), field("body").toString()});
            }
            return out.size() >= expected;
        },
        20000);
    return out;
}

// PalvoSv on a free loopback port, stopped at the end.
struct Server {
    QProcess process;
    quint16 port = 0;

    bool start() {
        process.start(qEnvironmentVariable("PALVOSV"),
                      {QStringLiteral("--headless"), QStringLiteral("--no-announce"),
                       QStringLiteral("--port"), QStringLiteral("0")});
        if (!process.waitForStarted(10000))
            return false;
        QByteArray err;
        const bool listening = QTest::qWaitFor(
            [&] {
                err += process.readAllStandardError();
                return err.contains("listening on port ") && err.contains(" (all");
            },
            20000);
        if (!listening)
            return false;
        const qsizetype at = err.indexOf("listening on port ") + 18;
        port = quint16(err.mid(at, err.indexOf(' ', at) - at).toUInt());
        return port != 0;
    }
    ~Server() {
        process.terminate();
        process.waitForFinished(10000);
    }
};

struct Peer {
    TestPeer socket;
    bool join(quint16 port, const QByteArray& name) {
        if (!socket.connectTo(port))
            return false;
        socket.send(buildFrame(MsgName, name));
        return socket.waitFor(
            [&](const Frame& f) { return f.code == MsgName && f.field1 == name; });
    }
};

class DesktopNotices : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("PALVOSV") ||
            qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "runs only inside notice_dunst.sh (display, bus and dunst)";
        ASSERT_TRUE(server.start());
        window = std::make_unique<frmMain>(germanEdition());
        // No tray on this display: the window goes to the background by
        // being minimized.
        shell = std::make_unique<ClientShell>(*window, false);
        attachTestClient(window->client(), store, QStringLiteral("127.0.0.1"),
                         QStringLiteral("Anna"), server.port, [] { return 1; });
        window->client().start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->client().isConnected(); }, 20000));
        shown = std::make_unique<QSignalSpy>(&shell->notifier(), &DesktopNotifier::shown);
    }
    // Anna puts her window away once she has seen the others come in; there
    // is no tray on this display, so it is minimized.
    void toBackground(int others) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->client().userCount() == others; }, 20000));
        window->showMinimized();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->isWindowHidden(); }, 20000));
    }
    void TearDown() override {
        shown.reset();
        shell.reset();
        window.reset();
        dunstctl({QStringLiteral("close-all")});
    }

    // The id of the notice the client handed to dunst as the n-th.
    qint64 waitShown(qsizetype n) {
        if (!QTest::qWaitFor([&] { return shown->size() >= n; }, 20000))
            return -1;
        return shown->at(n - 1).at(0).toLongLong();
    }

    Server server;
    MemorySettings store;
    std::unique_ptr<frmMain> window;
    std::unique_ptr<ClientShell> shell;
    std::unique_ptr<QSignalSpy> shown;
};

} // namespace

TEST_F(DesktopNotices, ShowSenderAndFirstLineReplacingPerSenderAndMarkPrivateOnes) {
    Peer berta, carl, dora;
    ASSERT_TRUE(berta.join(server.port, "Berta"));
    ASSERT_TRUE(carl.join(server.port, "Carl"));
    toBackground(2);

    berta.socket.send(buildFrame(MsgPublic, "Hallo Anna|zweite Zeile"));
    const qint64 bertaId = waitShown(1);
    ASSERT_GT(bertaId, 0);
    berta.socket.send(buildFrame(MsgPublic, "Noch etwas <b>&"));
    EXPECT_EQ(waitShown(2), bertaId) << "Berta's second text does not replace her first";
    // A join is told under the name the server gives first.
    ASSERT_TRUE(dora.socket.connectTo(server.port));
    const qint64 joinId = waitShown(3);
    ASSERT_GT(joinId, 0);
    EXPECT_NE(joinId, bertaId);
    // A private text also brings the window back, so it comes last.
    carl.socket.send(buildFrame(MsgPrivate, "Anna", "Nur f\xfcr dich|Rest"));
    const qint64 carlId = waitShown(4);
    ASSERT_GT(carlId, 0);
    EXPECT_NE(carlId, bertaId) << "Carl's text replaces Berta's";
    EXPECT_NE(carlId, joinId);

    const QString shot = qEnvironmentVariable("PALAVERIX_SCREENSHOT");
    if (!shot.isEmpty()) {
        QTest::qWait(500); // drawn before the picture; the picture is no check
        QProcess::execute(QStringLiteral("import"),
                          {QStringLiteral("-window"), QStringLiteral("root"), shot});
    }

    const std::vector<Shown> history = closeAllAndReadHistory(3);
    ASSERT_EQ(history.size(), 3u) << "one notification per sender";
    std::map<qint64, Shown> byId;
    for (const Shown& s : history) {
        EXPECT_EQ(s.appName, QStringLiteral("PalvoGer"));
        byId[s.id] = s;
    }
    EXPECT_EQ(byId[bertaId].summary, QStringLiteral("Berta"));
    // dunst takes markup in the body, so the text goes escaped to show as
    // typed; the history gives the body as it came.
    EXPECT_EQ(byId[bertaId].body, QStringLiteral("Noch etwas &lt;b&gt;&amp;"));
    EXPECT_EQ(byId[carlId].summary, QStringLiteral("Carl (persönlich)"));
    EXPECT_EQ(byId[carlId].body, QStringLiteral("Nur für dich"));
    EXPECT_EQ(byId[joinId].summary, QStringLiteral("#4 ist jetzt da"));
    EXPECT_EQ(byId[joinId].body, QString());
}

TEST_F(DesktopNotices, HiddenTextNamesOnlyTheSender) {
    window->client().settings().NotifyHideText = true;
    Peer berta;
    ASSERT_TRUE(berta.join(server.port, "Berta"));
    toBackground(1);
    berta.socket.send(buildFrame(MsgPublic, "Geheimnis"));
    const qint64 id = waitShown(1);
    const std::vector<Shown> history = closeAllAndReadHistory(1);
    const auto it =
        std::find_if(history.begin(), history.end(), [id](const Shown& s) { return s.id == id; });
    ASSERT_NE(it, history.end());
    EXPECT_EQ(it->summary, QStringLiteral("Berta"));
    EXPECT_EQ(it->body, QString());
}

TEST_F(DesktopNotices, DefaultActionBringsTheWindowBack) {
    Peer berta;
    ASSERT_TRUE(berta.join(server.port, "Berta"));
    toBackground(1);
    berta.socket.send(buildFrame(MsgPublic, "Bist du da?"));
    ASSERT_GT(waitShown(1), 0);
    ASSERT_TRUE(window->isWindowHidden());
    QSignalSpy activated(&shell->notifier(), &DesktopNotifier::activated);
    dunstctl({QStringLiteral("action"), QStringLiteral("0")});
    ASSERT_TRUE(activated.wait(20000) || !activated.isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isWindowHidden(); }, 20000));
}

TEST_F(DesktopNotices, SwitchedOffShowsNothing) {
    window->client().settings().Notify = false;
    toBackground(0);
    Peer berta;
    ASSERT_TRUE(berta.join(server.port, "Berta"));
    berta.socket.send(buildFrame(MsgPublic, "Hallo"));
    // Berta's own socket gets her text back once the server relayed it to
    // everybody, Anna included; Anna's client has handled it by the time a
    // further round trip through it is done.
    ASSERT_TRUE(berta.socket.waitFor(
        [](const Frame& f) { return f.code == MsgPublic && f.field2 == "Hallo"; }));
    berta.socket.send(buildFrame(MsgPrivate, "Anna", "ping"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window->client().chatLog().LogText().contains(QStringLiteral("ping")); },
        20000));
    QCoreApplication::processEvents();
    EXPECT_EQ(shown->size(), 0);
    EXPECT_EQ(dunstctl({QStringLiteral("count"), QStringLiteral("displayed")}).trimmed(), "0");
}
