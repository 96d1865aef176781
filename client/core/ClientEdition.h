#pragma once

#include "TextTable.h"

#include <QString>

#include <span>

namespace palaverix::client {

// A role whose number in an edition's table differs from the German number;
// tableNumber -1 means the edition has no text for that role.
struct TextRenumbering {
    int role;
    int tableNumber;
};

// The tray icon's right-button menu. Both end with a separator and the
// history item, after the items below, which keep their indices.
enum class TrayMenuKind {
    // About, open, settings, quit, with separators between them (7 items).
    Full,
    // Show and quit with a separator between them (3 items).
    ShowAndQuit,
};

// How clicks on the tray icon are taken.
enum class TrayClickRule {
    // Left button down or double-click restores, right button down opens the
    // menu; every click is ignored while the settings dialog is open.
    IgnoredWhileSettingsOpen,
    // Left button down or double-click always restores; right button down
    // opens the menu only while the main window is not visible.
    MenuOnlyWhileHidden,
};

// When the settings reach the disk.
enum class SettingsSaveTime {
    // Each time the settings dialog closes.
    AtSettingsDialogClose,
    // When the main window unloads; the dialog's close does not write.
    AtMainWindowUnload,
};

// Where the paths of the program's side files come from.
enum class AppPathRule {
    // The program path on the process command line, read once and kept.
    FromCommandLine,
    // The program's folder and file name as the platform reports them, read
    // on every call.
    FromProgramFile,
};

// What tells the two client editions apart: the text table, the version and
// the features one of them lacks. The program picks one at build time; the
// code asks these fields, never which edition it is.
struct ClientEdition {
    const char* programName = "";
    const TextTable* table = nullptr;
    std::span<const TextRenumbering> renumbered;
    int versionMajor = 0;
    int versionMinor = 0;
    int versionRevision = 0;

    // Sound slots: the three sound settings, the settings dialog's sound
    // frame and the sound step on receipt.
    bool soundNotifications = true;
    // The about box, reached from the tray menu and the settings dialog.
    bool hasAboutBox = true;
    // The server address is edited in the IPv4 address box vxIPBoxA, which
    // takes dotted addresses only; without it a plain text box takes a host
    // name or an address as typed.
    bool hasAddressBox = true;
    // While the settings dialog is open the main window is hidden and
    // disabled (and the timer's ticks are skipped); closing it shows and
    // enables the window again.
    bool settingsDialogHidesMainWindow = false;
    TrayMenuKind trayMenu = TrayMenuKind::Full;
    TrayClickRule trayClicks = TrayClickRule::IgnoredWhileSettingsOpen;
    SettingsSaveTime settingsSaved = SettingsSaveTime::AtSettingsDialogClose;
    // The timer's ticks run only while the main window is enabled; ticks for
    // arriving data and for the settings dialog's close run regardless.
    bool ticksOnlyWhileWindowEnabled = false;
    AppPathRule appPaths = AppPathRule::FromCommandLine;

    // The text of a role, asked for by its German number.
    QString LoadText(int role) const;
    // "Palaverix Klient 1.00 [beta 2]" and the like.
    QString versionLine() const;
    // A side file of the program by this edition's path rule; "INI" names
    // the settings file.
    QString AppFilePath(QStringView x) const;
};

const ClientEdition& germanEdition();
const ClientEdition& englishEdition();

} // namespace palaverix::client
