#include "SoundPlayer.h"

#include <QFileInfo>
#include <QSoundEffect>
#include <QUrl>

namespace palaverix {
namespace {

// A local wave file loads within milliseconds; one still loading after this
// long was lost by the loader (see onLoadStalled).
constexpr int kLoadStallMs = 250;

} // namespace

SoundPlayer::SoundPlayer(QObject* parent) : QObject(parent), m_effect(new QSoundEffect(this)) {
    connect(m_effect, &QSoundEffect::statusChanged, this, &SoundPlayer::onStatusChanged);
    m_loadWatch.setInterval(kLoadStallMs);
    connect(&m_loadWatch, &QTimer::timeout, this, &SoundPlayer::onLoadStalled);
}

void SoundPlayer::play(const QString& path) {
    m_effect->stop();
    const QFileInfo file(path);
    if (!file.isFile() || !file.isReadable()) {
        emit cannotPlay();
        return;
    }
    const QUrl source = QUrl::fromLocalFile(file.absoluteFilePath());
    if (m_effect->source() != source) {
        m_effect->setSource(source);
        if (m_effect->status() == QSoundEffect::Loading)
            m_loadWatch.start();
    } else if (m_effect->status() == QSoundEffect::Error) {
        // The same broken file again: it was not loaded anew, so no
        // status change would report it.
        emit cannotPlay();
        return;
    }
    // Loading runs in the background; a sound not loaded yet starts when it is.
    m_effect->play();
}

void SoundPlayer::onStatusChanged() {
    const QSoundEffect::Status status = m_effect->status();
    if (status == QSoundEffect::Ready || status == QSoundEffect::Error)
        m_loadWatch.stop();
    if (status == QSoundEffect::Error)
        emit cannotPlay();
}

void SoundPlayer::onLoadStalled() {
    if (m_effect->status() != QSoundEffect::Loading) {
        m_loadWatch.stop();
        return;
    }
    // Qt 6.4's sample loader drops a request that comes while its thread is
    // winding down after the previous load; asking again starts it anew.
    const QUrl source = m_effect->source();
    const bool playing = m_effect->isPlaying();
    m_effect->setSource(QUrl());
    m_effect->setSource(source);
    if (playing)
        m_effect->play();
}

} // namespace palaverix
