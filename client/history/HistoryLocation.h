#pragma once

#include <QString>

namespace palaverix::client {

// The history file's path: beside the settings file when that one lies
// beside the program, otherwise in dataHome/palaverix/; named after the
// settings file ("PalvoGer.ini" gives "PalvoGer.history.sqlite").
QString historyLocation(const QString& settingsPath, const QString& settingsBesideProgram,
                        const QString& dataHome);
// historyLocation() with the user's data folder ($XDG_DATA_HOME, default
// ~/.local/share).
QString defaultHistoryLocation(const QString& settingsPath, const QString& settingsBesideProgram);

} // namespace palaverix::client
