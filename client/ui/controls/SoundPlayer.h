#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

class QSoundEffect;

namespace palaverix {

// Plays wave files one at a time without ever waiting for them: a new sound
// stops the one still playing. A file that cannot be played is reported
// through cannotPlay(), at once for a missing file and after loading for one
// that is not a playable wave file.
class SoundPlayer : public QObject {
    Q_OBJECT
public:
    explicit SoundPlayer(QObject* parent = nullptr);

    void play(const QString& path);

    const QSoundEffect& effect() const { return *m_effect; }

signals:
    void cannotPlay();

private:
    void onStatusChanged();
    void onLoadStalled();

    QSoundEffect* m_effect;
    QTimer m_loadWatch;
};

} // namespace palaverix
