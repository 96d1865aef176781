#pragma once

#include "ClientSettings.h"

namespace palaverix::client {

// Where the settings come from at start and go to when the settings dialog
// closes. The program uses the settings file; tests hand settings over
// directly.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    // Replaces what it finds; false when the source could not be read (the
    // settings read before the failure stay).
    virtual bool LoadSettings(ClientSettings& settings) = 0;
    virtual void SaveSettings(const ClientSettings& settings) = 0;
};

} // namespace palaverix::client
