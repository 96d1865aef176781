#pragma once

#include "SettingsStore.h"

#include <QString>
#include <QStringList>

namespace palaverix::client {

// The settings file: one key, an equals sign and a value per line, in
// Windows-1252, lines ended by CR LF. Editions without sound slots neither
// read nor write the three sound lines.
class SettingsFile : public SettingsStore {
public:
    SettingsFile(QString path, bool soundNotifications);

    bool LoadSettings(ClientSettings& settings) override;
    void SaveSettings(const ClientSettings& settings) override;
    const QString& path() const { return m_path; }

    // Applies one line (without its line end) to settings.
    static void applyLine(QStringView line, ClientSettings& settings, bool soundNotifications);
    // The lines SaveSettings writes, in order, without line ends.
    static QStringList lines(const ClientSettings& settings, bool soundNotifications);
    // The number at the start of text, 0 when there is none ("1.0x" gives 1).
    static double leadingNumber(QStringView text);

    // Beside the program when that folder is the user's own and nobody else
    // may write in it, and the file there is missing (and the folder
    // writable) or the user's own; otherwise under configHome/palaverix, so
    // that a program installed in a read-only folder still keeps its
    // settings and nobody can plant settings in a shared folder. refused
    // gets the file beside the program when it was passed over for other
    // users' rights (not when the folder is merely read-only).
    static QString location(const QString& besideProgram, const QString& configHome,
                            QString* refused = nullptr);
    // location() for the file beside this program (the edition's
    // AppFilePath("INI")) and the user's configuration folder
    // ($XDG_CONFIG_HOME, default ~/.config).
    static QString defaultLocation(const QString& besideProgram, QString* refused = nullptr);

private:
    QString m_path;
    bool m_soundNotifications;
};

} // namespace palaverix::client
