// The gateway's end of a WebSocket on any bytes a browser can send after
// the upgrade, over a real loopback connection. Whatever the bytes, the
// input it holds stays within one chunk, one frame and one message, what
// it queues for the browser within its cap and one frame more, no message
// is longer than the largest allowed, and the socket either stays open
// with nothing left unread or ends.
#include "BrowserSocket.h"
#include "WaitUntil.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace palaverix::web;

namespace {

[[noreturn]] void fail(const char* what, long long value = 0) {
    std::fprintf(stderr, "browser frames: %s (%lld)\n", what, value);
    std::abort();
}

struct World {
    int argc = 1;
    char arg0[8] = "fuzz";
    char* argv[2] = {arg0, nullptr};
    QCoreApplication app{argc, argv};
    QTcpServer server;

    World() {
        if (!server.listen(QHostAddress::LocalHost, 0))
            fail("cannot listen");
    }
};

World& world() {
    static World w;
    return w;
}

constexpr qint64 MaxHeld =
    BrowserSocket::ReadChunk + 14 + BrowserSocket::MaxMessage + BrowserSocket::MaxMessage;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    World& w = world();
    QTcpSocket browser;
    browser.connectToHost(QHostAddress::LocalHost, w.server.serverPort());
    if (!waitUntil([&] { return w.server.hasPendingConnections(); }))
        fail("no connection");
    QPointer<BrowserSocket> socket(
        new BrowserSocket(w.server.nextPendingConnection(), QHostAddress::LocalHost, {}));
    bool ended = false;
    QObject::connect(socket.data(), &BrowserSocket::ended, [&] { ended = true; });
    QObject::connect(socket.data(), &BrowserSocket::textMessageReceived, [](const QString& text) {
        if (text.size() > BrowserSocket::MaxMessage)
            fail("message over the limit", text.size());
    });
    auto check = [&] {
        if (!socket)
            return;
        if (socket->bufferedInput() > MaxHeld)
            fail("input held beyond its bound", socket->bufferedInput());
        if (socket->bytesToWrite() > BrowserSocket::MaxQueued + 200)
            fail("output queued beyond its cap", socket->bytesToWrite());
    };
    if (!waitUntil([&] { return browser.state() == QAbstractSocket::ConnectedState; }))
        fail("not connected");
    browser.write(reinterpret_cast<const char*>(data), qint64(size));
    // Until the socket took every byte, or ended.
    if (!waitUntil([&] {
            check();
            browser.readAll();
            return ended || !socket ||
                   (browser.bytesToWrite() == 0 && socket->connection()->bytesAvailable() == 0);
        }))
        fail("input neither taken nor refused");
    check();
    if (socket && !ended && socket->connection()->bytesAvailable() > 0)
        fail("input left unread");
    browser.abort();
    delete socket.data();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
