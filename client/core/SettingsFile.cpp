#include "SettingsFile.h"

#include "Blanks.h"
#include "Cp1252.h"
#include "PrivateFile.h"
#include "SettingsKeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <unistd.h>

namespace palaverix::client {

namespace {

bool isDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// Index just past the digits starting at i.
qsizetype skipDigits(QStringView s, qsizetype i) {
    while (i < s.size() && isDigit(s[i]))
        ++i;
    return i;
}

bool keyIs(const QString& upperKey, const QString& key) {
    return upperKey == key.toUpper();
}

QString flagLine(const QString& key, bool value) {
    return key + u'=' + (value ? u'1' : u'0');
}

// A whole number within [low, high]; anything else keeps the default.
void readBounded(QStringView value, int low, int high, int& setting) {
    bool ok = false;
    const qlonglong n = value.toLongLong(&ok);
    if (ok && n >= low && n <= high)
        setting = int(n);
}

} // namespace

SettingsFile::SettingsFile(QString path, bool soundNotifications)
    : m_path(std::move(path)), m_soundNotifications(soundNotifications) {}

double SettingsFile::leadingNumber(QStringView s) {
    qsizetype i = 0;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-'))
        ++i;
    const qsizetype intEnd = skipDigits(s, i);
    qsizetype end = intEnd;
    bool digits = intEnd > i;
    if (end < s.size() && s[end] == u'.') {
        const qsizetype fracEnd = skipDigits(s, end + 1);
        digits = digits || fracEnd > end + 1;
        end = fracEnd;
    }
    if (!digits)
        return 0;
    QString number = s.first(end).toString();
    if (end < s.size() && QStringView(u"eEdD").contains(s[end])) {
        qsizetype e = end + 1;
        if (e < s.size() && (s[e] == u'+' || s[e] == u'-'))
            ++e;
        const qsizetype expEnd = skipDigits(s, e);
        if (expEnd > e)
            number += u'e' + s.sliced(end + 1, expEnd - end - 1).toString();
    }
    return number.toDouble();
}

void SettingsFile::applyLine(QStringView line, ClientSettings& s, bool soundNotifications) {
    const qsizetype pos = line.indexOf(u'=');
    const QString key = (pos < 0 ? line : line.first(pos)).toString().toUpper();
    const QString value = pos < 0 ? QString() : trimBlanks(line.sliced(pos + 1)).toString();

    if (keyIs(key, SettingsKeys::AlwaysOnFront))
        s.AlwaysOnFront = leadingNumber(value) == 1;
    else if (keyIs(key, SettingsKeys::PopupAny))
        s.PopupAny = leadingNumber(value) == 1;
    else if (keyIs(key, SettingsKeys::ServerAddress))
        s.ServerAddress = value;
    else if (keyIs(key, SettingsKeys::UserName))
        s.UserName = value;
    else if (keyIs(key, SettingsKeys::Notify))
        s.Notify = leadingNumber(value) == 1;
    else if (keyIs(key, SettingsKeys::NotifyHideText))
        s.NotifyHideText = leadingNumber(value) == 1;
    else if (keyIs(key, SettingsKeys::History))
        s.History = leadingNumber(value) == 1;
    else if (keyIs(key, SettingsKeys::HistoryDays))
        readBounded(value, ClientSettings::MinHistoryDays, ClientSettings::MaxHistoryDays,
                    s.HistoryDays);
    else if (keyIs(key, SettingsKeys::HistoryLines))
        readBounded(value, ClientSettings::MinHistoryLines, ClientSettings::MaxHistoryLines,
                    s.HistoryLines);
    else if (!soundNotifications)
        return;
    else if (keyIs(key, SettingsKeys::SoundMsg))
        s.SoundFiles[SoundSystemMessage] = value;
    else if (keyIs(key, SettingsKeys::SoundText))
        s.SoundFiles[SoundPublicText] = value;
    else if (keyIs(key, SettingsKeys::SoundPrivate))
        s.SoundFiles[SoundPrivateText] = value;
}

bool SettingsFile::LoadSettings(ClientSettings& settings) {
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    const bool complete = file.error() == QFileDevice::NoError;
    const QString text = fromWire(bytes);

    // A line ends at CR, CR LF or LF (files edited on this platform end
    // their lines with LF alone).
    qsizetype start = 0;
    const qsizetype n = text.size();
    while (start < n) {
        qsizetype end = start;
        while (end < n && text[end] != u'\r' && text[end] != u'\n')
            ++end;
        applyLine(QStringView(text).sliced(start, end - start), settings, m_soundNotifications);
        if (end < n && text[end] == u'\r' && end + 1 < n && text[end + 1] == u'\n')
            ++end;
        start = end + 1;
    }
    return complete;
}

QStringList SettingsFile::lines(const ClientSettings& s, bool soundNotifications) {
    QStringList out{
        flagLine(SettingsKeys::AlwaysOnFront, s.AlwaysOnFront),
        flagLine(SettingsKeys::PopupAny, s.PopupAny),
        SettingsKeys::ServerAddress + u'=' + s.ServerAddress,
        SettingsKeys::UserName + u'=' + s.UserName,
    };
    if (soundNotifications) {
        out << SettingsKeys::SoundMsg + u'=' + s.SoundFiles[SoundSystemMessage]
            << SettingsKeys::SoundText + u'=' + s.SoundFiles[SoundPublicText]
            << SettingsKeys::SoundPrivate + u'=' + s.SoundFiles[SoundPrivateText];
    }
    out << flagLine(SettingsKeys::Notify, s.Notify)
        << flagLine(SettingsKeys::NotifyHideText, s.NotifyHideText)
        << flagLine(SettingsKeys::History, s.History)
        << SettingsKeys::HistoryDays + u'=' + QString::number(s.HistoryDays)
        << SettingsKeys::HistoryLines + u'=' + QString::number(s.HistoryLines);
    return out;
}

void SettingsFile::SaveSettings(const ClientSettings& settings) {
    QByteArray bytes;
    for (const QString& line : lines(settings, m_soundNotifications)) {
        bytes += toWire(line);
        bytes += "\r\n";
    }
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // Written whole or not at all: a failed write keeps the previous file
    // instead of leaving a cut one.
    QSaveFile file(m_path);
    // Unbuffered: a buffered write fails only in the close, where the save
    // no longer sees it, and an empty file took the place of the old one
    // on a full disk.
    if (file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        if (file.write(bytes) == bytes.size() && file.commit())
            return;
        file.cancelWriting();
    }
    // No new file beside it (a folder that is not ours, a full disk): the
    // file is overwritten in place, never cut first, and what it held goes
    // back where the new text does not fit.
    QFile inPlace(m_path);
    if (!inPlace.exists() || !inPlace.open(QIODevice::ReadWrite))
        return;
    const QByteArray before = inPlace.readAll();
    const auto writeAll = [&inPlace](const QByteArray& b) {
        return inPlace.seek(0) && inPlace.write(b) == b.size() && inPlace.flush() &&
               inPlace.resize(b.size());
    };
    if (!writeAll(bytes))
        writeAll(before);
}

QString SettingsFile::location(const QString& besideProgram, const QString& configHome,
                               QString* refused) {
    const QFileInfo beside(besideProgram);
    const QString folder = beside.absolutePath();
    const FileState file = fileState(besideProgram);
    const bool folderPrivate = isPrivateFolder(folder);
    const bool folderWritable = ::access(QFile::encodeName(folder).constData(), W_OK) == 0;
    if (folderPrivate &&
        (file == FileState::Private || (file == FileState::Missing && folderWritable)))
        return besideProgram;
    // A folder the user merely cannot write (an installed program) is no
    // news; a file or a writable folder that others may change is.
    if (refused && (file != FileState::Missing || (folderWritable && !folderPrivate)))
        *refused = besideProgram;
    return configHome + QStringLiteral("/palaverix/") + beside.fileName();
}

QString SettingsFile::defaultLocation(const QString& besideProgram, QString* refused) {
    return location(besideProgram,
                    QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
                    refused);
}

} // namespace palaverix::client
