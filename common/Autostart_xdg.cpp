// Autostart lists as XDG autostart folders: an entry is the desktop entry
// NAME.desktop, and its Exec= line is the command line that starts the
// program.

#include "Autostart.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>

#include <algorithm>

namespace palaverix::autostart {
namespace {

// Characters that the desktop-entry format reserves in an Exec= argument.
constexpr QStringView kReserved = u" \t\n\"'\\><~|&;$*?#()`";

// Inside double quotes these four still need a backslash.
constexpr QStringView kEscapedInQuotes = u"\"`$\\";

// Wraps the argument in double quotes and puts a backslash before each of the four characters that
// stay special inside them: a"b becomes "a\"b".
QString quoted(const QString& argument) {
    QString out = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (kEscapedInQuotes.contains(c))
            out += u'\\';
        out += c;
    }
    return out + u'"';
}

// The program path is always quoted. An argument is quoted only when it is empty, where it would
// otherwise vanish, or when it holds a reserved character: /AUTORUN stays bare. Percent signs are
// doubled after quoting, so 50% is written 50%%.
QString execArgument(const QString& argument, bool alwaysQuote) {
    const bool needsQuotes = alwaysQuote || argument.isEmpty() ||
                             std::any_of(argument.begin(), argument.end(),
                                         [](QChar c) { return kReserved.contains(c); });
    QString out = needsQuotes ? quoted(argument) : argument;
    // A lone % would start a field code that the session replaces.
    return out.replace(u'%', QStringLiteral("%%"));
}

// The escapes every string value of a desktop entry uses.
QString escapeValue(const QString& value) {
    // This second layer covers the whole Exec= value, so a backslash that quoted() added is
    // written doubled: \" in the command line becomes \\" in the file.
    QString out;
    for (const QChar c : value) {
        switch (c.unicode()) {
        case u'\\':
            out += QStringLiteral("\\\\");
            break;
        case u'\n':
            out += QStringLiteral("\\n");
            break;
        case u'\t':
            out += QStringLiteral("\\t");
            break;
        case u'\r':
            out += QStringLiteral("\\r");
            break;
        default:
            out += c;
        }
    }
    return out;
}

QString unescapeValue(QStringView value) {
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != u'\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i].unicode()) {
        case u's':
            out += u' ';
            break;
        case u'n':
            out += u'\n';
            break;
        case u't':
            out += u'\t';
            break;
        case u'r':
            out += u'\r';
            break;
        default:
            out += value[i];
        }
    }
    return out;
}

// For the server's entry in the current user's list this is
// ~/.config/autostart/vxChatServer.desktop when XDG_CONFIG_HOME is unset.
QString entryPath(const Entry& entry) {
    return listFolder(entry.scope) + u'/' + entry.name + QStringLiteral(".desktop");
}

QString absoluteOr(const QString& path, const QString& fallback) {
    return !path.isEmpty() && QDir::isAbsolutePath(path) ? path : fallback;
}

struct DesktopEntry {
    QString exec;
    bool hidden = false;
};

// A file that cannot be opened yields an empty exec, which isEnabled reads as not enabled. Only
// keys in the [Desktop Entry] group count. The first Exec= wins, and a later Hidden= overrides an
// earlier one.
DesktopEntry readEntry(const QString& path) {
    DesktopEntry read;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return read;
    QTextStream stream(&file);
    bool inMainGroup = false;
    bool execSeen = false;
    QString line;
    while (stream.readLineInto(&line)) {
        const QStringView text = QStringView(line).trimmed();
        if (text.startsWith(u'[')) {
            inMainGroup = text == u"[Desktop Entry]";
            continue;
        }
        const qsizetype equals = text.indexOf(u'=');
        if (!inMainGroup || text.startsWith(u'#') || equals < 0)
            continue;
        const QStringView key = text.first(equals).trimmed();
        const QStringView value = text.sliced(equals + 1).trimmed();
        if (key == u"Exec" && !execSeen) {
            read.exec = unescapeValue(value);
            execSeen = true;
        } else if (key == u"Hidden") {
            // A hidden entry counts as deleted: the session does not start it.
            read.hidden = value == u"true";
        }
    }
    return read;
}

} // namespace

QString commandLine(const QString& program, const QStringList& arguments) {
    QString line = execArgument(program, true);
    for (const QString& argument : arguments)
        line += u' ' + execArgument(argument, false);
    return line;
}

// The stored Exec= is unescaped before the comparison, so it matches commandLine exactly as enable
// built it.
bool isEnabled(const Entry& entry) {
    const DesktopEntry read = readEntry(entryPath(entry));
    return !read.hidden && !read.exec.isEmpty() &&
           read.exec.compare(commandLine(entry.program, entry.arguments), Qt::CaseInsensitive) == 0;
}

// QSaveFile writes to a temporary file, and commit() replaces the entry only when everything was
// written, so a failed write leaves the old entry in place.
bool enable(const Entry& entry) {
    if (!QDir().mkpath(listFolder(entry.scope)))
        return false;
    QSaveFile file(entryPath(entry));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    const QString text =
        QStringLiteral("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Version=1.0\n"
                       "Name=%1\n"
                       "Exec=%2\n"
                       "Terminal=false\n")
            .arg(escapeValue(entry.name), escapeValue(commandLine(entry.program, entry.arguments)));
    file.write(text.toUtf8());
    return file.commit();
}

bool disable(const Entry& entry) {
    const QString path = entryPath(entry);
    // An entry that is already absent counts as removed.
    return !QFile::exists(path) || QFile::remove(path);
}

// An empty or relative variable value is passed over for the fixed default. The machine-wide list
// takes only the first folder of XDG_CONFIG_DIRS and falls back to /etc/xdg.
QString listFolder(Scope scope) {
    if (scope == Scope::MachineWide) {
        const QStringList dirs =
            qEnvironmentVariable("XDG_CONFIG_DIRS").split(u':', Qt::SkipEmptyParts);
        const QString first = dirs.isEmpty() ? QString() : dirs.front();
        return absoluteOr(first, QStringLiteral("/etc/xdg")) + QStringLiteral("/autostart");
    }
    return absoluteOr(qEnvironmentVariable("XDG_CONFIG_HOME"),
                      QDir::homePath() + QStringLiteral("/.config")) +
           QStringLiteral("/autostart");
}

} // namespace palaverix::autostart
