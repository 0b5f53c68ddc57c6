// Locks of the core: the traced recursive mutex that remembers its owner,
// the counting semaphore with a maximum, and the plain mutex (no owner
// bookkeeping, no trace records) for the log, which the traced mutex would
// write into. A mutex whose owner thread ended while holding it answers 85
// once and is free again afterwards.
#ifndef QOR_MUTEX_H
#define QOR_MUTEX_H

#include <mutex>  // std::once_flag

#include "qor_trace.h"  // T_Qor_HString
#include "qor_types.h"

typedef struct T_Qor_MutexRecord* T_Qor_Mutex;
typedef struct T_Qor_SemaphoreRecord* T_Qor_Semaphore;
typedef struct Env_Mutex* T_Qor_PlainMutex;

constexpr T_Qor_UInt32 kQorWaitForever = 0xFFFFFFFFu;  // time-out: no limit

// ---- Mutex ----------------------------------------------------------------
T_Qor_Status Qor_MutexCreate(T_Qor_Mutex* phMutex);   // handle written on success only
T_Qor_Status Qor_MutexDestroy(T_Qor_Mutex* phMutex);  // null handle: nothing; held: traced
T_Qor_Status Qor_MutexLock(T_Qor_Mutex hMutex);       // recursive; 85 when abandoned
T_Qor_Status Qor_MutexGetLockCount(T_Qor_Mutex hMutex,
                                   T_Qor_Int32* piCount);  // written for the owner only
T_Qor_Status Qor_MutexUnlock(T_Qor_Mutex hMutex);          // owner only; 11 when free

// Holds a mutex for one scope. A failed lock leaves Status() failing and
// nothing to release; a release that fails is reported as a clean-up error.
class Qor_MutexGuard {
 public:
  explicit Qor_MutexGuard(T_Qor_Mutex hMutex);
  ~Qor_MutexGuard();
  Qor_MutexGuard(const Qor_MutexGuard&) = delete;
  Qor_MutexGuard& operator=(const Qor_MutexGuard&) = delete;
  T_Qor_Status Status() const { return m_status; }

 private:
  T_Qor_Mutex m_hMutex;
  T_Qor_Status m_status;
};

// The lock of file-scope state: created on first use and never destroyed,
// so it outlives every thread that may still take it at exit. Get() answers
// null when the creation was refused (a guard on it then fails).
class Qor_StaticMutex {
 public:
  constexpr Qor_StaticMutex() = default;
  Qor_StaticMutex(const Qor_StaticMutex&) = delete;
  Qor_StaticMutex& operator=(const Qor_StaticMutex&) = delete;
  T_Qor_Mutex Get();

 private:
  std::once_flag m_once;
  T_Qor_Mutex m_hMutex = nullptr;
};

// ---- Semaphore --------------------------------------------------------------
// The name serves traces only: two semaphores of one name are independent.
T_Qor_Status Qor_SemaphoreCreate(T_Qor_Int32 maximum, T_Qor_Int32 initial, T_Qor_HString hName,
                                 T_Qor_Semaphore* phSemaphore);
T_Qor_Status Qor_SemaphoreDestroy(T_Qor_Semaphore* phSemaphore);  // frees, sets null
T_Qor_Status Qor_SemaphoreWait(T_Qor_Semaphore* phSemaphore,
                               T_Qor_UInt32 timeoutMs);           // 13 on time-out
T_Qor_Status Qor_SemaphoreRelease(T_Qor_Semaphore* phSemaphore);  // 11 beyond the maximum

// ---- Plain mutex (recursive, writes no records) -----------------------------
T_Qor_Status Qor_PlainMutexCreate(T_Qor_PlainMutex* phMutex);  // 11 when refused
T_Qor_Status Qor_PlainMutexClose(T_Qor_PlainMutex hMutex);
T_Qor_Status Qor_PlainMutexLock(T_Qor_PlainMutex hMutex);  // waits without limit
T_Qor_Status Qor_PlainMutexUnlock(T_Qor_PlainMutex hMutex);

#endif
