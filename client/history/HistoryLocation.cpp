/*
 * Picks the history file's path: beside the settings file only when those settings are the ones
 * beside the program and foreignFile() finds nothing there, else under dataHome/palaverix/;
 * defaultHistoryLocation() supplies the standard data folder.
 */
#include "HistoryLocation.h"

#include "HistoryDatabase.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace palaverix::client {

QString historyLocation(const QString& settingsPath, const QString& settingsBesideProgram,
                        const QString& dataHome, QString* refused) {
    const QFileInfo settings(settingsPath);
    const QString name = settings.completeBaseName() + QStringLiteral(".history.sqlite");
    if (settingsPath == settingsBesideProgram) {
        const QString beside = settings.absolutePath() + u'/' + name;
        const QString foreign = HistoryDatabase::foreignFile(beside);
        if (foreign.isEmpty())
            return beside;
        // The passed-over file is reported, and the path falls back to the data folder below.
        if (refused)
            *refused = foreign;
    }
    return dataHome + QStringLiteral("/palaverix/") + name;
}

QString defaultHistoryLocation(const QString& settingsPath, const QString& settingsBesideProgram,
                               QString* refused) {
    return historyLocation(settingsPath, settingsBesideProgram,
                           QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
                           refused);
}

} // namespace palaverix::client
