#pragma once

#include "ChatClient.h"
#include "SettingsStore.h"

#include <QString>

#include <chrono>
#include <functional>
#include <vector>

// Settings handed over without a file; every test client gets a loopback or
// empty server address this way, never the built-in default.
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

// Gives a test client its settings from the store and keeps it from acting on
// its own: it listens on a free port only and ticks only when a test or
// arriving data asks. The draw decides each tick (0 listens, else connects).
inline void attachTestClient(palaverix::client::ChatClient& client, MemorySettings& store,
                             const QString& serverAddress, const QString& userName,
                             quint16 connectPort, std::function<int()> draw) {
    store.initial.ServerAddress = serverAddress;
    store.initial.UserName = userName;
    client.setSettingsStore(&store);
    client.setArguments({});
    client.setConnectPort(connectPort);
    client.setListenPort(0);
    client.setTickInterval(std::chrono::hours(1));
    client.setDraw(std::move(draw));
}
