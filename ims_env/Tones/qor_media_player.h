// The media player thread: one thread that owns the tone-file player and
// the beeps, takes its commands as thread messages and reports the outcome
// of each play or stop through the command's callback, on its own thread,
// at most once per command.
#ifndef QOR_MEDIA_PLAYER_H
#define QOR_MEDIA_PLAYER_H

#include "qor_types.h"

typedef struct T_Qor_MediaPlayerRecord* T_Qor_MediaPlayer;
typedef void (*T_Qor_MediaPlayerCallback)(void* pUser, T_Qor_UInt32 code);

// Thread messages of the player, in the order of their ids.
enum e_Qor_MediaPlayerMessage : T_Qor_UInt32 {
  e_Qor_MediaPlayer_Initialise = 1134,
  e_Qor_MediaPlayer_Play = 1135,
  e_Qor_MediaPlayer_Stop = 1136,
  e_Qor_MediaPlayer_StartFile = 1137,
  e_Qor_MediaPlayer_StopNow = 1138,
  e_Qor_MediaPlayer_Beep = 1140,
  e_Qor_MediaPlayer_Quit = 1141,
};

// Play kinds: tone files, repeated, and the beeps (7 the 480 Hz beep,
// 8 to 11 the asterisk, question, exclamation and hand sounds).
enum e_Qor_MediaPlayKind : T_Qor_UInt32 {
  e_Qor_MediaPlay_RingTone = 5,
  e_Qor_MediaPlay_ProgressTone = 6,
  e_Qor_MediaPlay_Beep = 7,
  e_Qor_MediaPlay_Asterisk = 8,
  e_Qor_MediaPlay_Question = 9,
  e_Qor_MediaPlay_Exclamation = 10,
  e_Qor_MediaPlay_Hand = 11,
};

// Completion codes handed to the callback.
enum e_Qor_MediaPlayerCode : T_Qor_UInt32 {
  e_Qor_MediaPlayer_NoPlayer = 1,  // the player could not be made ready
  e_Qor_MediaPlayer_Refused = 2,   // the file was refused or could not be decoded
  e_Qor_MediaPlayer_StopFailed = 3,
  e_Qor_MediaPlayer_Stopped = 4,    // stopped on request, or the beeps have ended
  e_Qor_MediaPlayer_FileEnded = 5,  // played its repeats, or restarting it failed
  e_Qor_MediaPlayer_NothingToPlay = 6,
};

constexpr T_Qor_Int32 kQorMediaPlayerRepeatForever = -1;

T_Qor_Status Qor_MediaPlayerCreate(
    T_Qor_MediaPlayer* phPlayer);  // thread running, initialise posted
// 0 posted, 2 without a thread. A file plays repeatCount times (once for 0),
// for ever with -1; a beep sounds repeatCount + 1 times, 4 s apart.
T_Qor_UInt32 Qor_MediaPlayerPlay(T_Qor_MediaPlayer hPlayer, const char* pFile,
                                 T_Qor_MediaPlayerCallback callback, void* pUser, T_Qor_UInt32 kind,
                                 T_Qor_Int32 repeatCount);
// 0 posted, 3 without a thread. Always completes, with 4 also when nothing plays.
T_Qor_UInt32 Qor_MediaPlayerStop(T_Qor_MediaPlayer hPlayer, T_Qor_MediaPlayerCallback callback,
                                 void* pUser);
void Qor_MediaPlayerQuit(T_Qor_MediaPlayer* phPlayer);  // ends the thread after queued commands

#endif
