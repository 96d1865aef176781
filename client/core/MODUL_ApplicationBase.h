#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

// Paths of the program and of the files beside it, worked out from the
// process command line, and the start switch.
namespace palaverix::client::MODUL_ApplicationBase {

// Directory separator of the platform's program paths.
inline constexpr QChar PathSeparator = u'/';

// The one start switch; compared with the arguments trimmed and upper-cased.
inline constexpr QStringView AutorunSwitch = u"/AUTORUN";

// What AppFilePath keeps from the first call on.
struct AppPathCache {
    enum CaseMode { Mixed = 0, Lower = 1, Upper = 2 };
    CaseMode caseMode = Mixed;
    QString stem;        // directory, base name and a final dot
    QString programPath; // directory and file name as started; empty: not filled
    QString directory;   // with its final separator
};

// The arguments that remain after the program's own "--" options; main sets
// them once. They make up the command line together with the program path.
void setArguments(const QStringList& arguments);
// The program path in double quotes followed by the arguments.
QString commandLine();
// The text behind the program path.
QString arguments();

// x = the character 0: the program path; the character 1: the directory;
// anything else: the side file with that extension, in the case rule of the
// program's name (PalvoGer gives PalvoGer.ini for "INI").
QString AppFilePath(QStringView x);

// The steps behind AppFilePath, apart so that they can be checked with any
// command line.
AppPathCache parseCommandLine(QStringView commandLine);
QString appFilePathFrom(const AppPathCache& cache, QStringView x);

// The rule of the edition that works from the program file: folder and
// file name as the platform reports them, read afresh on every call. There
// are no special arguments for the program path or the directory; "EXE"
// (any case) names the program file itself, which carries no extension on
// this platform.
QString AppFilePathFromProgramFile(QStringView x);
// That rule for any folder and program file name.
QString appFilePathBeside(QStringView folder, QStringView fileName, QStringView x);

// True when the arguments ask for a start without a window.
bool isAutorun(QStringView arguments);

} // namespace palaverix::client::MODUL_ApplicationBase
