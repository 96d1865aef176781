/*
 * Works out where the program's side files lie. It keeps the arguments passed at startup and
 * rebuilds from them a command line with the program path quoted. parseCommandLine turns that line
 * into an AppPathCache holding the program path, its folder, the stem (folder plus file name up to
 * and including the last dot) and the stem's letter case. AppFilePath fills that cache on its
 * first call and then appends an extension to the stem. AppFilePathFromProgramFile instead asks Qt
 * for the program's folder and file name on every call.
 */
#include "MODUL_ApplicationBase.h"

#include "Blanks.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace palaverix::client::MODUL_ApplicationBase {

namespace {

QStringList& remainingArguments() {
    static QStringList args;
    return args;
}

AppPathCache& cache() {
    static AppPathCache c;
    return c;
}

bool isLower(QStringView s) {
    return s == s.toString().toLower();
}

bool isUpper(QStringView s) {
    return s == s.toString().toUpper();
}

} // namespace

void setArguments(const QStringList& arguments) {
    remainingArguments() = arguments;
}

QString arguments() {
    return remainingArguments().join(u' ');
}

// The quotes keep blanks inside the program path together when parseCommandLine reads the line
// back.
QString commandLine() {
    QString line = u'"' + QCoreApplication::applicationFilePath() + u'"';
    if (!remainingArguments().isEmpty())
        line += u' ' + arguments();
    return line;
}

// The path is taken up to the first inner quote, or up to the first blank if the line is unquoted.
// For example, a quoted program path followed by " -x" loses its opening quote, then its last
// character, and is then cut at the closing quote. A name without a dot gets one added, so "pal"
// gives the stem folder plus "pal.". "Pal.EXE" gives the base "Pal." and the case Mixed.
AppPathCache parseCommandLine(QStringView commandLine) {
    QStringView s = trimBlanks(commandLine);
    if (s.startsWith(u'"')) {
        s = s.sliced(1);
        if (!s.isEmpty())
            s.chop(1);
        const qsizetype quote = s.indexOf(u'"');
        if (quote >= 0)
            s = s.first(quote);
    } else {
        const qsizetype blank = s.indexOf(u' ');
        if (blank >= 0)
            s = s.first(blank);
    }

    const qsizetype cut = s.lastIndexOf(PathSeparator) + 1;
    const QStringView directory = s.first(cut);
    const QStringView name = s.sliced(cut);
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString base = dot >= 0 ? name.first(dot + 1).toString() : name.toString() + u'.';

    AppPathCache c;
    c.caseMode = isLower(base)   ? AppPathCache::Lower
                 : isUpper(base) ? AppPathCache::Upper
                                 : AppPathCache::Mixed;
    c.stem = directory.toString() + base;
    c.programPath = s.toString();
    c.directory = directory.toString();
    return c;
}

// Differs from appFilePathBeside on purpose: the German edition's rule,
// from the command line once, with the case rule kept from the first call.
QString appFilePathFrom(const AppPathCache& c, QStringView x) {
    // The one-character strings "\0" and "\1" ask for the program path and its folder instead of a
    // side file.
    if (x == QStringView(u"\0", 1))
        return c.programPath;
    if (x == QStringView(u"\1", 1))
        return c.directory;
    // An extension that mixes cases is appended as given. Otherwise the extension follows the
    // stem: an Upper stem "PAL." with "ini" gives "PAL.INI", while a Lower or Mixed stem gives
    // lower case, so "Pal." with "INI" gives "Pal.ini".
    if (!isLower(x) && !isUpper(x))
        return c.stem + x.toString();
    return c.stem +
           (c.caseMode == AppPathCache::Upper ? x.toString().toUpper() : x.toString().toLower());
}

QString AppFilePath(QStringView x) {
    // The cache counts as unfilled while its program path is empty, so a parse that yields an
    // empty path is repeated on the next call.
    if (cache().programPath.isEmpty())
        cache() = parseCommandLine(commandLine());
    return appFilePathFrom(cache(), x);
}

// Differs from appFilePathFrom on purpose: the English edition's rule, from
// the program file, read on every call, extension case from the whole name.
QString appFilePathBeside(QStringView folder, QStringView fileName, QStringView x) {
    // Only a root folder ends in the separator already.
    QString path = folder.toString();
    if (!folder.endsWith(PathSeparator))
        path += PathSeparator;
    // "EXE", in any case, returns the program file itself.
    if (x.compare(u"EXE", Qt::CaseInsensitive) == 0)
        return path + fileName.toString();
    const qsizetype dot = fileName.lastIndexOf(u'.');
    path += dot < 0 ? fileName.toString() + u'.' : fileName.first(dot + 1).toString();
    // Case comes from the whole file name: "PALVO.EXE" with "ini" gives "PALVO.INI", while "Palvo"
    // gives "Palvo.ini".
    return path + (isUpper(fileName) ? x.toString().toUpper() : x.toString().toLower());
}

QString AppFilePathFromProgramFile(QStringView x) {
    return appFilePathBeside(QCoreApplication::applicationDirPath(),
                             QFileInfo(QCoreApplication::applicationFilePath()).fileName(), x);
}

// The trimmed arguments, upper-cased, must equal AutorunSwitch exactly, so any further argument
// makes this false.
bool isAutorun(QStringView args) {
    return trimBlanks(args).toString().toUpper() == AutorunSwitch;
}

} // namespace palaverix::client::MODUL_ApplicationBase
