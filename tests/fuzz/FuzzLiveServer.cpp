// Several loopback clients send fuzzed byte streams to one live server. After
// each input the server must still answer a well-behaved client, and once the
// fuzzing clients are gone it must hold nothing of them.
#include "ChatServer.h"
#include "Frame.h"
#include "FrameReader.h"
#include "WaitUntil.h"

#include <QCoreApplication>
#include <QTcpSocket>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace palaverix;
using palaverix::server::ChatServer;

namespace {

struct World {
    int argc = 1;
    char arg0[8] = "fuzz";
    char* argv[2] = {arg0, nullptr};
    QCoreApplication app{argc, argv};
    ChatServer server{0};
    QTcpSocket observer;
    FrameReader observerReader;
    int userListReplies = 0;

    World() {
        server.start();
        if (!server.isListening())
            std::abort();
        QObject::connect(&observer, &QIODevice::readyRead, [this] {
            observerReader.feed(observer.readAll(), [this](const FrameView& f) {
                if (f.code == MsgUserList)
                    ++userListReplies;
            });
        });
        observer.connectToHost(QStringLiteral("127.0.0.1"), server.listeningPort());
        if (!waitUntil([&] { return userListReplies == 1; }))
            std::abort();
    }
};

World& world() {
    static World w;
    return w;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    World& w = world();
    if (size < 1)
        return 0;
    // First byte: number of fuzzing clients (1..4). Then the input is dealt
    // out in runs: a byte choosing the client and run length, then the run.
    const int clients = 1 + data[0] % 4;
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int i = 0; i < clients; ++i) {
        sockets.push_back(std::make_unique<QTcpSocket>());
        sockets.back()->connectToHost(QStringLiteral("127.0.0.1"), w.server.listeningPort());
    }
    if (!waitUntil([&] {
            for (auto& s : sockets)
                if (s->state() != QAbstractSocket::ConnectedState)
                    return false;
            return true;
        }))
        std::abort();

    std::size_t i = 1;
    while (i < size) {
        const std::uint8_t sel = data[i++];
        const std::size_t len = std::min<std::size_t>(1 + (sel >> 2), size - i);
        sockets[sel % clients]->write(reinterpret_cast<const char*>(data + i), qint64(len));
        i += len;
    }
    for (auto& s : sockets)
        s->flush();
    // Fuzzing clients read nothing on purpose; drain them so the server does
    // not count them as stuck readers within one input.
    const int before = w.userListReplies;
    w.observer.write(buildFrame(MsgUserList, {}));
    if (!waitUntil([&] {
            for (auto& s : sockets)
                s->readAll();
            return w.userListReplies > before;
        }))
        std::abort(); // the server stopped answering

    for (auto& s : sockets)
        s->abort();
    sockets.clear();
    if (!waitUntil([&] { return w.server.connectedCount() == 1; }))
        std::abort(); // a departure went missing
    return 0;
}
