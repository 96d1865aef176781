#pragma once

#include "ClientEdition.h"
#include "ClientShell.h"
#include "MemorySettings.h"
#include "ScriptedServer.h"
#include "TestPeer.h"
#include "frmMain.h"

#include <QTest>

// A main window with its shell. The client ticks only when a test or
// arriving data asks, and connects or listens as `draw` says.
struct ShellHarness {
    explicit ShellHarness(const palaverix::client::ClientEdition& edition, bool tray,
                          const QString& serverAddress, quint16 connectPort = 1,
                          const QString& userName = QStringLiteral("Anna"))
        : window(edition), shell(window, tray) {
        attachTestClient(window.client(), store, serverAddress, userName, connectPort,
                         [this] { return draw; });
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
