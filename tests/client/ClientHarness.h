#pragma once

#include "ChatClient.h"
#include "ClientEdition.h"
#include "FakeView.h"
#include "MemorySettings.h"

#include <QTest>

// A client with a fake window. Its timer is slow enough never to fire during
// a test, so every tick is one the test or the arriving data asks for, and
// its draw connects unless a test says otherwise.
struct ClientHarness {
    explicit ClientHarness(
        const QString& serverAddress, quint16 connectPort = 1, const QString& userName = {},
        const palaverix::client::ClientEdition& edition = palaverix::client::germanEdition())
        : client(edition, view) {
        attachTestClient(client, store, serverAddress, userName, connectPort,
                         [this] { return draw; });
    }

    bool waitConnected(int timeoutMs = 10000) {
        return QTest::qWaitFor([this] { return client.isConnected(); }, timeoutMs);
    }
    bool waitForLog(const QString& line, int timeoutMs = 10000) {
        return QTest::qWaitFor([&] { return view.logContains(line); }, timeoutMs);
    }

    int draw = 1; // 0 listens, anything else connects
    FakeView view;
    MemorySettings store;
    palaverix::client::ChatClient client;
};
