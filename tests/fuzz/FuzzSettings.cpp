// Any bytes as a settings file: reading never fails hard, every value is one
// line, and what is written back reads back to the same settings.
#include "ClientSettings.h"
#include "SettingsFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

using namespace palaverix::client;

namespace {

// One path in a temporary folder kept for the whole run; every input overwrites the same file.
const QString& scratchFile() {
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("fuzz.ini"));
    return path;
}

// Compares the fields listed here, so any of them lost or changed by a save and a second read
// shows as a difference.
bool sameSettings(const ClientSettings& a, const ClientSettings& b) {
    return a.AlwaysOnFront == b.AlwaysOnFront && a.PopupAny == b.PopupAny &&
           a.ServerAddress == b.ServerAddress && a.UserName == b.UserName &&
           a.SoundFiles == b.SoundFiles && a.Notify == b.Notify &&
           a.NotifyHideText == b.NotifyHideText && a.History == b.History &&
           a.HistoryDays == b.HistoryDays && a.HistoryLines == b.HistoryLines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte's low bit sets SettingsFile's second argument, so both ways of opening are
    // covered; an empty input takes false.
    const bool sounds = size > 0 && (data[0] & 1);
    {
        // The scope closes the QFile, so the bytes are flushed before SettingsFile opens the path.
        QFile f(scratchFile());
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    SettingsFile file(scratchFile(), sounds);
    ClientSettings read;
    // The first load's result is not checked: arbitrary bytes may be rejected, and only the values
    // it leaves are tested.
    file.LoadSettings(read);
    for (const QString* v : {&read.ServerAddress, &read.UserName, &read.SoundFiles[0],
                             &read.SoundFiles[1], &read.SoundFiles[2]}) {
        if (v->contains(u'\n') || v->contains(u'\r'))
            std::abort();
    }
    file.SaveSettings(read);
    ClientSettings again;
    // Once saved, the settings must load again and compare equal.
    if (!file.LoadSettings(again) || !sameSettings(read, again))
        std::abort();
    return 0;
}
