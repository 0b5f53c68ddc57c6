#include "soundcue.h"

#include <QAudioDeviceInfo>
#include <QSoundEffect>

SoundCue::SoundCue(const QUrl& source, bool looping, QObject* parent)
    : QObject(parent), m_source(source), m_looping(looping) {}

bool SoundCue::audible() {
  static const bool present = !QAudioDeviceInfo::availableDevices(QAudio::AudioOutput).isEmpty();
  return present;
}

// The device is opened on the first play, never at construction, where
// connecting to the sound server would hold up a window.
void SoundCue::play() {
  m_playing = true;
  if (!audible()) return;
  if (m_effect == nullptr) {
    m_effect = new QSoundEffect(this);
    m_effect->setSource(m_source);
    m_effect->setLoopCount(m_looping ? QSoundEffect::Infinite : 1);
  }
  m_effect->play();
}

void SoundCue::stop() {
  m_playing = false;
  if (m_effect != nullptr) m_effect->stop();
}
