// Inside the announcement provider: its record, the tone request and the
// operations its files share.
#ifndef QOR_ANNOUNCEMENT_PRIVATE_H
#define QOR_ANNOUNCEMENT_PRIVATE_H

#include <atomic>

#include "qor_announcement.h"
#include "qor_media_player.h"
#include "qor_mutex.h"
#include "qor_timer.h"
#include "qor_vector.h"

enum e_Qor_ToneSlot : T_Qor_UInt32 {
  e_Qor_ToneSlot_RingBack,
  e_Qor_ToneSlot_Busy,
  e_Qor_ToneSlot_Congestion,
  e_Qor_ToneSlot_CallInProgress,
  e_Qor_ToneSlot_RingTone,
  e_Qor_ToneSlot_Startup,
  e_Qor_ToneSlot_Count,
};

struct T_Qor_AnnouncementProviderRecord {
  T_Qor_HString paths[e_Qor_ToneSlot_Count];  // null when the file is missing
  std::atomic<T_Qor_Status> lastStatus;
  std::atomic<T_Qor_UInt32> state;
  std::atomic<T_Qor_AnnouncementTone> hCurrent;
  T_Qor_Semaphore hDone;  // released for each waiter when its answer is in
  T_Qor_Mutex hMutex;     // serialises the requests
  T_Qor_Timer hTimer;     // delivers the completion callbacks
  T_Qor_Vector hFreeBlocks;
  T_Qor_MediaPlayer hPlayer;
  std::atomic<T_Qor_UInt32> lastRawCode;
  // The free blocks and the callbacks waiting for delivery have a lock of
  // their own: the player's completion needs them while a stop waits for
  // that very completion with the provider mutex held.
  T_Qor_Mutex hBlockMutex;
  T_Qor_Vector hJobs;
  T_Qor_Vector hAllBlocks;  // every block, freed with the provider
  bool deliveryScheduled;
};

struct T_Qor_AnnouncementToneRecord {
  T_Qor_AnnouncementProvider hProvider;
  T_Qor_HString hFile;
  T_Qor_UInt32 kind;
  T_Qor_Int32 repeatCount;
  std::atomic<T_Qor_UInt32> endWaiters;   // threads waiting for the tone to end (beeps)
  std::atomic<T_Qor_UInt32> stopWaiters;  // threads waiting for a stop's answer
  T_Qor_AnnouncementCallback callback;    // read and cleared under the block mutex
  T_Qor_UserData user;
  std::atomic<bool> atPlayer;  // posted to the player and not yet ended
  std::atomic<bool> released;  // its owner let go: freed by the answer to its stop
};

// Function numbers of the provider's reports (module 162).
enum e_Qor_AnnouncementFunction : T_Qor_UInt16 {
  e_Qor_AnnouncementFn_Create = 1,
  e_Qor_AnnouncementFn_Destroy = 2,
  e_Qor_AnnouncementFn_CreateTone = 3,
  e_Qor_AnnouncementFn_StopTone = 4,
  e_Qor_AnnouncementFn_DestroyTone = 5,
  e_Qor_AnnouncementFn_SetMediaState = 6,
  e_Qor_AnnouncementFn_PlayBeep = 7,
  e_Qor_AnnouncementFn_PlayWaveFile = 8,
  e_Qor_AnnouncementFn_Completion = 9,
  e_Qor_AnnouncementFn_GetState = 10,
  e_Qor_AnnouncementFn_GetCurrentTone = 11,
};

constexpr T_Qor_UInt32 kQorAnnouncementWaitMs = 10000;  // bound on every wait for the player


// Blocks for tone requests and completion jobs, reused through the free
// list; a tone handle is invalid once its provider is destroyed.
void* Qor_AnnouncementTakeBlock(T_Qor_AnnouncementProvider p);  // zeroed, or null
void Qor_AnnouncementGiveBlock(T_Qor_AnnouncementProvider p, void* pBlock);
// Hands (user, tone, status) to the callback on the timer worker.
void Qor_AnnouncementScheduleCallback(T_Qor_AnnouncementProvider p, T_Qor_AnnouncementTone hTone,
                                      T_Qor_Status status);
void Qor_AnnouncementSetState(T_Qor_AnnouncementProvider p, T_Qor_UInt32 state);
// Releases the semaphore once for each of `count` waiters.
void Qor_AnnouncementReleaseWaiters(T_Qor_AnnouncementProvider p, T_Qor_UInt32 count);
// Waits (bounded) for one answer of the player.
T_Qor_Status Qor_AnnouncementWaitAnswer(T_Qor_AnnouncementProvider p);

#endif
