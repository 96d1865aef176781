#pragma once

#include <QString>

namespace palaverix::client {

// The history file's path: beside the settings file when that one lies
// beside the program (so in a folder only the user may write) and neither
// the file nor its journal files there is anything but the user's own
// (HistoryDatabase::foreignFile), otherwise in dataHome/palaverix/; named
// after the settings file ("PalvoGer.ini" gives "PalvoGer.history.sqlite").
// refused gets the file beside the program that was passed over.
QString historyLocation(const QString& settingsPath, const QString& settingsBesideProgram,
                        const QString& dataHome, QString* refused = nullptr);
// historyLocation() with the user's data folder ($XDG_DATA_HOME, default
// ~/.local/share).
QString defaultHistoryLocation(const QString& settingsPath, const QString& settingsBesideProgram,
                               QString* refused = nullptr);

} // namespace palaverix::client
