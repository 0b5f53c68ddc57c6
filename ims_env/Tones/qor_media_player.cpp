#include "qor_media_player.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <string>

#include "env_tone_beep.h"
#include "env_tone_player.h"
#include "qor_datetime.h"
#include "qor_mutex.h"
#include "qor_thread.h"
#include "qor_trace.h"

struct T_Qor_MediaPlayerRecord {
  T_Qor_Thread hThread;
  T_Qor_Semaphore hEnded;  // released once the thread has let go of the player
  // Set by whichever lets go first of the thread ending and a quit that gave
  // up waiting for it; the other one frees the record.
  std::atomic<bool> lettingGo{false};
  // Stops posted so far: a play posted before the latest of them never
  // starts, since that stop ends it anyway. A beep holds the thread for its
  // whole length, and calls offered faster than one a beep would otherwise
  // queue the beeps of rings long answered, and every stop behind them.
  std::mutex postMutex;  // a count and its post go together
  T_Qor_UInt32 stopsPosted = 0;
  std::string file;        // the current file name
  T_Qor_MediaPlayerCallback callback;
  void* pUser;
  Env_TonePlayer* pPlayer;
  bool mediaMode;
  bool replaying;
  bool beeping;
  T_Qor_UInt32 beepKind;
  T_Qor_Int32 repeatCount;
  T_Qor_UInt64 beepDueMs;         // monotonic due time of the beep timer, 0 while off
  e_Env_TonePlayState playState;  // the play state read last time
};

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_Announcement;
enum : T_Qor_UInt16 { fnCreate = 40, fnQuit = 41, fnComplete = 42 };
enum : T_Qor_UInt16 { msgCompleted = 20 };

// Not a command: the player has play-state news (the host's window message).
constexpr T_Qor_UInt32 kPlayerNews = 1142;
constexpr T_Qor_UInt32 kPriorityCommand = 0;
constexpr T_Qor_UInt32 kPriorityNews = 1;
constexpr T_Qor_UInt32 kPriorityQuit = 2;  // after every command already queued
constexpr T_Qor_UInt32 kBeepIntervalMs = 4000;
constexpr T_Qor_UInt32 kVolumePercent = 70;
constexpr T_Qor_UInt32 kQuitWaitMs = 5000;

struct PlayCommand {
  T_Qor_UInt32 stopsBefore;
  bool hasFile;
  std::string file;
  void* pUser;
  T_Qor_MediaPlayerCallback callback;
  T_Qor_Int32 repeatCount;
  T_Qor_UInt32 kind;
};

struct StopCommand {
  void* pUser;
  T_Qor_MediaPlayerCallback callback;
};

T_Qor_UInt64 NowMs() {
  T_Qor_UInt64 now = 0;
  Qor_DatetimeGetMonotonicMilliseconds(&now);
  return now;
}

bool IsFileKind(T_Qor_UInt32 kind) {
  return kind == e_Qor_MediaPlay_RingTone || kind == e_Qor_MediaPlay_ProgressTone;
}

bool RepeatsLeft(T_Qor_Int32 repeatCount) {
  return repeatCount == kQorMediaPlayerRepeatForever || repeatCount > 0;
}

// Lowers a counted repeat by one; -1 (for ever) and 0 stay as they are.
void CountDownRepeat(T_Qor_MediaPlayer p) {
  if (p->repeatCount > 0) --p->repeatCount;
}

// Hands the code to the command's callback once and forgets the callback.
void Complete(T_Qor_MediaPlayer p, T_Qor_UInt32 code) {
  T_Qor_MediaPlayerCallback callback = p->callback;
  void* pUser = p->pUser;
  p->callback = nullptr;
  p->pUser = nullptr;
  Qor_TraceMessageValue(e_Qor_Level_Detail, kModule, static_cast<T_Qor_UInt16>(__LINE__),
                        fnComplete, msgCompleted, static_cast<T_Qor_Int32>(code));
  if (callback != nullptr) callback(pUser, code);
}

void PostToSelf(T_Qor_MediaPlayer p, T_Qor_UInt32 priority, T_Qor_UInt32 id) {
  Qor_ThreadPostMessage(p->hThread, priority, id, 0, 0, 0, 0);
}

// Called on GStreamer's threads: only wakes the player thread.
void OnPlayerNews(void* pUser) {
  PostToSelf(static_cast<T_Qor_MediaPlayer>(pUser), kPriorityNews, kPlayerNews);
}

