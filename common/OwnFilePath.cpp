/*
 * Builds the path of a file next to the running program that shares its base name, and chooses the
 * extension's letter case from the folder and name.
 */
#include "OwnFilePath.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace palaverix {

QString OwnFilePath(const QString& extension) {
    const QFileInfo program(QCoreApplication::applicationFilePath());
    return ownFilePath(program.absolutePath(), program.fileName(), extension);
}

QString ownFilePath(const QString& folder, const QString& programFileName,
                    const QString& extension) {
    // The root folder is the only one that already ends in a separator.
    QString path = folder.endsWith(u'/') ? folder : folder + u'/';
    if (extension.compare(QStringLiteral("EXE"), Qt::CaseInsensitive) == 0)
        return path + programFileName;
    // For CHAT.EXE in C:/APPS with "ini", the path becomes C:/APPS/CHAT. and then
    // C:/APPS/CHAT.INI. A name without a dot gets one appended.
    const qsizetype lastDot = programFileName.lastIndexOf(u'.');
    path += lastDot < 0 ? programFileName + u'.' : programFileName.first(lastDot + 1);
    const bool noLowerCase = path == path.toUpper();
    return path + (noLowerCase && !extension.isEmpty() ? extension.toUpper() : extension.toLower());
}

} // namespace palaverix
