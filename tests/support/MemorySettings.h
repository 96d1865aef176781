#pragma once

#include "SettingsStore.h"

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