void ReleasePlayer(T_Qor_MediaPlayer p) {
  Env_TonePlayerDestroy(p->pPlayer);
  p->pPlayer = nullptr;
  p->playState = e_Env_TonePlay_Undefined;
}

void ClosePlayer(T_Qor_MediaPlayer p) {
  if (p->pPlayer != nullptr) Env_TonePlayerClose(p->pPlayer);
}

bool EnsurePlayer(T_Qor_MediaPlayer p) {
  return p->pPlayer != nullptr || Env_TonePlayerCreate(OnPlayerNews, p, &p->pPlayer);
}

void StartCurrentFile(T_Qor_MediaPlayer p) {
  if (p->replaying) {
    if (p->pPlayer == nullptr || !Env_TonePlayerReplay(p->pPlayer))
      Complete(p, e_Qor_MediaPlayer_Refused);
    return;
  }
  if (!EnsurePlayer(p)) {
    Complete(p, e_Qor_MediaPlayer_NoPlayer);
    return;
  }
  if (!Env_TonePlayerOpen(p->pPlayer, p->file.c_str(), kVolumePercent))
    Complete(p, e_Qor_MediaPlayer_Refused);
}

void Beep(T_Qor_MediaPlayer p) {
  Env_ToneBeepPlay(p->beepKind);
  if (!RepeatsLeft(p->repeatCount)) {
    p->beeping = false;
    Complete(p, e_Qor_MediaPlayer_Stopped);
    return;
  }
  if (p->beepDueMs == 0) p->beepDueMs = NowMs() + kBeepIntervalMs;
  CountDownRepeat(p);
}

// A stop always completes: with nothing running it reports 4 as well, so
// that whoever waits for the stop's answer is never left waiting.
void Stop(T_Qor_MediaPlayer p) {
  bool stopped = !p->mediaMode || p->pPlayer == nullptr || Env_TonePlayerStop(p->pPlayer);
  p->beeping = false;
  p->beepDueMs = 0;
  p->repeatCount = 0;
  Complete(p, stopped ? e_Qor_MediaPlayer_Stopped : e_Qor_MediaPlayer_StopFailed);
}

void Play(T_Qor_MediaPlayer p, const PlayCommand& command) {
  p->repeatCount = command.repeatCount;
  p->callback = command.callback;
  p->pUser = command.pUser;
  p->replaying = false;
  if (command.hasFile) p->file = command.file;
  if (Env_ToneIsBeepKind(command.kind)) {
    p->mediaMode = false;
    p->beeping = true;
    p->beepKind = command.kind;
    p->beepDueMs = 0;
    Beep(p);
    return;
  }
  // A kind that names no sound, or a file kind without a file, plays
  // nothing and says so at once.
  p->mediaMode = IsFileKind(command.kind) && !p->file.empty();
  if (p->mediaMode) {
    StartCurrentFile(p);
  } else if (!p->beeping) {
    Complete(p, e_Qor_MediaPlayer_NothingToPlay);
  }
}

// The file reached its end: play it again while repeats are left.
void OnFileEnded(T_Qor_MediaPlayer p) {
  CountDownRepeat(p);
  if (RepeatsLeft(p->repeatCount)) {
    p->replaying = true;
    if (!Env_TonePlayerReplay(p->pPlayer)) {
      ReleasePlayer(p);
      Complete(p, e_Qor_MediaPlayer_FileEnded);
    }
    return;
  }
  p->mediaMode = false;
  ClosePlayer(p);
  Complete(p, e_Qor_MediaPlayer_FileEnded);
}

void OnPlayStateChange(T_Qor_MediaPlayer p, e_Env_TonePlayState previous,
                       e_Env_TonePlayState state) {
  if (p->mediaMode && state == e_Env_TonePlay_Failed) {
    p->mediaMode = false;
    ReleasePlayer(p);
    Complete(p, e_Qor_MediaPlayer_Refused);
  } else if (p->mediaMode) {
    if (previous == e_Env_TonePlay_Playing && state == e_Env_TonePlay_Stopped) OnFileEnded(p);
  } else if (state == e_Env_TonePlay_Playing && p->repeatCount == 0) {
    ClosePlayer(p);
    Complete(p, e_Qor_MediaPlayer_FileEnded);
  }
}

