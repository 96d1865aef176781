#pragma once

#include <QString>

namespace palaverix::client::SettingsKeys {

// Keys as written; reading compares them in upper case.
inline const QString AlwaysOnFront = QStringLiteral("AlwaysOnFront");
inline const QString PopupAny = QStringLiteral("PopupAny");
inline const QString ServerAddress = QStringLiteral("ServerAddress");
inline const QString UserName = QStringLiteral("UserName");
inline const QString SoundMsg = QStringLiteral("SoundMsg");
inline const QString SoundText = QStringLiteral("SoundText");
inline const QString SoundPrivate = QStringLiteral("SoundPrivate");
// Written after the keys above, which keep their order; readers that do not
// know them skip them.
inline const QString Notify = QStringLiteral("Notify");
inline const QString NotifyHideText = QStringLiteral("NotifyHideText");
// The chat history: the switch and how much it keeps, after the above.
inline const QString History = QStringLiteral("History");
inline const QString HistoryDays = QStringLiteral("HistoryDays");
inline const QString HistoryLines = QStringLiteral("HistoryLines");

// The settings file's extension as handed to AppFilePath.
inline const QString FileExtension = QStringLiteral("INI");

} // namespace palaverix::client::SettingsKeys
