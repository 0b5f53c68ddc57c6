// The announcement provider's record: creation with its tone table,
// destruction, the free blocks and the delivery of completion callbacks.
#include <algorithm>
#include <new>

#include "qor_announcement_private.h"
#include "qor_file.h"
#include "qor_memory.h"
#include "qor_string.h"

namespace {

// Builds and tears down the provider record and keeps the pool of blocks that tone requests and
// completion jobs share. A finished tone enters through Qor_AnnouncementScheduleCallback, which
// copies what its callback needs into a job block; the first job queued starts the timer, and
// DeliverCallbacks drains the list on the timer worker. The block mutex guards the pool, the job
// list and deliveryScheduled. Some functions take it again while their caller holds it, so it has
// to be re-entrant for one thread.
constexpr T_Qor_UInt16 kModule = e_Qor_Module_Announcement;

// File names of the slots, in the order they are looked up.
constexpr const char* kSlotFiles[e_Qor_ToneSlot_Count] = {
    "RingBack.mp3",       "busy.mp3",     "congestion.mp3",
    "CallinProgress.wma", "RingTone.wma", "startup.wav",
};

// Indexed by the provider state, so the order must follow e_Qor_AnnouncementState: state 3 is
// traced as "PlayRingTone". A new state needs its name at the same index.
constexpr const char* kStateNames[] = {"Idle", "MediaRunning", "Beeping", "PlayRingTone",
                                       "PlayCallProgressTone"};

// A callback waiting for the timer worker; it occupies one free block.
struct CompletionJob {
  T_Qor_AnnouncementProvider hProvider;
  T_Qor_AnnouncementCallback callback;
  T_Qor_UserData user;
  T_Qor_Status status;
  // Only passed on as a value: delivery reads nothing from the tone record, which may have gone
  // back to the pool by then.
  T_Qor_AnnouncementTone hTone;
};

// One size fits both uses, so a block given back by a tone can next carry a job and the other way
// round.
constexpr size_t kBlockSize = std::max(sizeof(T_Qor_AnnouncementToneRecord), sizeof(CompletionJob));

// A new block, recorded among the provider's blocks, which are all freed
// with the provider, also those its requesters still hold.
void* NewBlock(T_Qor_AnnouncementProvider p) {
  void* pBlock = nullptr;
  if (Qor_IsFailure(Qor_Alloc(kBlockSize, &pBlock))) return nullptr;
  Qor_MutexGuard guard(p->hBlockMutex);
  if (Qor_IsSuccess(Qor_VectorAddItem(p->hAllBlocks, pBlock))) return pBlock;
  // A block missing from hAllBlocks would not be freed with the provider, so it goes at once.
  Qor_Free(&pBlock);
  return nullptr;
}

// The path of a slot's file in the directory, or null when it does not exist.
T_Qor_Status FindToneFile(T_Qor_HString hDirectory, const char* pName, T_Qor_HString* phPath) {
  // Works on a copy, so the caller's directory string stays as it is for the next slot.
  T_Qor_Status status = Qor_StringCreateCopy(hDirectory, phPath);
  if (Qor_IsSuccess(status)) status = Qor_FileAppendSeparator(phPath);
  if (Qor_IsSuccess(status)) status = Qor_StringAppendAscii(*phPath, pName);
  T_Qor_Bool exists = 0;
  if (Qor_IsSuccess(status)) status = Qor_FileExists(*phPath, &exists);
  // A missing file is no error: the path is dropped but the status stays a success, and the
  // provider is created without that tone.
  if (Qor_IsFailure(status) || exists == 0) Qor_StringDestroy(phPath);
  return status;
}

T_Qor_Status FindToneFiles(T_Qor_AnnouncementProvider p, T_Qor_HString hDirectory) {
  for (T_Qor_UInt32 slot = 0; slot < e_Qor_ToneSlot_Count; ++slot) {
    // The same index serves both tables, so kSlotFiles must keep the order of e_Qor_ToneSlot; slot
    // 1 puts the path of "busy.mp3" in paths[e_Qor_ToneSlot_Busy].
    T_Qor_Status status = FindToneFile(hDirectory, kSlotFiles[slot], &p->paths[slot]);
    if (Qor_IsFailure(status)) return status;
  }
  return e_Qor_Status_Success;
}

// Each step runs only while the earlier ones succeeded. What a failure leaves behind is not undone
// here: BuildProvider passes the status up and the creator calls DestroyRecord.
T_Qor_Status CreateParts(T_Qor_AnnouncementProvider p) {
  T_Qor_Status status = Qor_TimerCreate(&p->hTimer);
  if (Qor_IsSuccess(status)) status = Qor_MutexCreate(&p->hMutex);
  if (Qor_IsSuccess(status)) status = Qor_MutexCreate(&p->hBlockMutex);
  if (Qor_IsSuccess(status)) status = Qor_SemaphoreCreate(2, 0, nullptr, &p->hDone);
  if (Qor_IsSuccess(status)) status = Qor_VectorCreate(&p->hFreeBlocks);
  if (Qor_IsSuccess(status)) status = Qor_VectorCreate(&p->hJobs);
  if (Qor_IsSuccess(status)) status = Qor_VectorCreate(&p->hAllBlocks);
  // NewBlock locks hBlockMutex and adds to hAllBlocks, so both must exist by now. This first block
  // lets the first request be served without an allocation.
  void* pBlock = Qor_IsSuccess(status) ? NewBlock(p) : nullptr;
  if (Qor_IsSuccess(status) && pBlock == nullptr) status = e_Qor_Status_InsufficientMemory;
  if (Qor_IsSuccess(status)) status = Qor_VectorAddItem(p->hFreeBlocks, pBlock);
  return status;
}

// Meant for hAllBlocks alone: the free list and the job list point to the same blocks, and freeing
// through them as well would free a block twice.
void FreeBlocksOf(T_Qor_Vector* phVector) {
  if (*phVector == nullptr) return;
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(*phVector, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem pBlock = nullptr;
    Qor_VectorGetItemAt(*phVector, i, &pBlock);
    Qor_Free(&pBlock);
  }
  Qor_VectorDestroy(phVector);
}

// Tears down whatever was built. The player goes first, so that no late
// completion reaches a provider being freed, then the timer, so that no
// callback delivery runs while the blocks go.
void DestroyRecord(T_Qor_AnnouncementProvider p) {
  Qor_MediaPlayerQuit(&p->hPlayer);
  if (p->hTimer != nullptr) Qor_TimerDestroyWaiting(&p->hTimer);
  // Only the list goes here, its blocks are freed through hAllBlocks. Jobs still in it are dropped
  // without their callbacks.
  if (p->hJobs != nullptr) Qor_VectorDestroy(&p->hJobs);
  if (p->hFreeBlocks != nullptr) Qor_VectorDestroy(&p->hFreeBlocks);
  FreeBlocksOf(&p->hAllBlocks);
  if (p->hDone != nullptr) Qor_SemaphoreDestroy(&p->hDone);
  for (T_Qor_HString& hPath : p->paths)
    if (hPath != nullptr) Qor_StringDestroy(&hPath);
  if (p->hBlockMutex != nullptr) Qor_MutexDestroy(&p->hBlockMutex);
  if (p->hMutex != nullptr) Qor_MutexDestroy(&p->hMutex);
  delete p;
}

T_Qor_Status BuildProvider(T_Qor_AnnouncementProvider p, T_Qor_HString hDirectory) {
  T_Qor_Status status = CreateParts(p);
  if (Qor_IsSuccess(status)) status = FindToneFiles(p, hDirectory);
  if (Qor_IsSuccess(status)) status = Qor_MediaPlayerCreate(&p->hPlayer);
  // The startup sound is played within the creation, and a failure status from it fails the whole
  // creation; a missing file is simply passed over.
  if (Qor_IsSuccess(status) && p->paths[e_Qor_ToneSlot_Startup] != nullptr)
    status = Qor_AnnouncementProvider_PlayWaveFile(p->paths[e_Qor_ToneSlot_Startup]);
  return status;
}

// Runs on the timer worker: hands every waiting job to its callback, one
// at a time and without a lock held, until none is left.
void DeliverCallbacks(T_Qor_UserData user, T_Qor_Status) {
  T_Qor_AnnouncementProvider p = static_cast<T_Qor_AnnouncementProvider>(user);
  for (;;) {
    CompletionJob job{};
    {
      Qor_MutexGuard guard(p->hBlockMutex);
      T_Qor_VectorItem pBlock = nullptr;
      // No item at index 0 means the list is empty. The flag is cleared under the same lock as
      // this check, so a job added afterwards finds it false and starts a new delivery instead of
      // being left behind.
      if (Qor_IsFailure(Qor_VectorGetItemAt(p->hJobs, 0, &pBlock))) {
        p->deliveryScheduled = false;
        return;
      }
      Qor_VectorRemoveItemAt(p->hJobs, 0);
      // Copied out before the block returns to the pool, since the callback may request a new tone
      // that reuses this very block.
      job = *static_cast<CompletionJob*>(pBlock);
      Qor_AnnouncementGiveBlock(p, pBlock);
    }
    job.callback(job.user, job.hTone, job.status);
  }
}

// One timer delivers every queued callback; when it cannot be started it
// is made anew once. Jobs still queued after a failure go with the next.
void StartDelivery(T_Qor_AnnouncementProvider p) {
  if (Qor_IsSuccess(Qor_TimerStart(p->hTimer, DeliverCallbacks, p, 0))) return;
  Qor_TimerDestroy(&p->hTimer);
  T_Qor_Status status = Qor_TimerCreate(&p->hTimer);
  if (Qor_IsSuccess(status)) status = Qor_TimerStart(p->hTimer, DeliverCallbacks, p, 0);
  if (Qor_IsSuccess(status)) return;
  {
    Qor_MutexGuard guard(p->hBlockMutex);
    // Left true, the flag would make every later job believe a delivery is on its way, and none
    // would be started again.
    p->deliveryScheduled = false;
  }
  QOR_FAIL(kModule, e_Qor_AnnouncementFn_Completion, status);
}

}  // namespace

