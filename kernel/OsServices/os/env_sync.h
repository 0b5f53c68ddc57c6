// Locks on pthreads: a robust recursive mutex (an owner that ends while
// holding it is reported once) and a counting semaphore with a maximum on a
// mutex and a condition variable waited on CLOCK_MONOTONIC.
#ifndef ENV_SYNC_H
#define ENV_SYNC_H

#include <cstdint>
#include <mutex>  // std::once_flag

struct Env_Mutex;
struct Env_Semaphore;

enum Env_LockResult { e_Env_Locked, e_Env_LockedAbandoned, e_Env_LockFailed };
enum Env_WaitResult { e_Env_Signalled, e_Env_TimedOut, e_Env_WaitFailed };

constexpr uint32_t kEnvWaitForever = 0xFFFFFFFFu;

bool Env_MutexCreate(Env_Mutex** ppMutex);
void Env_MutexDestroy(Env_Mutex* pMutex);
Env_LockResult Env_MutexLock(Env_Mutex* pMutex);  // abandoned: made consistent, caller holds it
bool Env_MutexUnlock(Env_Mutex* pMutex);

// The lock of file-scope state below the kernel: created on first use and
// never destroyed, so it outlives every thread that may still take it at
// exit. Get() answers null when the system refused it.
class Env_StaticMutex {
 public:
  constexpr Env_StaticMutex() = default;
  Env_StaticMutex(const Env_StaticMutex&) = delete;
  Env_StaticMutex& operator=(const Env_StaticMutex&) = delete;
  Env_Mutex* Get();

 private:
  std::once_flag m_once;
  Env_Mutex* m_pMutex = nullptr;
};

// Holds a lock for one scope; Unlock and Lock let the holder step out of it
// around a call that must not run under the lock.
class Env_MutexGuard {
 public:
  explicit Env_MutexGuard(Env_Mutex* pMutex) : m_pMutex(pMutex) { Lock(); }
  ~Env_MutexGuard() { Unlock(); }
  Env_MutexGuard(const Env_MutexGuard&) = delete;
  Env_MutexGuard& operator=(const Env_MutexGuard&) = delete;
  void Lock() { m_held = m_pMutex != nullptr && Env_MutexLock(m_pMutex) != e_Env_LockFailed; }
  void Unlock() {
    if (m_held) Env_MutexUnlock(m_pMutex);
    m_held = false;
  }
  Env_Mutex* Mutex() const { return m_pMutex; }

 private:
  Env_Mutex* m_pMutex;
  bool m_held = false;
};

// A condition to wait for under a lock held once, woken by SignalAll;
// deadlines are on the monotonic clock.
struct Env_Condition;
bool Env_ConditionCreate(Env_Condition** ppCondition);
void Env_ConditionDestroy(Env_Condition* pCondition);
// Releases the lock while waiting; false when the deadline passed first.
// Waking early is allowed: the caller checks its condition again.
bool Env_ConditionWaitUntil(Env_Condition* pCondition, Env_Mutex* pMutex, uint64_t deadlineNs);
void Env_ConditionSignalAll(Env_Condition* pCondition);

bool Env_SemaphoreCreate(int32_t maximum, int32_t initial, Env_Semaphore** ppSemaphore);
void Env_SemaphoreDestroy(Env_Semaphore* pSemaphore);
Env_WaitResult Env_SemaphoreWait(Env_Semaphore* pSemaphore, uint32_t timeoutMs);
bool Env_SemaphoreRelease(Env_Semaphore* pSemaphore);  // false at the maximum

#endif
