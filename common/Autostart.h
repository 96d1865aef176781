#pragma once

#include <QString>
#include <QStringList>

// Starting a program with the user's session. An entry names a program and
// its arguments under a name of its own, in the machine-wide list or in the
// current user's list. Nothing here reports errors: whatever the system
// refuses simply reads back as "not enabled".
namespace palaverix::autostart {

enum class Scope { MachineWide, CurrentUser };

struct Entry {
    Scope scope = Scope::CurrentUser;
    QString name;
    QString program;
    QStringList arguments;
};

// The client starts for every user of the machine, hidden in the tray.
inline Entry clientEntry(const QString& programPath) {
    return {Scope::MachineWide,
            QStringLiteral("vxChatClient"),
            programPath,
            {QStringLiteral("/AUTORUN")}};
}

// The server starts with the current user's session.
inline Entry serverEntry(const QString& programPath) {
    return {Scope::CurrentUser, QStringLiteral("vxChatServer"), programPath, {}};
}

// The command line that starts exactly this program with these arguments:
// the program path always in double quotes, an argument only where it needs
// them. For a plain path this is "path" /AUTORUN and the like.
QString commandLine(const QString& program, const QStringList& arguments);

// Whether the entry exists and starts commandLine(program, arguments),
// letter case ignored.
bool isEnabled(const Entry& entry);

// Write or replace the entry; false when the system refuses.
bool enable(const Entry& entry);

// Remove the entry; false when it remains.
bool disable(const Entry& entry);

// Where the list of that scope lives.
QString listFolder(Scope scope);

} // namespace palaverix::autostart