void* Qor_AnnouncementTakeBlock(T_Qor_AnnouncementProvider p) {
  T_Qor_VectorItem pBlock = nullptr;
  {
    Qor_MutexGuard guard(p->hBlockMutex);
    if (Qor_IsSuccess(Qor_VectorGetLastItem(p->hFreeBlocks, &pBlock)))
      Qor_VectorRemoveLast(p->hFreeBlocks);
  }
  if (pBlock == nullptr) return NewBlock(p);
  // The block may last have held a tone or a job, so its full size is cleared, not just that of
  // one type.
  Qor_MemSet(pBlock, 0, kBlockSize);
  return pBlock;
}

void Qor_AnnouncementGiveBlock(T_Qor_AnnouncementProvider p, void* pBlock) {
  Qor_MutexGuard guard(p->hBlockMutex);
  // Taking the block out first keeps it in the list at most once, even when it is given back
  // twice; otherwise two requesters could get the same block.
  Qor_VectorRemoveItem(p->hFreeBlocks, pBlock);
  Qor_VectorAddItem(p->hFreeBlocks,
                    pBlock);  // when it fails the block waits for the provider's end
}

void Qor_AnnouncementScheduleCallback(T_Qor_AnnouncementProvider p, T_Qor_AnnouncementTone hTone,
                                      T_Qor_Status status) {
  bool start = false;
  {
    // Checking the callback and copying it with its user data happen under one lock. An owner that
    // clears both under this lock therefore comes wholly before the job, and none is queued, or
    // wholly after it.
    Qor_MutexGuard guard(p->hBlockMutex);
    if (hTone->callback == nullptr) return;
    void* pBlock = Qor_AnnouncementTakeBlock(p);
    if (pBlock == nullptr) {
      QOR_FAIL(kModule, e_Qor_AnnouncementFn_Completion, e_Qor_Status_InsufficientMemory);
      return;
    }
    *static_cast<CompletionJob*>(pBlock) =
        CompletionJob{p, hTone->callback, hTone->user, status, hTone};
    if (Qor_IsFailure(Qor_VectorAddItem(p->hJobs, pBlock))) {
      Qor_AnnouncementGiveBlock(p, pBlock);
      return;
    }
    // Only the first job since the last drain starts the timer. If two tones end before the worker
    // runs, the first sets the flag, the second merely joins the list, and one run delivers both.
    start = !p->deliveryScheduled;
    p->deliveryScheduled = true;
  }
  if (start) StartDelivery(p);
}

