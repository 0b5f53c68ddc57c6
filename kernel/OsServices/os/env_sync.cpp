/*
 * Wraps pthread mutexes and condition variables in heap-allocated handles whose layout stays
 * hidden behind the header. Each create call writes its output pointer only on success, and the
 * matching destroy call frees the handle. A condition borrows the caller's Env_Mutex for its wait,
 * while a semaphore carries its own mutex and condition variable around a counter. Both kinds of
 * timed wait use CLOCK_MONOTONIC, so deadlines must come from that clock.
 */
#include "env_sync.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <new>

#include "env_clock.h"

struct Env_Mutex {
  pthread_mutex_t mutex;
};

// Holds no mutex of its own: the waiter passes the one that guards the state it waits for.
struct Env_Condition {
  pthread_cond_t changed;
};

struct Env_Semaphore {
  pthread_mutex_t mutex;
  pthread_cond_t changed;
  // Guarded by mutex and kept between 0 and maximum; each successful wait takes one, each
  // successful release gives one back.
  int32_t count;
  int32_t maximum;
};

bool Env_MutexCreate(Env_Mutex** ppMutex) {
  Env_Mutex* pMutex = new (std::nothrow) Env_Mutex;
  if (pMutex == nullptr) return false;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // The owner may lock again without blocking itself, but needs one unlock for every lock.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  // Without this, a lock whose owner thread has ended would block the next caller for ever instead
  // of returning EOWNERDEAD.
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  int error = pthread_mutex_init(&pMutex->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  if (error != 0) {
    delete pMutex;
    return false;
  }
  *ppMutex = pMutex;
  return true;
}

void Env_MutexDestroy(Env_Mutex* pMutex) {
  if (pMutex == nullptr) return;
  pthread_mutex_destroy(&pMutex->mutex);
  delete pMutex;
}

Env_LockResult Env_MutexLock(Env_Mutex* pMutex) {
  int error = pthread_mutex_lock(&pMutex->mutex);
  if (error == 0) return e_Env_Locked;
  // The previous owner ended while holding it; the caller now holds it and
  // marks it usable again, otherwise it would stay unusable for ever.
  if (error == EOWNERDEAD && pthread_mutex_consistent(&pMutex->mutex) == 0)
    return e_Env_LockedAbandoned;
  return e_Env_LockFailed;
}

// False when the calling thread does not own the mutex.
bool Env_MutexUnlock(Env_Mutex* pMutex) { return pthread_mutex_unlock(&pMutex->mutex) == 0; }

bool Env_SemaphoreCreate(int32_t maximum, int32_t initial, Env_Semaphore** ppSemaphore) {
  if (maximum <= 0 || initial < 0 || initial > maximum) return false;
  Env_Semaphore* pSem = new (std::nothrow) Env_Semaphore;
  if (pSem == nullptr) return false;
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  bool ok = pthread_mutex_init(&pSem->mutex, nullptr) == 0;
  // The && skips this step when the mutex failed, so only a mutex that was really initialised is
  // destroyed here.
  if (ok && pthread_cond_init(&pSem->changed, &attr) != 0) {
    pthread_mutex_destroy(&pSem->mutex);
    ok = false;
  }
  pthread_condattr_destroy(&attr);
  if (!ok) {
    delete pSem;
    return false;
  }
  pSem->count = initial;
  pSem->maximum = maximum;
  *ppSemaphore = pSem;
  return true;
}

void Env_SemaphoreDestroy(Env_Semaphore* pSemaphore) {
  if (pSemaphore == nullptr) return;
  pthread_cond_destroy(&pSemaphore->changed);
  pthread_mutex_destroy(&pSemaphore->mutex);
  delete pSemaphore;
}

// A timeout of 0 polls: with count at 0 the deadline has already passed and the result is
// e_Env_TimedOut.
Env_WaitResult Env_SemaphoreWait(Env_Semaphore* pSemaphore, uint32_t timeoutMs) {
  // An absolute monotonic deadline: spurious wake-ups and changes of the
  // wall clock neither shorten nor stretch the wait.
  timespec deadline = Env_ClockDeadlineAfter(timeoutMs == kEnvWaitForever ? 0 : timeoutMs);
  pthread_mutex_lock(&pSemaphore->mutex);
  int error = 0;
  while (pSemaphore->count == 0 && error == 0) {
    if (timeoutMs == kEnvWaitForever)
      error = pthread_cond_wait(&pSemaphore->changed, &pSemaphore->mutex);
    else
      error = pthread_cond_timedwait(&pSemaphore->changed, &pSemaphore->mutex, &deadline);
  }
  Env_WaitResult result = e_Env_Signalled;
  // The count decides before the error does, so a release that arrives just as the deadline passes
  // still counts as signalled.
  if (pSemaphore->count > 0)
    --pSemaphore->count;
  else
    result = error == ETIMEDOUT ? e_Env_TimedOut : e_Env_WaitFailed;
  pthread_mutex_unlock(&pSemaphore->mutex);
  return result;
}

bool Env_SemaphoreRelease(Env_Semaphore* pSemaphore) {
  pthread_mutex_lock(&pSemaphore->mutex);
  bool below = pSemaphore->count < pSemaphore->maximum;
  if (below) {
    ++pSemaphore->count;
    // One added unit can satisfy one waiter, so waking a single thread is enough.
    pthread_cond_signal(&pSemaphore->changed);
  }
  pthread_mutex_unlock(&pSemaphore->mutex);
  return below;
}

Env_Mutex* Env_StaticMutex::Get() {
  // A failed creation still completes the call_once: it is not tried again, and every later Get()
  // answers null.
  std::call_once(m_once, [this] { Env_MutexCreate(&m_pMutex); });
  return m_pMutex;
}

bool Env_ConditionCreate(Env_Condition** ppCondition) {
  Env_Condition* pCondition = new (std::nothrow) Env_Condition;
  if (pCondition == nullptr) return false;
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  const bool ok = pthread_cond_init(&pCondition->changed, &attr) == 0;
  pthread_condattr_destroy(&attr);
  if (!ok) {
    delete pCondition;
    return false;
  }
  *ppCondition = pCondition;
  return true;
}

void Env_ConditionDestroy(Env_Condition* pCondition) {
  if (pCondition == nullptr) return;
  pthread_cond_destroy(&pCondition->changed);
  delete pCondition;
}

// The caller holds pMutex on entry and holds it again on return, after a timeout too.
bool Env_ConditionWaitUntil(Env_Condition* pCondition, Env_Mutex* pMutex, uint64_t deadlineNs) {
  const timespec deadline = Env_ClockTimespec(deadlineNs);
  return pthread_cond_timedwait(&pCondition->changed, &pMutex->mutex, &deadline) != ETIMEDOUT;
}

void Env_ConditionSignalAll(Env_Condition* pCondition) {
  pthread_cond_broadcast(&pCondition->changed);
}
