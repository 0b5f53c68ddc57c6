// The announcement provider's tone state machine: starting, replacing and
// stopping tones, the call media state, beeps, and the player's completions.
#include <new>
#include <string>

#include "qor_announcement_private.h"
#include "qor_memory.h"
#include "qor_string.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_Announcement;
constexpr T_Qor_UInt32 kNoSlot = e_Qor_ToneSlot_Count;

// How a tone kind is played: the player's kind, the file slot (if any),
// the provider state while it plays, and whether the request's repeat
// count applies (beeps of a tone sound once).
struct ToneRoute {
  T_Qor_UInt32 kind;
  T_Qor_UInt32 playerKind;
  T_Qor_UInt32 slot;
  T_Qor_UInt32 state;
  bool repeats;
};

constexpr ToneRoute kToneRoutes[] = {
    {0, e_Qor_MediaPlay_Beep, kNoSlot, e_Qor_Announcement_PlayCallProgressTone, false},
    {4, e_Qor_MediaPlay_Beep, kNoSlot, e_Qor_Announcement_PlayCallProgressTone, false},
    {5, e_Qor_MediaPlay_Beep, kNoSlot, e_Qor_Announcement_PlayCallProgressTone, false},
    {24, e_Qor_MediaPlay_Beep, kNoSlot, e_Qor_Announcement_PlayCallProgressTone, false},
    {6, e_Qor_MediaPlay_Beep, kNoSlot, e_Qor_Announcement_PlayCallProgressTone, false},
    {7, e_Qor_MediaPlay_Asterisk, kNoSlot, e_Qor_Announcement_PlayCallProgressTone, false},
    {8, e_Qor_MediaPlay_Question, kNoSlot, e_Qor_Announcement_PlayCallProgressTone, false},
    {9, e_Qor_MediaPlay_Exclamation, kNoSlot, e_Qor_Announcement_PlayCallProgressTone, false},
    {10, e_Qor_MediaPlay_Hand, kNoSlot, e_Qor_Announcement_PlayCallProgressTone, false},
    {19, e_Qor_MediaPlay_RingTone, e_Qor_ToneSlot_RingTone, e_Qor_Announcement_PlayRingTone, true},
    {20, e_Qor_MediaPlay_ProgressTone, e_Qor_ToneSlot_RingBack,
     e_Qor_Announcement_PlayCallProgressTone, true},
    {21, e_Qor_MediaPlay_ProgressTone, e_Qor_ToneSlot_Busy, e_Qor_Announcement_PlayCallProgressTone,
     true},
    {22, e_Qor_MediaPlay_ProgressTone, e_Qor_ToneSlot_Congestion,
     e_Qor_Announcement_PlayCallProgressTone, true},
    {23, e_Qor_MediaPlay_ProgressTone, e_Qor_ToneSlot_CallInProgress,
     e_Qor_Announcement_PlayCallProgressTone, true},
};

// The status a tone's callback receives for each completion code of the
// player (index = code); any other code answers 5. A player that could not
// be made ready is a failure, never a success.
constexpr T_Qor_Status kCompletionStatus[] = {
    e_Qor_Status_AtMinimum,     e_Qor_Status_UnknownFailure, e_Qor_Status_UnknownFailure,
    e_Qor_Status_InvalidHandle, e_Qor_Status_DnNotChanged,   e_Qor_Status_AtMaximum,
    e_Qor_Status_Timeout,
};

T_Qor_Status CompletionStatus(T_Qor_UInt32 code) {
  return code < sizeof(kCompletionStatus) / sizeof(kCompletionStatus[0])
             ? kCompletionStatus[code]
             : T_Qor_Status{e_Qor_Status_AtMinimum};
}

const ToneRoute* FindRoute(T_Qor_UInt32 kind) {
  for (const ToneRoute& route : kToneRoutes)
    if (route.kind == kind) return &route;
  return nullptr;
}

bool IsFileProgressKind(T_Qor_UInt32 kind) { return kind >= 20 && kind <= 23; }

