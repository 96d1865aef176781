#include "MODUL_PlaySoundMM.h"

#include "SoundPlayer.h"

#include <QApplication>

namespace palaverix {

void PlaySoundFile(const QString& path) {
    sharedSoundPlayer().play(path);
}

SoundPlayer& sharedSoundPlayer() {
    // One player for the whole program, so that each sound replaces the last.
    static SoundPlayer* const player = [] {
        auto* created = new SoundPlayer(qApp);
        QObject::connect(created, &SoundPlayer::cannotPlay, qApp, [] { QApplication::beep(); });
        return created;
    }();
    return *player;
}

} // namespace palaverix
