/*
 * Ties each of the two client editions to its text table, its version numbers and its feature
 * switches, each built once in a function-local static and handed out by reference. Callers ask
 * for a text by its German role number; LoadText runs it through the edition's renumbering list
 * before reading the edition's table. versionLine feeds both version templates and the three
 * version numbers to the shared formatter. AppFilePath chooses between the two side-file path
 * rules of MODUL_ApplicationBase.
 */
#include "ClientEdition.h"

#include "ClientTexts.h"
#include "EnglishClientVersion.h"
#include "GermanClientVersion.h"
#include "MODUL_ApplicationBase.h"
#include "TextTemplate.h"

namespace palaverix::client {

namespace {

// English numbers for roles kept elsewhere; for example TextVersionPlain (101) is read from
// English entry 100. A -1 makes the role empty: without it TextMenuAbout (140) would read English
// 140, "Show Palaverix". Roles not listed keep their German number.
constexpr TextRenumbering kEnglishNumbers[] = {
    {TextAboutTitle, -1}, {TextVersionPlain, 100}, {TextVersionBeta, 101},
    {TextCopyright, 102}, {TextMenuAbout, -1},     {TextMenuShow, 140},
    {TextMenuQuit, 141},  {TextSetupAbout, -1},    {TextSetupClose, 301},
};

} // namespace

// The list is searched in order and the first match wins. A role missing from the list passes
// through unchanged, so the German edition's empty list maps every role to itself.
QString ClientEdition::LoadText(int role) const {
    int number = role;
    for (const TextRenumbering& r : renumbered) {
        if (r.role == role) {
            number = r.tableNumber;
            break;
        }
    }
    // A -1 from the list gives an empty string without reading the table.
    return number < 0 ? QString() : table->LoadText(number);
}

// Both texts go through LoadText, so in the English edition the version templates are read from
// entries 100 and 101.
QString ClientEdition::versionLine() const {
    return palaverix::versionLine(LoadText(TextVersionPlain), LoadText(TextVersionBeta),
                                  versionMajor, versionMinor, versionRevision);
}

// FromCommandLine leaves the switch and reaches the cached command-line rule below, as any other
// value would.
QString ClientEdition::AppFilePath(QStringView x) const {
    switch (appPaths) {
    case AppPathRule::FromProgramFile:
        return MODUL_ApplicationBase::AppFilePathFromProgramFile(x);
    case AppPathRule::FromCommandLine:
        break;
    }
    return MODUL_ApplicationBase::AppFilePath(x);
}

// Built on the first call, with thread-safe static initialisation, and the same object is returned
// on every later call.
const ClientEdition& germanEdition() {
    static const ClientEdition edition{
        .programName = "PalvoGer",
        .table = &germanTexts(),
        .renumbered = {},
        .versionMajor = GermanClientVersion::major,
        .versionMinor = GermanClientVersion::minor,
        .versionRevision = GermanClientVersion::revision,
        .soundNotifications = true,
        .hasAboutBox = true,
        .hasAddressBox = true,
        .settingsDialogHidesMainWindow = false,
        .trayMenu = TrayMenuKind::Full,
        .trayClicks = TrayClickRule::IgnoredWhileSettingsOpen,
        .settingsSaved = SettingsSaveTime::AtSettingsDialogClose,
        .ticksOnlyWhileWindowEnabled = false,
        .appPaths = AppPathRule::FromCommandLine,
    };
    return edition;
}

const ClientEdition& englishEdition() {
    // renumbered views kEnglishNumbers, a namespace-scope array that lasts the whole run.
    static const ClientEdition edition{
        .programName = "Palvo",
        .table = &englishTexts(),
        .renumbered = kEnglishNumbers,
        .versionMajor = EnglishClientVersion::major,
        .versionMinor = EnglishClientVersion::minor,
        .versionRevision = EnglishClientVersion::revision,
        .soundNotifications = false,
        .hasAboutBox = false,
        .hasAddressBox = false,
        .settingsDialogHidesMainWindow = true,
        .trayMenu = TrayMenuKind::ShowAndQuit,
        .trayClicks = TrayClickRule::MenuOnlyWhileHidden,
        .settingsSaved = SettingsSaveTime::AtMainWindowUnload,
        .ticksOnlyWhileWindowEnabled = true,
        .appPaths = AppPathRule::FromProgramFile,
    };
    return edition;
}

} // namespace palaverix::client