// Whether the current tone of this kind may be stopped in the state: the
// beeps of kinds 6 to 10 always run to their short end.
bool MayStop(T_Qor_UInt32 state, T_Qor_UInt32 kind) {
  if (state == e_Qor_Announcement_PlayCallProgressTone)
    return kind == 0 || kind == 4 || kind == 5 || IsFileProgressKind(kind);
  return kind == e_Qor_Announcement_RingTone;
}

// Whether a new request of the kind replaces the tone playing in the state.
bool MayReplace(T_Qor_UInt32 state, T_Qor_UInt32 kind) {
  if (state == e_Qor_Announcement_PlayRingTone) return kind == e_Qor_Announcement_RingTone;
  return (kind >= 6 && kind <= 10) || (kind >= 19 && kind <= 23);
}

void LeaveToneState(T_Qor_AnnouncementProvider p) {
  switch (p->state.load()) {
    case e_Qor_Announcement_Beeping:
      Qor_AnnouncementSetState(p, e_Qor_Announcement_MediaRunning);
      break;
    case e_Qor_Announcement_PlayRingTone:
    case e_Qor_Announcement_PlayCallProgressTone:
      Qor_AnnouncementSetState(p, e_Qor_Announcement_Idle);
      break;
    default: break;
  }
}

void FreeTone(T_Qor_AnnouncementProvider p, T_Qor_AnnouncementTone hTone);

void RecordCompletion(T_Qor_AnnouncementProvider p, T_Qor_UInt32 code) {
  p->lastStatus.store(CompletionStatus(code));
  p->lastRawCode.store(code);
}

// The first completion of a tone's play, on the player thread, without the
// provider mutex. The state leaves the tone before the current tone is
// cleared, so a requester that finds no current tone finds the new state.
// The callback is queued before any waiter is woken: a woken waiter may
// free the tone's block at once. So may the callback's owner once it is
// queued, so nothing of the tone is touched after that: its waiters are
// counted first.
bool OnToneEnded(T_Qor_AnnouncementTone hTone, T_Qor_UInt32 code) {
  if (!hTone->atPlayer.exchange(false)) return false;
  T_Qor_AnnouncementProvider p = hTone->hProvider;
  // A tone its owner let go left the provider's state then, and a newer
  // tone may play now: its end changes nothing but for its waiters.
  if (hTone->released.load()) {
    Qor_AnnouncementReleaseWaiters(p, hTone->endWaiters.exchange(0));
    return true;
  }
  const T_Qor_UInt32 waiters = hTone->endWaiters.exchange(0);
  RecordCompletion(p, code);
  LeaveToneState(p);
  T_Qor_AnnouncementTone hExpected = hTone;
  p->hCurrent.compare_exchange_strong(hExpected, nullptr);
  Qor_AnnouncementScheduleCallback(p, hTone, CompletionStatus(code));
  Qor_AnnouncementReleaseWaiters(p, waiters);
  return true;
}

void OnPlayEnded(void* pUser, T_Qor_UInt32 code) {
  OnToneEnded(static_cast<T_Qor_AnnouncementTone>(pUser), code);
}

// The answer to the stop of a tone its owner let go: the last the player
// says of it, so its block goes back now.
void OnReleasedStopAnswered(void* pUser, T_Qor_UInt32 code) {
  T_Qor_AnnouncementTone hTone = static_cast<T_Qor_AnnouncementTone>(pUser);
  OnToneEnded(hTone, code);
  FreeTone(hTone->hProvider, hTone);
}

// A stop's answer. When the tone had already ended on its own, the answer
// only tells the stopper that nothing plays any more.
void OnStopAnswered(void* pUser, T_Qor_UInt32 code) {
  T_Qor_AnnouncementTone hTone = static_cast<T_Qor_AnnouncementTone>(pUser);
  T_Qor_AnnouncementProvider p = hTone->hProvider;
  const T_Qor_UInt32 stoppers = hTone->stopWaiters.exchange(0);  // the tone may go once it ended
  if (!OnToneEnded(hTone, code)) RecordCompletion(p, code);
  Qor_AnnouncementReleaseWaiters(p, stoppers);
}

