/*
 * Wraps the Env_ synchronisation primitives into three kinds of lock that answer status codes. The
 * traced mutex keeps an owner and a hold count beside the OS object: a lock fills them in after
 * the OS grants it, and an unlock tests them before the OS is asked. The semaphore leaves every
 * decision to its OS object and keeps its own count for trace records. The plain mutex has no
 * record at all and passes straight through to the OS object.
 */
#include "qor_mutex.h"

#include <atomic>
#include <new>

#include "env_sync.h"
#include "qor_handle_trace.h"
#include "qor_memory.h"
#include "qor_string.h"

struct T_Qor_MutexRecord {
  Env_Mutex* pOsMutex;
  // Written only by the owner while it holds the OS mutex; atomic because
  // other threads read them to refuse an unlock that is not theirs.
  std::atomic<T_Qor_Int32> lockCount;
  // Not cleared by the last unlock, so it names the current holder only while lockCount is above
  // 0.
  std::atomic<T_Qor_UInt32> owner;
};

struct T_Qor_SemaphoreRecord {
  Env_Semaphore* pOsSemaphore;
  T_Qor_Int32 maximum;
  T_Qor_Int32 initial;
  std::atomic<T_Qor_Int32> count;  // as the core last saw it; serves traces only
  // The record's own copy of the name, null for an unnamed semaphore.
  T_Qor_HString hName;
};

namespace {

constexpr T_Qor_UInt16 kMutexModule = e_Qor_Module_Mutex;
constexpr T_Qor_UInt16 kSemModule = e_Qor_Module_Semaphore;
enum : T_Qor_UInt16 {
  fnMutexCreate = 126,
  fnMutexDestroy = 127,
  fnMutexLock = 128,
  fnMutexGetLockCount = 130,
  fnMutexUnlock = 131,
  fnSemCreate = 132,
  fnSemDestroy = 133,
  fnSemWait = 134,
  fnSemRelease = 135
};
enum : T_Qor_UInt16 {
  msgMutexDestroyedHeld = 24,
  msgSemCreated = 31,
  msgSemTaken = 32,
  msgSemDestroyed = 33,
  msgSemReleased = 34
};

// The status can be ignored: the call refuses only a null pointer, and &id is never null.
T_Qor_UInt32 CallerId() {
  T_Qor_UInt32 id = 0;
  Qor_GetCurrentThreadId(&id);
  return id;
}

// The count comes from the caller instead of the record because its meaning differs: a wait passes
// the count after taking, a release the count before giving back.
void TraceSemaphore(T_Qor_UInt16 function, T_Qor_UInt16 message, const T_Qor_SemaphoreRecord* pSem,
                    T_Qor_Int32 count) {
  T_Qor_Int32 handle = Qor_TraceHandleValue(pSem);
  if (pSem->hName != nullptr)
    Qor_TraceMessage2ValuesString(e_Qor_Level_Entry, kSemModule,
                                  static_cast<T_Qor_UInt16>(__LINE__), function, message, handle,
                                  count, pSem->hName);
  else
    Qor_TraceMessage2Values(e_Qor_Level_Entry, kSemModule, static_cast<T_Qor_UInt16>(__LINE__),
                            function, message, handle, count);
}

bool IsUsable(T_Qor_MutexRecord* pMutex) {
  return pMutex != nullptr && pMutex->pOsMutex != nullptr;
}

}  // namespace

// ---- Mutex ------------------------------------------------------------------