void HandlePlayerNews(T_Qor_MediaPlayer p) {
  e_Env_TonePlayState state = e_Env_TonePlay_Undefined;
  while (p->pPlayer != nullptr && Env_TonePlayerNextState(p->pPlayer, &state)) {
    e_Env_TonePlayState previous = p->playState;
    p->playState = state;
    if (state != previous) OnPlayStateChange(p, previous, state);
  }
}

void OnBeepTimer(T_Qor_MediaPlayer p) {
  if (p->beepDueMs == 0 || NowMs() < p->beepDueMs) return;
  p->beepDueMs = 0;
  if (p->beeping) PostToSelf(p, kPriorityCommand, e_Qor_MediaPlayer_Beep);
}

T_Qor_UInt32 ReceiveWaitMs(T_Qor_MediaPlayer p) {
  if (p->beepDueMs == 0) return kQorWaitForever;
  T_Qor_UInt64 now = NowMs();
  return p->beepDueMs > now ? static_cast<T_Qor_UInt32>(p->beepDueMs - now) : 0;
}

bool Overtaken(T_Qor_MediaPlayer p, const PlayCommand& command) {
  std::lock_guard<std::mutex> lock(p->postMutex);
  return p->stopsPosted != command.stopsBefore;
}

void Dispatch(T_Qor_MediaPlayer p, T_Qor_UInt32 id, uintptr_t command) {
  switch (id) {
    case e_Qor_MediaPlayer_Initialise: EnsurePlayer(p); break;
    case e_Qor_MediaPlayer_Play: {
      // Play-state news that arrived before the command belongs to what
      // played before it, and must not reach the new command's callback.
      HandlePlayerNews(p);
      PlayCommand* pCommand = reinterpret_cast<PlayCommand*>(command);
      // Overtaken by a stop: that stop's answer is the only one, as for a
      // sequence it cuts short.
      if (!Overtaken(p, *pCommand)) Play(p, *pCommand);
      delete pCommand;
      break;
    }
    case e_Qor_MediaPlayer_Stop: {
      StopCommand* pCommand = reinterpret_cast<StopCommand*>(command);
      p->repeatCount = 0;
      p->callback = pCommand->callback;
      p->pUser = pCommand->pUser;
      Stop(p);
      p->callback = nullptr;
      p->pUser = nullptr;
      delete pCommand;
      break;
    }
    case e_Qor_MediaPlayer_StartFile: StartCurrentFile(p); break;
    case e_Qor_MediaPlayer_StopNow: Stop(p); break;
    case e_Qor_MediaPlayer_Beep:
      if (p->beeping) Beep(p);
      break;
    default: HandlePlayerNews(p); break;
  }
}

void FreeRecord(T_Qor_MediaPlayer p) {
  if (p->hThread != nullptr) Qor_ThreadDestroy(&p->hThread, 0);
  if (p->hEnded != nullptr) Qor_SemaphoreDestroy(&p->hEnded);
  delete p;
}

T_Qor_UInt32 PlayerThread(void* pParameter) {
  T_Qor_MediaPlayer p = static_cast<T_Qor_MediaPlayer>(pParameter);
  for (;;) {
    T_Qor_UInt32 id = 0;
    uintptr_t words[4] = {};
    T_Qor_Status status = Qor_ThreadReceiveMessage(p->hThread, ReceiveWaitMs(p), &id, &words[0],
                                                   &words[1], &words[2], &words[3]);
    T_Qor_UInt16 code = Qor_StatusCode(status);
    if (code == e_Qor_Status_Timeout) {
      OnBeepTimer(p);
    } else if (code == e_Qor_Status_NotFound) {
      continue;
    } else if (Qor_IsFailure(status) || id == e_Qor_MediaPlayer_Quit) {
      break;
    } else {
      Dispatch(p, id, words[1]);
    }
  }
  ReleasePlayer(p);
  Qor_SemaphoreRelease(&p->hEnded);
  // The last touch of the record unless its quit gave up waiting, which
  // leaves the record to the thread.
  if (p->lettingGo.exchange(true)) FreeRecord(p);
  return 0;
}