// Stops a tone at the player and waits (bounded) for the answer; 10 when
// the player reports it stopped.
T_Qor_Status StopPlaying(T_Qor_AnnouncementProvider p, T_Qor_AnnouncementTone hTone) {
  hTone->stopWaiters.fetch_add(1);
  if (Qor_MediaPlayerStop(p->hPlayer, OnStopAnswered, hTone) != 0) {
    hTone->stopWaiters.fetch_sub(1);
    return e_Qor_Status_UnknownFailure;
  }
  if (Qor_IsFailure(Qor_AnnouncementWaitAnswer(p))) {
    // The answer may have come just after the time-out: take its release
    // back so that it cannot answer the next wait.
    if (hTone->stopWaiters.exchange(0) == 0) Qor_AnnouncementWaitAnswer(p);
    return e_Qor_Status_Timeout;
  }
  return p->lastStatus.load() == e_Qor_Status_DnNotChanged
             ? T_Qor_Status{e_Qor_Status_Success}
             : T_Qor_Status{e_Qor_Status_UnknownFailure};
}

T_Qor_Status StopIfAllowed(T_Qor_AnnouncementProvider p, T_Qor_AnnouncementTone hTone) {
  if (hTone == nullptr) return e_Qor_Status_Success;
  if (!MayStop(p->state.load(), hTone->kind)) return e_Qor_Status_IllegalState;
  return StopPlaying(p, hTone);
}

// Posts the tone to the player; the tone becomes current and the state
// that of its route first, since the answer may come at once.
T_Qor_Status PostTone(T_Qor_AnnouncementProvider p, T_Qor_AnnouncementTone hTone,
                      T_Qor_UInt32 state, T_Qor_UInt32 playerKind, const char* pFile,
                      T_Qor_Int32 repeatCount, T_Qor_UInt32 stateOnFailure) {
  p->hCurrent.store(hTone);
  Qor_AnnouncementSetState(p, state);
  hTone->atPlayer.store(true);
  if (Qor_MediaPlayerPlay(p->hPlayer, pFile, OnPlayEnded, hTone, playerKind, repeatCount) == 0)
    return e_Qor_Status_Success;
  hTone->atPlayer.store(false);
  p->hCurrent.store(nullptr);
  Qor_AnnouncementSetState(p, stateOnFailure);
  return e_Qor_Status_UnknownFailure;
}

// Only from Idle. A kind that plays nothing completes at once with 10 and
// never becomes current, so that nobody waits for it.
T_Qor_Status PlayTone(T_Qor_AnnouncementProvider p, T_Qor_AnnouncementTone hTone, bool* pbPosted) {
  if (p->state.load() != e_Qor_Announcement_Idle) return e_Qor_Status_IllegalState;
  const ToneRoute* pRoute = FindRoute(hTone->kind);
  if (pRoute == nullptr) {
    Qor_AnnouncementScheduleCallback(p, hTone, e_Qor_Status_Success);
    return e_Qor_Status_Success;
  }
  std::string file;
  if (pRoute->slot != kNoSlot) {
    if (p->paths[pRoute->slot] == nullptr) return e_Qor_Status_IllegalArgument;
    Qor_StringConvertStringToUtf8Text(p->paths[pRoute->slot], &file);
  }
  T_Qor_Status status =
      PostTone(p, hTone, pRoute->state, pRoute->playerKind, file.empty() ? nullptr : file.c_str(),
               pRoute->repeats ? hTone->repeatCount : 0, e_Qor_Announcement_Idle);
  *pbPosted = Qor_IsSuccess(status);
  return status;
}

// While call media run a ring request beeps instead of ringing.
T_Qor_Status BeepForRing(T_Qor_AnnouncementProvider p, T_Qor_AnnouncementTone hTone,
                         bool* pbPosted) {
  T_Qor_Status status = PostTone(p, hTone, e_Qor_Announcement_Beeping, e_Qor_MediaPlay_Beep,
                                 nullptr, hTone->repeatCount, e_Qor_Announcement_MediaRunning);
  *pbPosted = Qor_IsSuccess(status);
  return status;
}