T_Qor_Status Qor_MutexCreate(T_Qor_Mutex* phMutex) {
  if (phMutex == nullptr) return QOR_FAIL(kMutexModule, fnMutexCreate, e_Qor_Status_NullPointer);
  T_Qor_MutexRecord* pMutex = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_MutexRecord), &pMutex);
  if (Qor_IsFailure(status)) return QOR_FAIL(kMutexModule, fnMutexCreate, status);
  // The allocator hands out raw bytes, so the atomics are constructed in place before anything
  // uses them.
  new (pMutex) T_Qor_MutexRecord{nullptr, {0}, {0}};
  if (!Env_MutexCreate(&pMutex->pOsMutex)) {
    Qor_Free(&pMutex);
    return QOR_FAIL(kMutexModule, fnMutexCreate, e_Qor_Status_UnknownFailure);
  }
  *phMutex = pMutex;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MutexDestroy(T_Qor_Mutex* phMutex) {
  if (phMutex == nullptr) return QOR_FAIL(kMutexModule, fnMutexDestroy, e_Qor_Status_NullPointer);
  T_Qor_MutexRecord* pMutex = *phMutex;
  // Destroying twice through the same variable is harmless, since the first call leaves it null.
  if (pMutex == nullptr) return e_Qor_Status_Success;
  // Read once, as both the traced value and the number of unlocks below: a caller holding the
  // mutex three times gives back three holds. Holds of another thread are only traced, so the
  // caller must make sure nobody else still uses the handle.
  T_Qor_Int32 count = pMutex->lockCount.load();
  if (count > 0) {
    T_Qor_UInt32 owner = pMutex->owner.load();
    Qor_TraceMessage3Values(e_Qor_Level_Entry, kMutexModule, static_cast<T_Qor_UInt16>(__LINE__),
                            fnMutexDestroy, msgMutexDestroyedHeld, Qor_TraceHandleValue(pMutex),
                            count, static_cast<T_Qor_Int32>(owner));
    // The caller's own holds are given back so the OS object dies unlocked.
    if (owner == CallerId())
      for (; count > 0; --count) Env_MutexUnlock(pMutex->pOsMutex);
  }
  Env_MutexDestroy(pMutex->pOsMutex);
  Qor_Free(phMutex);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MutexLock(T_Qor_Mutex hMutex) {
  if (!IsUsable(hMutex)) return QOR_CATCH(kMutexModule, fnMutexLock, e_Qor_Status_InvalidHandle);
  T_Qor_UInt32 caller = CallerId();
  switch (Env_MutexLock(hMutex->pOsMutex)) {
    case e_Env_Locked:
      // Owner before count: a thread that sees the count raised also sees
      // the owner that raised it.
      hMutex->owner.store(caller);
      // Recursive locks add up: a thread that locks twice brings this to 2 and must unlock twice
      // before another thread can enter.
      hMutex->lockCount.fetch_add(1);
      return e_Qor_Status_Success;
    case e_Env_LockedAbandoned:
      // The dead owner's holds are void. The caller is told once and does
      // not keep the mutex: a failed lock is never unlocked by its caller.
      hMutex->lockCount.store(0);
      // The count is cleared while the OS mutex is still held, so the next owner starts from 0.
      // Had the dead thread left 2, the next lock would otherwise raise it to 3 and two holds
      // would never be given back.
      Env_MutexUnlock(hMutex->pOsMutex);
      return QOR_FAIL(kMutexModule, fnMutexLock, e_Qor_Status_MutexAbandoned);
    case e_Env_LockFailed: break;
  }
  return QOR_FAIL(kMutexModule, fnMutexLock, e_Qor_Status_UnknownFailure);
}

T_Qor_Status Qor_MutexGetLockCount(T_Qor_Mutex hMutex, T_Qor_Int32* piCount) {
  if (hMutex == nullptr)
    return QOR_CATCH(kMutexModule, fnMutexGetLockCount, e_Qor_Status_InvalidHandle);
  if (piCount == nullptr)
    return QOR_FAIL(kMutexModule, fnMutexGetLockCount, e_Qor_Status_NullPointer);
  // Another thread gets success with *piCount untouched, so callers should initialise it. The last
  // owner still matches after its final unlock and reads 0.
  if (hMutex->owner.load() == CallerId()) *piCount = hMutex->lockCount.load();
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MutexUnlock(T_Qor_Mutex hMutex) {
  if (!IsUsable(hMutex)) return QOR_CATCH(kMutexModule, fnMutexUnlock, e_Qor_Status_InvalidHandle);
  // Both tests are needed: the owner field outlives the final unlock, so without the count test
  // the last owner could unlock a free mutex.
  if (hMutex->lockCount.load() <= 0 || hMutex->owner.load() != CallerId())
    return QOR_FAIL(kMutexModule, fnMutexUnlock, e_Qor_Status_UnknownFailure);
  // Lowered while the mutex is still held, because after the OS unlock another thread may already
  // be counting its own hold. If the OS refuses, the hold still stands and is counted again.
  hMutex->lockCount.fetch_sub(1);
  if (!Env_MutexUnlock(hMutex->pOsMutex)) {
    hMutex->lockCount.fetch_add(1);
    return QOR_FAIL(kMutexModule, fnMutexUnlock, e_Qor_Status_UnknownFailure);
  }
  return e_Qor_Status_Success;
}

Qor_MutexGuard::Qor_MutexGuard(T_Qor_Mutex hMutex)
    : m_hMutex(hMutex), m_status(Qor_MutexLock(hMutex)) {}

Qor_MutexGuard::~Qor_MutexGuard() {
  // A failed lock took no hold; unlocking here could drop one that the same thread took in an
  // outer scope.
  if (Qor_IsFailure(m_status)) return;
  T_Qor_Status status = Qor_MutexUnlock(m_hMutex);
  if (Qor_IsFailure(status))
    Qor_ErrorReportCleanup(kMutexModule, static_cast<T_Qor_UInt16>(__LINE__), fnMutexUnlock,
                           status);
}

T_Qor_Mutex Qor_StaticMutex::Get() {
  // Creation is tried once only. If it is refused, m_hMutex stays null and every later call
  // answers null too.
  std::call_once(m_once, [this] { Qor_MutexCreate(&m_hMutex); });
  return m_hMutex;
}

// ---- Semaphore --------------------------------------------------------------

T_Qor_Status Qor_SemaphoreCreate(T_Qor_Int32 maximum, T_Qor_Int32 initial, T_Qor_HString hName,
                                 T_Qor_Semaphore* phSemaphore) {
  if (phSemaphore == nullptr) return QOR_FAIL(kSemModule, fnSemCreate, e_Qor_Status_NullPointer);
  T_Qor_SemaphoreRecord* pSem = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_SemaphoreRecord), &pSem);
  if (Qor_IsFailure(status)) return QOR_FAIL(kSemModule, fnSemCreate, status);
  new (pSem) T_Qor_SemaphoreRecord{nullptr, maximum, initial, {initial}, nullptr};
  if (hName != nullptr) status = Qor_StringCreateCopy(hName, &pSem->hName);
  // Skipped when the name copy failed, so the clean-up below never has an OS object to destroy.
  if (Qor_IsSuccess(status) && !Env_SemaphoreCreate(maximum, initial, &pSem->pOsSemaphore))
    status = e_Qor_Status_UnknownFailure;
  if (Qor_IsFailure(status)) {
    Qor_StringDestroy(&pSem->hName);
    Qor_Free(&pSem);
    return QOR_FAIL(kSemModule, fnSemCreate, status);
  }
  TraceSemaphore(fnSemCreate, msgSemCreated, pSem, initial);
  *phSemaphore = pSem;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SemaphoreDestroy(T_Qor_Semaphore* phSemaphore) {
  if (phSemaphore == nullptr || *phSemaphore == nullptr)
    return QOR_FAIL(kSemModule, fnSemDestroy, e_Qor_Status_NullPointer);
  T_Qor_SemaphoreRecord* pSem = *phSemaphore;
  Env_SemaphoreDestroy(pSem->pOsSemaphore);
  // Must come before the name and the record are freed, as the trace reads both.
  TraceSemaphore(fnSemDestroy, msgSemDestroyed, pSem, pSem->count.load());
  if (pSem->hName != nullptr) Qor_StringDestroy(&pSem->hName);
  Qor_Free(phSemaphore);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SemaphoreWait(T_Qor_Semaphore* phSemaphore, T_Qor_UInt32 timeoutMs) {
  if (phSemaphore == nullptr || *phSemaphore == nullptr)
    return QOR_CATCH(kSemModule, fnSemWait, e_Qor_Status_InvalidHandle);
  T_Qor_SemaphoreRecord* pSem = *phSemaphore;
  switch (Env_SemaphoreWait(pSem->pOsSemaphore, timeoutMs)) {
    case e_Env_Signalled:
      // fetch_sub answers the old value, so 1 is taken off again for the trace: from 3 the record
      // goes to 2 and 2 is traced. The OS wait has already returned by then, so the count can
      // briefly lag behind the OS object.
      TraceSemaphore(fnSemWait, msgSemTaken, pSem, pSem->count.fetch_sub(1) - 1);
      return e_Qor_Status_Success;
    case e_Env_TimedOut: return QOR_CATCH(kSemModule, fnSemWait, e_Qor_Status_Timeout);
    case e_Env_WaitFailed: break;
  }
  return QOR_CATCH(kSemModule, fnSemWait, e_Qor_Status_UnknownFailure);
}

T_Qor_Status Qor_SemaphoreRelease(T_Qor_Semaphore* phSemaphore) {
  if (phSemaphore == nullptr || *phSemaphore == nullptr)
    return QOR_CATCH(kSemModule, fnSemRelease, e_Qor_Status_InvalidHandle);
  T_Qor_SemaphoreRecord* pSem = *phSemaphore;
  // Traced before the release: the woken thread may destroy the semaphore
  // at once, so the release is the last touch.
  T_Qor_Int32 before = pSem->count.fetch_add(1);
  // With a count of 2, the record already holds 3 here while the trace shows 2.
  TraceSemaphore(fnSemRelease, msgSemReleased, pSem, before);
  // A refused release wakes nobody, so the record may still be touched to take the count back. At
  // a maximum of 1 with count 1, it goes to 2 and returns to 1.
  if (!Env_SemaphoreRelease(pSem->pOsSemaphore)) {
    pSem->count.fetch_sub(1);
    return QOR_FAIL(kSemModule, fnSemRelease, e_Qor_Status_UnknownFailure);
  }
  return e_Qor_Status_Success;
}

// ---- Plain mutex --------------------------------------------------------------

T_Qor_Status Qor_PlainMutexCreate(T_Qor_PlainMutex* phMutex) {
  // The plain mutex functions answer bare status codes without reporting them, since a report
  // would go to the log that this lock guards.
  if (phMutex == nullptr) return e_Qor_Status_NullPointer;
  return Env_MutexCreate(phMutex) ? e_Qor_Status_Success : e_Qor_Status_UnknownFailure;
}

T_Qor_Status Qor_PlainMutexClose(T_Qor_PlainMutex hMutex) {
  // The handle arrives by value, so the caller's variable keeps its old value and must not be used
  // again.
  Env_MutexDestroy(hMutex);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_PlainMutexLock(T_Qor_PlainMutex hMutex) {
  if (hMutex == nullptr) return e_Qor_Status_InvalidHandle;
  // An abandoned plain mutex is simply taken over: the log it guards must
  // keep working after a thread died in the middle of a record.
  return Env_MutexLock(hMutex) == e_Env_LockFailed ? e_Qor_Status_UnknownFailure
                                                   : e_Qor_Status_Success;
}

T_Qor_Status Qor_PlainMutexUnlock(T_Qor_PlainMutex hMutex) {
  if (hMutex == nullptr) return e_Qor_Status_InvalidHandle;
  return Env_MutexUnlock(hMutex) ? e_Qor_Status_Success : e_Qor_Status_UnknownFailure;
}
