// The host's media player for tone files: one GStreamer playbin, audio
// only, on the chosen sink. Every operation runs on the media player
// thread; the notify function is called on GStreamer's threads whenever a
// play-state event is waiting and must only hand that news on.
#ifndef ENV_TONE_PLAYER_H
#define ENV_TONE_PLAYER_H

#include <cstdint>

struct Env_TonePlayer;

enum e_Env_ToneSink : uint8_t {
  e_Env_ToneSink_Auto,  // the desktop's audio output, else a silent sink
  e_Env_ToneSink_Fake,  // a silent sink paced in real time (tests, headless)
  e_Env_ToneSink_None,  // no player at all, GStreamer untouched (worlds that test no tones)
};

enum e_Env_TonePlayState : uint8_t {
  e_Env_TonePlay_Undefined,
  e_Env_TonePlay_Playing,
  e_Env_TonePlay_Stopped,  // the file ended or the player was stopped
  e_Env_TonePlay_Failed,   // the file could not be decoded
};

typedef void (*Env_TonePlayerNotify)(void* pUser);
// Called on the player's thread each time a file starts playing (tests count plays).
typedef void (*Env_TonePlayerStartTap)(void* pUser);

void Env_TonePlayerSelectSink(e_Env_ToneSink sink);  // for players made later
void Env_TonePlayerSetStartTap(Env_TonePlayerStartTap fnTap, void* pUser);  // null: none
bool Env_TonePlayerCreate(Env_TonePlayerNotify fnNotify, void* pUser, Env_TonePlayer** ppPlayer);
bool Env_TonePlayerOpen(Env_TonePlayer* pPlayer, const char* pPath,
                        uint32_t volumePercent);     // starts it
bool Env_TonePlayerReplay(Env_TonePlayer* pPlayer);  // from the start again
bool Env_TonePlayerStop(Env_TonePlayer* pPlayer);    // queues a Stopped event
void Env_TonePlayerClose(Env_TonePlayer* pPlayer);   // drops the file and pending events
void Env_TonePlayerDestroy(Env_TonePlayer* pPlayer);
// The next play-state event in order of arrival; false when none waits.
bool Env_TonePlayerNextState(Env_TonePlayer* pPlayer, e_Env_TonePlayState* pState);

#endif
