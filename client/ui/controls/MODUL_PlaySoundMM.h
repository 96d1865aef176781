#pragma once

#include <QString>

namespace palaverix {

// Plays a wave file and returns at once. A new sound replaces one that is
// still playing; a file that cannot be played gives the system beep. Without
// an audio device nothing is heard and nothing else happens.
void PlaySoundFile(const QString& path);

class SoundPlayer;
// The one player behind PlaySoundFile, created on first use; its cannotPlay()
// rings the system beep.
SoundPlayer& sharedSoundPlayer();

} // namespace palaverix