// Under the provider mutex. A ring beep sequence left running after the
// media stopped is stopped before anything new starts, so that it cannot
// lose its completion to the new request.
T_Qor_Status StartTone(T_Qor_AnnouncementProvider p, T_Qor_AnnouncementTone hTone, bool* pbPosted) {
  T_Qor_UInt32 state = p->state.load();
  switch (state) {
    case e_Qor_Announcement_Idle:
    case e_Qor_Announcement_MediaRunning: {
      if (state == e_Qor_Announcement_MediaRunning && hTone->kind != e_Qor_Announcement_RingTone)
        return e_Qor_Status_IllegalState;
      T_Qor_Status status = StopIfAllowed(p, p->hCurrent.load());
      if (Qor_IsFailure(status)) return status;
      return state == e_Qor_Announcement_Idle ? PlayTone(p, hTone, pbPosted)
                                              : BeepForRing(p, hTone, pbPosted);
    }
    case e_Qor_Announcement_PlayRingTone:
    case e_Qor_Announcement_PlayCallProgressTone: {
      if (!MayReplace(state, hTone->kind)) return e_Qor_Status_IllegalState;
      T_Qor_Status status = StopIfAllowed(p, p->hCurrent.load());
      return Qor_IsFailure(status) ? status : PlayTone(p, hTone, pbPosted);
    }
    default: return e_Qor_Status_IllegalState;
  }
}

// Takes a zeroed block and fills it as a request of the provider.
T_Qor_AnnouncementTone NewTone(T_Qor_AnnouncementProvider p, T_Qor_UInt32 kind,
                               T_Qor_Int32 repeatCount) {
  void* pBlock = Qor_AnnouncementTakeBlock(p);
  if (pBlock == nullptr) return nullptr;
  T_Qor_AnnouncementTone hTone = new (pBlock) T_Qor_AnnouncementToneRecord();
  hTone->hProvider = p;
  hTone->kind = kind;
  hTone->repeatCount = repeatCount;
  return hTone;
}

void FreeTone(T_Qor_AnnouncementProvider p, T_Qor_AnnouncementTone hTone) {
  if (hTone->hFile != nullptr) Qor_StringDestroy(&hTone->hFile);
  Qor_AnnouncementGiveBlock(p, hTone);
}

// Stops a tone for its owner: no callback follows.
T_Qor_Status StopForOwner(T_Qor_AnnouncementProvider p, T_Qor_AnnouncementTone hTone) {
  {
    Qor_MutexGuard guard(p->hBlockMutex);
    hTone->callback = nullptr;
    hTone->user = nullptr;
  }
  p->hCurrent.store(nullptr);
  return StopPlaying(p, hTone);
}

}  // namespace

T_Qor_Status Qor_AnnouncementProvider_CreateTone(T_Qor_AnnouncementProvider hProvider,
                                                 T_Qor_HString hFile, T_Qor_UInt32 kind,
                                                 T_Qor_Int32 repeatCount,
                                                 T_Qor_AnnouncementCallback callback,
                                                 T_Qor_UserData user,
                                                 T_Qor_AnnouncementTone* phTone) {
  constexpr T_Qor_UInt16 fn = e_Qor_AnnouncementFn_CreateTone;
  if (hProvider == nullptr) return QOR_CATCH(kModule, fn, e_Qor_Status_InvalidHandle);
  if (phTone == nullptr) return QOR_FAIL(kModule, fn, e_Qor_Status_NullPointer);
  *phTone = nullptr;
  T_Qor_AnnouncementTone hTone = NewTone(hProvider, kind, repeatCount);
  if (hTone == nullptr) return QOR_FAIL(kModule, fn, e_Qor_Status_InsufficientMemory);
  hTone->callback = callback;
  hTone->user = user;
  T_Qor_Status status = hFile == nullptr ? T_Qor_Status{e_Qor_Status_Success}
                                         : Qor_StringCreateCopy(hFile, &hTone->hFile);
  bool posted = false;
  if (Qor_IsSuccess(status)) {
    Qor_MutexGuard guard(hProvider->hMutex);
    status = Qor_IsFailure(guard.Status()) ? guard.Status() : StartTone(hProvider, hTone, &posted);
  }
  if (Qor_IsFailure(status)) {
    FreeTone(hProvider, hTone);
    return QOR_FAIL(kModule, fn, status);
  }
  *phTone = hTone;
  return status;
}

