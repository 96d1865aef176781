#pragma once

#include "TestPeer.h"

#include <QTcpServer>

#include <unistd.h>

// Stands in for a server on a loopback address (a free port unless given):
// accepts one client, collects what it sends and sends exactly the bytes a
// test gives it, split or broken as it likes.
class ScriptedServer : public QTcpServer {
public:
    explicit ScriptedServer(const QHostAddress& address = QHostAddress::LocalHost,
                            quint16 port = 0) {
        listen(address, port);
    }

    quint16 port() const { return serverPort(); }
    bool waitForClient(int timeoutMs = 10000) {
        return QTest::qWaitFor(
            [&] { return peer.socket.state() == QAbstractSocket::ConnectedState; }, timeoutMs);
    }

    TestPeer peer;

protected:
    void incomingConnection(qintptr descriptor) override {
        if (peer.socket.state() == QAbstractSocket::UnconnectedState)
            peer.socket.setSocketDescriptor(descriptor);
        else
            ::close(int(descriptor));
    }
};
