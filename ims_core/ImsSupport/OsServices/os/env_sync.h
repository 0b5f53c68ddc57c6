// Locks on pthreads: a robust recursive mutex (an owner that ends while
// holding it is reported once) and a counting semaphore with a maximum on a
// mutex and a condition variable waited on CLOCK_MONOTONIC.
#ifndef ENV_SYNC_H
#define ENV_SYNC_H

#include <cstdint>

struct Env_Mutex;
struct Env_Semaphore;

enum Env_LockResult { e_Env_Locked, e_Env_LockedAbandoned, e_Env_LockFailed };
enum Env_WaitResult { e_Env_Signalled, e_Env_TimedOut, e_Env_WaitFailed };

constexpr uint32_t kEnvWaitForever = 0xFFFFFFFFu;

bool           Env_MutexCreate(Env_Mutex** ppMutex);
void           Env_MutexDestroy(Env_Mutex* pMutex);
Env_LockResult Env_MutexLock(Env_Mutex* pMutex);   // abandoned: made consistent, caller holds it
bool           Env_MutexUnlock(Env_Mutex* pMutex);

bool           Env_SemaphoreCreate(int32_t maximum, int32_t initial, Env_Semaphore** ppSemaphore);
void           Env_SemaphoreDestroy(Env_Semaphore* pSemaphore);
Env_WaitResult Env_SemaphoreWait(Env_Semaphore* pSemaphore, uint32_t timeoutMs);
bool           Env_SemaphoreRelease(Env_Semaphore* pSemaphore);  // false at the maximum

#endif
