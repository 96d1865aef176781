// A browser session on any message a page can send: the input is the text
// of one WebSocket message (and the hello a new socket starts with). The
// session is connected to a loopback socket standing in for the chat
// server, so texts and names really go out; the page's socket runs on a Qt
// socket that is not connected, so every view change is serialised. After
// each message the session must still take a well-formed text and send it
// upstream.
#include "BrowserSocket.h"
#include "WaitUntil.h"
#include "WebSession.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace palaverix;
using namespace palaverix::web;

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "web message: %s\n", what);
    std::abort();
}

struct World {
    int argc = 1;
    char arg0[8] = "fuzz";
    char* argv[2] = {arg0, nullptr};
    QCoreApplication app{argc, argv};
    QTcpServer server;
    QTcpSocket* upstream = nullptr;
    QByteArray received;
    std::unique_ptr<WebSession> session;

    World() {
        if (!server.listen(QHostAddress::LocalHost, 0))
            fail("cannot listen");
        WebSession::Timing timing;
        timing.tick = std::chrono::hours(1);
        timing.pingInterval = std::chrono::hours(1);
        timing.resumeWindow = std::chrono::hours(1);
        session = std::make_unique<WebSession>(
            client::germanEdition(), Upstream{QStringLiteral("127.0.0.1"), server.serverPort()},
            QStringLiteral("Fuzz"), QByteArray(32, 'a'), QHostAddress::LocalHost, timing);
        session->start();
        if (!waitUntil([&] { return server.hasPendingConnections(); }))
            fail("no connection");
        upstream = server.nextPendingConnection();
        if (!waitUntil([&] { return session->client().isConnected(); }))
            fail("not connected");
    }

    void drain() {
        QCoreApplication::processEvents();
        // Sockets a session let go are deleted later: outside an event loop
        // that means here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        received += upstream->readAll();
        if (received.size() > 1024 * 1024)
            received.clear();
    }
};

BrowserSocket* unconnectedPage() {
    return new BrowserSocket(new QTcpSocket, QHostAddress::LocalHost, {});
}

World& world() {
    static World w;
    return w;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    World& w = world();
    const QString message = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)parseHello(message);
    (void)editionForLanguages(message);
    if (!w.session->isAttached())
        w.session->attach(unconnectedPage(), true);
    w.session->handleMessage(message);
    w.drain();

    // Still working: a plain text goes out whole.
    w.received.clear();
    if (!w.session->isAttached())
        w.session->attach(unconnectedPage(), true);
    w.session->handleMessage(QStringLiteral(R"({"t":"send","id":1,"text":"probe"})"));
    if (!waitUntil([&] {
            w.drain();
            return w.received.contains("probe");
        }))
        fail("a plain text did not go out after the message");
    return 0;
}
