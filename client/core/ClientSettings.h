#pragma once

#include <QString>

#include <array>

namespace palaverix::client {

enum SoundSlot : int {
    SoundSystemMessage = 0,
    SoundPublicText = 1,
    SoundPrivateText = 2,
};

// The client's settings, held for the whole run.
struct ClientSettings {
    static inline const QString DefaultServerAddress = QStringLiteral("192.168.0.1");

    bool AlwaysOnFront = false;
    bool PopupAny = false;
    // Host name or dotted IPv4 address; empty means never connect, only listen.
    QString ServerAddress = DefaultServerAddress;
    // Empty keeps the name the server assigns.
    QString UserName;
    std::array<QString, 3> SoundFiles;
    // Desktop notifications of what reaches the hidden window; with the text
    // hidden they name only the sender.
    bool Notify = true;
    bool NotifyHideText = false;
    // The chat history: kept at all, and for how many days and lines at
    // most (oldest first). Values outside the ranges read as the defaults.
    static constexpr int MinHistoryDays = 1;
    static constexpr int MaxHistoryDays = 36500;
    static constexpr int MinHistoryLines = 1000;
    static constexpr int MaxHistoryLines = 100'000'000;
    bool History = true;
    int HistoryDays = 365;
    int HistoryLines = 2'000'000;

    friend bool operator==(const ClientSettings&, const ClientSettings&) = default;
};

} // namespace palaverix::client
