// One short sound the program plays: ringing, busy, the line's blip. It
// stays silent, and opens no sound device, where the machine has no
// audio output.
#ifndef OSTREL_SOUNDCUE_H
#define OSTREL_SOUNDCUE_H

#include <QObject>
#include <QUrl>

class QSoundEffect;

class SoundCue : public QObject {
  Q_OBJECT
 public:
  // looping: plays until stopped.
  SoundCue(const QUrl& source, bool looping, QObject* parent = nullptr);
  // Whether the machine can play anything at all.
  static bool audible();
  // Asked to play and not stopped since, heard or not (a sound that plays
  // once counts until it is stopped).
  bool playing() const { return m_playing; }
  QUrl source() const { return m_source; }

 public slots:
  void play();
  void stop();

 private:
  QUrl m_source;
  bool m_looping;
  bool m_playing = false;
  QSoundEffect* m_effect = nullptr;  // made on the first play
};

#endif
