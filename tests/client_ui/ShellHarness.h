#pragma once

#include "ClientEdition.h"
#include "ClientShell.h"
#include "SettingsStore.h"
#include "TestPeer.h"
#include "frmMain.h"

#include <QTcpServer>
#include <QTest>

#include <chrono>
#include <unistd.h>
#include <vector>

// Settings handed over in memory: every client here gets a loopback or empty
// server address, never the built-in default.
class MemorySettings : public palaverix::client::SettingsStore {
public:
    bool LoadSettings(palaverix::client::ClientSettings& settings) override {
        settings = initial;
        return readable;
    }
    void SaveSettings(const palaverix::client::ClientSettings& settings) override {
        saved.push_back(settings);
    }

    palaverix::client::ClientSettings initial;
    bool readable = true;
    std::vector<palaverix::client::ClientSettings> saved;
};

// Stands in for the chat server on a loopback address: takes one client and
// collects the frames it sends.
class LoopbackServer : public QTcpServer {
public:
    explicit LoopbackServer(const QHostAddress& address = QHostAddress::LocalHost,
                            quint16 port = 0) {
        listen(address, port);
    }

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

// A main window with its shell. The client ticks only when a test or
// arriving data asks, and connects or listens as `draw` says.
struct ShellHarness {
    explicit ShellHarness(const palaverix::client::ClientEdition& edition, bool tray,
                          const QString& serverAddress, quint16 connectPort = 1,
                          const QString& userName = QStringLiteral("Anna"))
        : window(edition), shell(window, tray) {
        store.initial.ServerAddress = serverAddress;
        store.initial.UserName = userName;
        auto& client = window.client();
        client.setSettingsStore(&store);
        client.setArguments({});
        client.setConnectPort(connectPort);
        client.setListenPort(0);
        client.setTickInterval(std::chrono::hours(1));
        client.setDraw([this] { return draw; });
    }

    palaverix::client::ChatClient& client() { return window.client(); }

    bool waitConnected(int timeoutMs = 10000) {
        return QTest::qWaitFor([this] { return window.client().isConnected(); }, timeoutMs);
    }

    int draw = 1; // 0 listens, anything else connects
    MemorySettings store;
    palaverix::client::frmMain window;
    palaverix::client::ClientShell shell;
};
