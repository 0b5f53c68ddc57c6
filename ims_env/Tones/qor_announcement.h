// The announcement provider: the tones that accompany calls (ring tone,
// ring-back, busy, congestion, call in progress) and short beeps, one tone
// at a time. Tone files come only from the fixed names in the program's
// directory; while call media run a ring request beeps instead. A tone's
// end reaches its requester through its callback on the timer worker.
#ifndef QOR_ANNOUNCEMENT_H
#define QOR_ANNOUNCEMENT_H

#include "qor_trace.h"  // T_Qor_HString
#include "qor_types.h"

typedef struct T_Qor_AnnouncementProviderRecord* T_Qor_AnnouncementProvider;
typedef struct T_Qor_AnnouncementToneRecord* T_Qor_AnnouncementTone;

// Status: 4 the file played its repeats, 6 stopped or the beeps ended,
// 10 a kind that plays nothing, 11 no player or the file was refused,
// 12 the player could not stop, 13 the player had nothing to play.
typedef void (*T_Qor_AnnouncementCallback)(T_Qor_UserData user, T_Qor_AnnouncementTone hTone,
                                           T_Qor_Status status);

// Tone kinds: 0, 4, 5, 6 and 24 beep at 480 Hz for 100 ms; 7 to 10 are the
// asterisk, question, exclamation and hand sounds; other kinds play nothing.
enum e_Qor_AnnouncementKind : T_Qor_UInt32 {
  e_Qor_Announcement_Beep = 0,
  e_Qor_Announcement_CallBeep = 6,
  e_Qor_Announcement_Asterisk = 7,
  e_Qor_Announcement_Question = 8,
  e_Qor_Announcement_Exclamation = 9,
  e_Qor_Announcement_Hand = 10,
  e_Qor_Announcement_RingTone = 19,
  e_Qor_Announcement_RingBack = 20,
  e_Qor_Announcement_Busy = 21,
  e_Qor_Announcement_Congestion = 22,
  e_Qor_Announcement_CallInProgress = 23,
};

enum e_Qor_AnnouncementState : T_Qor_UInt32 {
  e_Qor_Announcement_Idle = 0,
  e_Qor_Announcement_MediaRunning = 1,
  e_Qor_Announcement_Beeping = 2,
  e_Qor_Announcement_PlayRingTone = 3,
  e_Qor_Announcement_PlayCallProgressTone = 4,
};

constexpr T_Qor_Int32 kQorAnnouncementRepeatForever = -1;

T_Qor_Status Qor_AnnouncementProviderCreate(
    T_Qor_AnnouncementProvider* phProvider);  // plays "startup.wav"
// The same with the tone files looked up in the given directory instead
// of the program's (a test's own files, a user's sound theme).
T_Qor_Status Qor_AnnouncementProviderCreateIn(T_Qor_HString hDirectory,
                                              T_Qor_AnnouncementProvider* phProvider);
T_Qor_Status Qor_AnnouncementProviderDestroy(T_Qor_AnnouncementProvider* phProvider);
// Starts a tone of the kind; the file argument is kept with the request but
// the sound always comes from the provider's own table. 14 when the state
// does not allow it, 22 when its tone file is missing.
T_Qor_Status Qor_AnnouncementProvider_CreateTone(T_Qor_AnnouncementProvider hProvider,
                                                 T_Qor_HString hFile, T_Qor_UInt32 kind,
                                                 T_Qor_Int32 repeatCount,
                                                 T_Qor_AnnouncementCallback callback,
                                                 T_Qor_UserData user,
                                                 T_Qor_AnnouncementTone* phTone);
// Stops the current tone without a callback; 11 for a tone that is not current.
T_Qor_Status Qor_AnnouncementProvider_StopTone(T_Qor_AnnouncementProvider hProvider,
                                               T_Qor_AnnouncementTone hTone);
// Frees the request (stopping it first while it still plays) and clears the handle.
T_Qor_Status Qor_AnnouncementProvider_DestroyTone(T_Qor_AnnouncementProvider hProvider,
                                                  T_Qor_AnnouncementTone* phTone);
// Lets go of the request and clears the handle without waiting for the
// player: no callback follows, the provider is free for the next tone at
// once, and the request is freed when the player has answered its stop.
T_Qor_Status Qor_AnnouncementProvider_ReleaseTone(T_Qor_AnnouncementProvider hProvider,
                                                  T_Qor_AnnouncementTone* phTone);
T_Qor_Status Qor_AnnouncementProvider_SetMediaState(T_Qor_AnnouncementProvider hProvider,
                                                    T_Qor_UInt8 running);  // 1 call media run
// Plays a beep of the kind once and returns when it has ended.
T_Qor_Status Qor_AnnouncementProvider_PlayBeep(T_Qor_AnnouncementProvider hProvider,
                                               T_Qor_UInt32 kind);
// Plays a PCM ".wav" file to its end on the calling thread; a file whose
// RIFF size disagrees with its length is skipped (10), a corrupt one is 22.
T_Qor_Status Qor_AnnouncementProvider_PlayWaveFile(T_Qor_HString hPath);
// What sounds now: the kind of the current tone and the text its
// requester gave (hText emptied when none); 30 when no tone is current.
T_Qor_Status Qor_AnnouncementProvider_GetCurrentTone(T_Qor_AnnouncementProvider hProvider,
                                                     T_Qor_UInt32* puiKind, T_Qor_HString hText);
T_Qor_Status Qor_AnnouncementProvider_GetState(T_Qor_AnnouncementProvider hProvider,
                                               T_Qor_UInt32* puiState);

#endif