// The state indexes kStateNames unchecked, so it must be one of the values 0 to 4.
void Qor_AnnouncementSetState(T_Qor_AnnouncementProvider p, T_Qor_UInt32 state) {
  p->state.store(state);
  Qor_TraceText(e_Qor_Level_Detail, kModule, static_cast<T_Qor_UInt16>(__LINE__),
                e_Qor_AnnouncementFn_Completion, kStateNames[state]);
}

void Qor_AnnouncementReleaseWaiters(T_Qor_AnnouncementProvider p, T_Qor_UInt32 count) {
  for (; count > 0; --count) Qor_SemaphoreRelease(&p->hDone);
}

// All waiters of the provider share this semaphore. An answer that arrives after a time-out leaves
// a release behind that would satisfy the next wait, so a caller that timed out must find out
// whether its answer came and, if so, wait once more to consume it.
T_Qor_Status Qor_AnnouncementWaitAnswer(T_Qor_AnnouncementProvider p) {
  return Qor_SemaphoreWait(&p->hDone, kQorAnnouncementWaitMs);
}

T_Qor_Status Qor_AnnouncementProviderCreateIn(T_Qor_HString hDirectory,
                                              T_Qor_AnnouncementProvider* phProvider) {
  constexpr T_Qor_UInt16 fn = e_Qor_AnnouncementFn_Create;
  if (phProvider == nullptr) return QOR_FAIL(kModule, fn, e_Qor_Status_NullPointer);
  *phProvider = nullptr;
  // The empty parentheses zero the record: the state starts as Idle, and DestroyRecord can tell by
  // null handles which parts were never built.
  T_Qor_AnnouncementProvider p = new (std::nothrow) T_Qor_AnnouncementProviderRecord();
  if (p == nullptr) return QOR_FAIL(kModule, fn, e_Qor_Status_InsufficientMemory);
  p->lastStatus.store(e_Qor_Status_Success);
  T_Qor_Status status = BuildProvider(p, hDirectory);
  if (Qor_IsFailure(status)) {
    DestroyRecord(p);
    return QOR_FAIL(kModule, fn, status);
  }
  *phProvider = p;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_AnnouncementProviderCreate(T_Qor_AnnouncementProvider* phProvider) {
  T_Qor_HString hDirectory = nullptr;
  T_Qor_Status status = Qor_FileGetModuleDirectory(&hDirectory);
  if (Qor_IsSuccess(status)) status = Qor_AnnouncementProviderCreateIn(hDirectory, phProvider);
  // No longer needed, since every tone path was built from its own copy.
  Qor_StringDestroy(&hDirectory);
  return Qor_IsFailure(status) ? QOR_FAIL(kModule, e_Qor_AnnouncementFn_Create, status) : status;
}

T_Qor_Status Qor_AnnouncementProviderDestroy(T_Qor_AnnouncementProvider* phProvider) {
  if (phProvider == nullptr || *phProvider == nullptr)
    return QOR_CATCH(kModule, e_Qor_AnnouncementFn_Destroy, e_Qor_Status_InvalidHandle);
  T_Qor_AnnouncementProvider p = *phProvider;
  *phProvider = nullptr;
  {
    // Waits for a request in progress to finish. The block ends before DestroyRecord because that
    // destroys this mutex.
    Qor_MutexGuard guard(p->hMutex);
    T_Qor_AnnouncementTone hCurrent = p->hCurrent.load();
    if (hCurrent != nullptr) Qor_MediaPlayerStop(p->hPlayer, nullptr, nullptr);
  }
  DestroyRecord(p);
  return e_Qor_Status_Success;
}

// Reads the atomic state without the provider mutex, so it does not wait behind a request that is
// stopping a tone.
T_Qor_Status Qor_AnnouncementProvider_GetState(T_Qor_AnnouncementProvider hProvider,
                                               T_Qor_UInt32* puiState) {
  constexpr T_Qor_UInt16 fn = e_Qor_AnnouncementFn_GetState;
  if (hProvider == nullptr) return QOR_CATCH(kModule, fn, e_Qor_Status_InvalidHandle);
  if (puiState == nullptr) return QOR_FAIL(kModule, fn, e_Qor_Status_NullPointer);
  *puiState = hProvider->state.load();
  return e_Qor_Status_Success;
}