T_Qor_Status StartThread(T_Qor_MediaPlayer p) {
  T_Qor_ThreadTemplate thread{0, 0, nullptr, p, PlayerThread};
  T_Qor_Status status = Qor_SemaphoreCreate(1, 0, nullptr, &p->hEnded);
  if (Qor_IsSuccess(status)) status = Qor_ThreadCreateNamed("MediaPlayer", thread, &p->hThread);
  if (Qor_IsSuccess(status)) status = Qor_ThreadQueueCreate(p->hThread);
  if (Qor_IsSuccess(status)) status = Qor_ThreadStart(&p->hThread);
  return status;
}

bool Post(T_Qor_MediaPlayer p, T_Qor_UInt32 priority, T_Qor_UInt32 id, void* pCommand) {
  return Qor_IsSuccess(Qor_ThreadPostMessage(p->hThread, priority, id, 0,
                                             reinterpret_cast<uintptr_t>(pCommand), 0, 0));
}

}  // namespace

T_Qor_Status Qor_MediaPlayerCreate(T_Qor_MediaPlayer* phPlayer) {
  if (phPlayer == nullptr) return QOR_FAIL(kModule, fnCreate, e_Qor_Status_NullPointer);
  T_Qor_MediaPlayer p = new (std::nothrow) T_Qor_MediaPlayerRecord();
  if (p == nullptr) return QOR_FAIL(kModule, fnCreate, e_Qor_Status_InsufficientMemory);
  T_Qor_Status status = StartThread(p);
  if (Qor_IsSuccess(status) && !Post(p, kPriorityCommand, e_Qor_MediaPlayer_Initialise, p))
    status = e_Qor_Status_UnknownFailure;
  if (Qor_IsFailure(status)) {
    FreeRecord(p);
    return QOR_FAIL(kModule, fnCreate, status);
  }
  *phPlayer = p;
  return e_Qor_Status_Success;
}

T_Qor_UInt32 Qor_MediaPlayerPlay(T_Qor_MediaPlayer hPlayer, const char* pFile,
                                 T_Qor_MediaPlayerCallback callback, void* pUser, T_Qor_UInt32 kind,
                                 T_Qor_Int32 repeatCount) {
  constexpr T_Qor_UInt32 kNoThread = 2;
  if (hPlayer == nullptr || hPlayer->hThread == nullptr) return kNoThread;
  std::lock_guard<std::mutex> lock(hPlayer->postMutex);
  PlayCommand* pCommand = new PlayCommand{hPlayer->stopsPosted, pFile != nullptr,
                                          pFile != nullptr ? pFile : "", pUser, callback,
                                          repeatCount, kind};
  if (Post(hPlayer, kPriorityCommand, e_Qor_MediaPlayer_Play, pCommand)) return 0;
  delete pCommand;
  return kNoThread;
}

T_Qor_UInt32 Qor_MediaPlayerStop(T_Qor_MediaPlayer hPlayer, T_Qor_MediaPlayerCallback callback,
                                 void* pUser) {
  constexpr T_Qor_UInt32 kNoThread = 3;
  if (hPlayer == nullptr || hPlayer->hThread == nullptr) return kNoThread;
  std::lock_guard<std::mutex> lock(hPlayer->postMutex);
  StopCommand* pCommand = new StopCommand{pUser, callback};
  if (Post(hPlayer, kPriorityCommand, e_Qor_MediaPlayer_Stop, pCommand)) {
    ++hPlayer->stopsPosted;
    return 0;
  }
  delete pCommand;
  return kNoThread;
}

void Qor_MediaPlayerQuit(T_Qor_MediaPlayer* phPlayer) {
  if (phPlayer == nullptr || *phPlayer == nullptr) return;
  T_Qor_MediaPlayer p = *phPlayer;
  *phPlayer = nullptr;
  // The quit goes behind every queued command, so each of them still
  // completes; the wait for the thread to let go of the player is bounded.
  if (!Post(p, kPriorityQuit, e_Qor_MediaPlayer_Quit, p) ||
      Qor_IsFailure(Qor_SemaphoreWait(&p->hEnded, kQuitWaitMs))) {
    QOR_FAIL(kModule, fnQuit, e_Qor_Status_Timeout);
  }
  if (Qor_IsFailure(Qor_ThreadDestroy(&p->hThread, 0))) {
    // Still running after the bounded join (a slow start of the sound
    // system): the thread frees the record when it ends, unless it ended
    // just now.
    QOR_FAIL(kModule, fnQuit, e_Qor_Status_Timeout);
    if (!p->lettingGo.exchange(true)) return;
  }
  FreeRecord(p);
}
