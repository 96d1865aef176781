#include "HistoryLocation.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace palaverix::client {

QString historyLocation(const QString& settingsPath, const QString& settingsBesideProgram,
                        const QString& dataHome) {
    const QFileInfo settings(settingsPath);
    const QString name = settings.completeBaseName() + QStringLiteral(".history.sqlite");
    if (settingsPath == settingsBesideProgram)
        return settings.absolutePath() + u'/' + name;
    return dataHome + QStringLiteral("/palaverix/") + name;
}

QString defaultHistoryLocation(const QString& settingsPath, const QString& settingsBesideProgram) {
    return historyLocation(settingsPath, settingsBesideProgram,
                           QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

} // namespace palaverix::client