T_Qor_Status Qor_AnnouncementProvider_StopTone(T_Qor_AnnouncementProvider hProvider,
                                               T_Qor_AnnouncementTone hTone) {
  constexpr T_Qor_UInt16 fn = e_Qor_AnnouncementFn_StopTone;
  if (hProvider == nullptr || hTone == nullptr)
    return QOR_CATCH(kModule, fn, e_Qor_Status_InvalidHandle);
  Qor_MutexGuard guard(hProvider->hMutex);
  if (Qor_IsFailure(guard.Status())) return QOR_FAIL(kModule, fn, guard.Status());
  if (hProvider->hCurrent.load() != hTone)
    return QOR_FAIL(kModule, fn, e_Qor_Status_UnknownFailure);
  if (!MayStop(hProvider->state.load(), hTone->kind))
    return QOR_FAIL(kModule, fn, e_Qor_Status_IllegalState);
  T_Qor_Status status = StopForOwner(hProvider, hTone);
  return Qor_IsFailure(status) ? QOR_FAIL(kModule, fn, status) : status;
}

T_Qor_Status Qor_AnnouncementProvider_DestroyTone(T_Qor_AnnouncementProvider hProvider,
                                                  T_Qor_AnnouncementTone* phTone) {
  constexpr T_Qor_UInt16 fn = e_Qor_AnnouncementFn_DestroyTone;
  if (hProvider == nullptr || phTone == nullptr || *phTone == nullptr)
    return QOR_CATCH(kModule, fn, e_Qor_Status_InvalidHandle);
  T_Qor_AnnouncementTone hTone = *phTone;
  *phTone = nullptr;
  Qor_MutexGuard guard(hProvider->hMutex);
  // A tone still at the player is stopped first: its block must not be
  // reused while the player's answer can still reach it.
  if (hTone->atPlayer.load()) StopForOwner(hProvider, hTone);
  if (hTone->atPlayer.load()) return QOR_FAIL(kModule, fn, e_Qor_Status_Timeout);
  FreeTone(hProvider, hTone);
  return e_Qor_Status_Success;
}

// The owner (a session answering its call) must not wait the player's stop,
// which takes as long as the sound system needs to let go of the device:
// the tone leaves the provider now, the player's answer frees it.
T_Qor_Status Qor_AnnouncementProvider_ReleaseTone(T_Qor_AnnouncementProvider hProvider,
                                                  T_Qor_AnnouncementTone* phTone) {
  constexpr T_Qor_UInt16 fn = e_Qor_AnnouncementFn_DestroyTone;
  if (hProvider == nullptr || phTone == nullptr || *phTone == nullptr)
    return QOR_CATCH(kModule, fn, e_Qor_Status_InvalidHandle);
  T_Qor_AnnouncementTone hTone = *phTone;
  *phTone = nullptr;
  Qor_MutexGuard guard(hProvider->hMutex);
  {
    Qor_MutexGuard blocks(hProvider->hBlockMutex);
    hTone->callback = nullptr;
    hTone->user = nullptr;
  }
  hTone->released.store(true);
  T_Qor_AnnouncementTone hExpected = hTone;
  if (hProvider->hCurrent.compare_exchange_strong(hExpected, nullptr)) LeaveToneState(hProvider);
  if (!hTone->atPlayer.load()) {
    FreeTone(hProvider, hTone);
    return e_Qor_Status_Success;
  }
  // Without the player's answer the block stays with the provider until its end.
  if (Qor_MediaPlayerStop(hProvider->hPlayer, OnReleasedStopAnswered, hTone) != 0)
    return QOR_FAIL(kModule, fn, e_Qor_Status_UnknownFailure);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_AnnouncementProvider_SetMediaState(T_Qor_AnnouncementProvider hProvider,
                                                    T_Qor_UInt8 running) {
  constexpr T_Qor_UInt16 fn = e_Qor_AnnouncementFn_SetMediaState;
  if (hProvider == nullptr) return QOR_CATCH(kModule, fn, e_Qor_Status_InvalidHandle);
  Qor_MutexGuard guard(hProvider->hMutex);
  if (Qor_IsFailure(guard.Status())) return QOR_FAIL(kModule, fn, guard.Status());
  T_Qor_UInt32 state = hProvider->state.load();
  bool playing =
      state == e_Qor_Announcement_PlayRingTone || state == e_Qor_Announcement_PlayCallProgressTone;
  bool mediaState = state == e_Qor_Announcement_MediaRunning || state == e_Qor_Announcement_Beeping;
  if (running == 1 && playing) {
    T_Qor_Status status = StopIfAllowed(hProvider, hProvider->hCurrent.load());
    if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fn, status);
  }
  if (running == 1 && (playing || state == e_Qor_Announcement_Idle))
    Qor_AnnouncementSetState(hProvider, e_Qor_Announcement_MediaRunning);
  else if (running == 0 && mediaState)
    Qor_AnnouncementSetState(hProvider, e_Qor_Announcement_Idle);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_AnnouncementProvider_PlayBeep(T_Qor_AnnouncementProvider hProvider,
                                               T_Qor_UInt32 kind) {
  constexpr T_Qor_UInt16 fn = e_Qor_AnnouncementFn_PlayBeep;
  if (hProvider == nullptr) return QOR_CATCH(kModule, fn, e_Qor_Status_InvalidHandle);
  T_Qor_AnnouncementTone hTone = NewTone(hProvider, kind, 0);
  if (hTone == nullptr) return QOR_FAIL(kModule, fn, e_Qor_Status_InsufficientMemory);
  hTone->endWaiters.store(1);
  bool posted = false;
  T_Qor_Status status;
  {
    Qor_MutexGuard guard(hProvider->hMutex);
    status = Qor_IsFailure(guard.Status()) ? guard.Status() : StartTone(hProvider, hTone, &posted);
  }
  if (posted && Qor_IsFailure(Qor_AnnouncementWaitAnswer(hProvider))) {
    // No end in time: the player still holds the request, so its block
    // stays out of the free list.
    if (hTone->endWaiters.exchange(0) != 0) return QOR_FAIL(kModule, fn, e_Qor_Status_Timeout);
    Qor_AnnouncementWaitAnswer(hProvider);  // the end came just after the time-out
  }
  FreeTone(hProvider, hTone);
  return Qor_IsFailure(status) ? QOR_FAIL(kModule, fn, status) : status;
}

T_Qor_Status Qor_AnnouncementProvider_GetCurrentTone(T_Qor_AnnouncementProvider hProvider,
                                                     T_Qor_UInt32* puiKind, T_Qor_HString hText) {
  constexpr T_Qor_UInt16 fn = e_Qor_AnnouncementFn_GetCurrentTone;
  if (hProvider == nullptr || hText == nullptr)
    return QOR_CATCH(kModule, fn, e_Qor_Status_InvalidHandle);
  if (puiKind == nullptr) return QOR_FAIL(kModule, fn, e_Qor_Status_NullPointer);
  // Under the request lock: a current tone is not freed while it is read.
  Qor_MutexGuard guard(hProvider->hMutex);
  if (Qor_IsFailure(guard.Status())) return QOR_FAIL(kModule, fn, guard.Status());
  const T_Qor_AnnouncementTone hTone = hProvider->hCurrent.load();
  if (hTone == nullptr) return e_Qor_Status_NotFound;
  *puiKind = hTone->kind;
  const T_Qor_Status status = hTone->hFile != nullptr ? Qor_StringAssign(hText, hTone->hFile)
                                                      : Qor_StringClear(hText);
  return Qor_IsFailure(status) ? QOR_FAIL(kModule, fn, status) : status;
}
