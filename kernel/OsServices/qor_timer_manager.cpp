#include "qor_timer_manager.h"

#include <initializer_list>
#include <new>

#include "env_clock.h"
#include "env_sync.h"
#include "env_thread.h"
#include "qor_memory.h"
#include "qor_timer.h"
#include "qor_timer_pending.h"
#include "qor_trace.h"
#include "qor_vector.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_Timer;
enum : T_Qor_UInt16 { fnInternal = 0, fnSchedule = 203, fnManagerStart = 204 };
constexpr size_t kThreadStack = 65536;
constexpr T_Qor_UInt32 kJoinMs = 2000;
// How long a waiting destroy waits for the callback that is running now.
// Bounded so that a caller holding a lock the callback wants cannot hang forever.
constexpr T_Qor_UInt32 kAwaitCallbackMs = 5000;
constexpr T_Qor_UInt64 kNsPerMs = 1000000u;

struct Manager {
  Qor_TimerPending pending;
  Qor_TimerEntry* dueHead = nullptr;  // due, not yet run, in the order they fell due
  Qor_TimerEntry* dueTail = nullptr;
  T_Qor_Vector spare = nullptr;           // run or cancelled entries, reused by schedules
  Env_Semaphore* tickWake = nullptr;      // a new earliest entry, or stop
  Env_Semaphore* workerWake = nullptr;    // entries became due, or stop
  Env_Semaphore* callbackDone = nullptr;  // one release per stop waiting for a callback
  Env_Thread* tick = nullptr;
  Env_Thread* worker = nullptr;
  const void* runningUser = nullptr;  // user of the callback the worker runs now
  T_Qor_UInt64 runSerial = 0;         // callbacks finished so far
  T_Qor_UInt32 doneWaiters = 0;
  bool stopping = false;
};

Manager* g_manager = nullptr;
thread_local bool t_onWorker = false;

Env_StaticMutex g_timerMutex;

Env_Mutex* TimerMutex() {
  Env_Mutex* pMutex = g_timerMutex.Get();
  if (pMutex == nullptr) Qor_Exit(1);
  return pMutex;
}

void Lock() { Env_MutexLock(TimerMutex()); }
void Unlock() { Env_MutexUnlock(TimerMutex()); }

T_Qor_UInt64 NowNs() { return Env_ClockMonotonicNs(); }

// A wait in whole milliseconds that does not end before `ns` have passed.
T_Qor_UInt32 WaitMsFor(T_Qor_UInt64 ns) {
  T_Qor_UInt64 ms = (ns + kNsPerMs - 1) / kNsPerMs;
  if (ms == 0) return 1;
  return ms >= kEnvWaitForever ? kEnvWaitForever - 1 : static_cast<T_Qor_UInt32>(ms);
}

void Wake(Env_Semaphore* pSemaphore) {
  Env_SemaphoreRelease(pSemaphore);  // refused at the maximum: a wake-up is pending already
}

T_Qor_Status TakeEntry(Manager* m, Qor_TimerEntry** ppEntry) {
  T_Qor_VectorItem item = nullptr;
  if (Qor_VectorGetLastItem(m->spare, &item) == e_Qor_Status_Success) {
    Qor_VectorRemoveLast(m->spare);
    *ppEntry = static_cast<Qor_TimerEntry*>(item);
    return e_Qor_Status_Success;
  }
  return Qor_AllocT(sizeof(Qor_TimerEntry), ppEntry);
}

// Spare entries serve the next schedules without the allocator, as many
// as a busy line's churn reuses. Kept without a bound, a flood's peak of
// timers stayed allocated for good, each entry holding resident a page of
// the heap the flood had grown.
constexpr T_Qor_UInt32 kMostSpare = 256;

void Recycle(Manager* m, Qor_TimerEntry* e) {
  T_Qor_UInt32 uiSpare = 0;
  Qor_VectorGetSize(m->spare, &uiSpare);
  if (uiSpare >= kMostSpare) {
    Qor_Free(&e);
    return;
  }
  *e = Qor_TimerEntry{};
  e->heapIndex = kQorTimerNotPending;
  e->cancelled = 1;
  if (Qor_IsFailure(Qor_VectorAddItem(m->spare, e))) Qor_Free(&e);
}

bool InsertPending(Manager* m, Qor_TimerEntry* e) {
  if (!m->pending.Push(e)) return false;
  if (m->pending.Earliest() == e) Wake(m->tickWake);  // sooner than the tick sleeps
  return true;
}

void AppendDue(Manager* m, Qor_TimerEntry* e) {
  e->next = nullptr;
  if (m->dueTail == nullptr)
    m->dueHead = e;
  else
    m->dueTail->next = e;
  m->dueTail = e;
}

void PushDueFront(Manager* m, Qor_TimerEntry* e) {
  e->next = m->dueHead;
  m->dueHead = e;
  if (m->dueTail == nullptr) m->dueTail = e;
  Wake(m->workerWake);
}

Qor_TimerEntry* PopDue(Manager* m) {
  Qor_TimerEntry* e = m->dueHead;
  if (e == nullptr) return nullptr;
  m->dueHead = e->next;
  if (m->dueHead == nullptr) m->dueTail = nullptr;
  return e;
}

void MoveDue(Manager* m, T_Qor_UInt64 now) {
  bool moved = false;
  for (Qor_TimerEntry* e = m->pending.Earliest(); e != nullptr && e->dueNs <= now;
       e = m->pending.Earliest()) {
    m->pending.Remove(e);
    AppendDue(m, e);
    moved = true;
  }
  if (moved) Wake(m->workerWake);
}

// Sleeps until the earliest entry is due (or an earlier one arrives) and
// hands due entries to the worker. Idle, it does not wake at all.
T_Qor_UInt32 TickLoop(void* pManager) {
  Env_ThreadSetCurrentName("TimerTick");
  Manager* m = static_cast<Manager*>(pManager);
  Lock();
  while (!m->stopping) {
    T_Qor_UInt64 now = NowNs();
    MoveDue(m, now);
    Qor_TimerEntry* earliest = m->pending.Earliest();
    T_Qor_UInt32 waitMs = earliest == nullptr ? kEnvWaitForever : WaitMsFor(earliest->dueNs - now);
    Unlock();
    Env_SemaphoreWait(m->tickWake, waitMs);
    Lock();
  }
  Unlock();
  return 0;
}

// Runs one callback outside the lock and wakes the stops that wait for it.
void RunEntry(Manager* m, Qor_TimerEntry* e) {
  Qor_TimerEntryCallback callback = e->callback;
  void* user = e->user;
  e->slot = nullptr;
  m->runningUser = user;
  Unlock();
  callback(user, e);
  Lock();
  m->runningUser = nullptr;
  ++m->runSerial;
  for (; m->doneWaiters > 0; --m->doneWaiters) Env_SemaphoreRelease(m->callbackDone);
}

T_Qor_UInt32 WorkerLoop(void* pManager) {
  Env_ThreadSetCurrentName("TimerWorker");
  Manager* m = static_cast<Manager*>(pManager);
  t_onWorker = true;
  Lock();
  while (!m->stopping) {
    Qor_TimerEntry* e = PopDue(m);
    if (e == nullptr) {
      Unlock();
      Env_SemaphoreWait(m->workerWake, kEnvWaitForever);
      Lock();
      continue;
    }
    if (!e->cancelled && e->callback != nullptr) RunEntry(m, e);
    Recycle(m, e);
  }
  Unlock();
  return 0;
}

void Drop(Manager* m, Qor_TimerEntry* e) {
  if (e->slot != nullptr) *e->slot = nullptr;  // its timer no longer runs
  Recycle(m, e);
}

void DropWaiting(Manager* m) {
  while (Qor_TimerEntry* e = m->pending.PopLast()) Drop(m, e);
  while (Qor_TimerEntry* e = PopDue(m)) Drop(m, e);
}

void FreeManager(Manager* m) {
  T_Qor_VectorItem item = nullptr;
  while (Qor_VectorGetLastItem(m->spare, &item) == e_Qor_Status_Success) {
    Qor_VectorRemoveLast(m->spare);
    Qor_Free(&item);
  }
  Qor_VectorDestroy(&m->spare);
  for (Env_Semaphore* s : {m->tickWake, m->workerWake, m->callbackDone})
    if (s != nullptr) Env_SemaphoreDestroy(s);
  delete m;
}

bool Join(Env_Thread* pThread) {
  if (pThread == nullptr) return true;
  if (Env_ThreadJoin(pThread, kJoinMs)) return true;
  Env_ThreadDetach(pThread);
  return false;
}

T_Qor_Status CreateParts(Manager* m) {
  T_Qor_Status status = Qor_VectorCreate(&m->spare);
  if (Qor_IsFailure(status)) return status;
  T_Qor_UInt32 id = 0;
  bool ok = Env_SemaphoreCreate(1, 0, &m->tickWake) && Env_SemaphoreCreate(1, 0, &m->workerWake) &&
            Env_SemaphoreCreate(0xFFFF, 0, &m->callbackDone) &&
            Env_ThreadStart(kThreadStack, 0, TickLoop, m, &m->tick, &id) &&
            Env_ThreadStart(kThreadStack, 0, WorkerLoop, m, &m->worker, &id);
  return ok ? T_Qor_Status{e_Qor_Status_Success} : T_Qor_Status{e_Qor_Status_UnknownFailure};
}

}  // namespace

Qor_TimerLock::Qor_TimerLock() { Lock(); }
Qor_TimerLock::~Qor_TimerLock() { Unlock(); }

bool Qor_TimerManagerOnWorker() { return t_onWorker; }

T_Qor_Status Qor_TimerManagerEnsure() {
  if (g_manager != nullptr) return e_Qor_Status_Success;
  Manager* m = new (std::nothrow) Manager;
  if (m == nullptr) return QOR_FAIL(kModule, fnManagerStart, e_Qor_Status_InsufficientMemory);
  T_Qor_Status status = CreateParts(m);
  if (Qor_IsFailure(status)) {
    // A thread that did start waits for the lock held here; it finds the
    // stop flag and ends, so its manager record is left to it, not freed.
    m->stopping = true;
    if (m->tick == nullptr) FreeManager(m);
    if (m->tick != nullptr) Env_ThreadDetach(m->tick);
    return QOR_FAIL(kModule, fnManagerStart, status);
  }
  g_manager = m;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_TimerManagerSchedule(T_Qor_UInt32 milliseconds, Qor_TimerEntryCallback callback,
                                      void* pUser, Qor_TimerEntry** ppSlot) {
  T_Qor_Status status = Qor_TimerManagerEnsure();
  Qor_TimerEntry* e = nullptr;
  if (Qor_IsSuccess(status)) status = TakeEntry(g_manager, &e);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnSchedule, status);
  *e = Qor_TimerEntry{nullptr, 0, 0, callback, pUser, ppSlot, kQorTimerNotPending, 0};
  if (milliseconds == kQorTimerAsap) {
    PushDueFront(g_manager, e);
  } else {
    e->dueNs = NowNs() + milliseconds * kNsPerMs;
    if (!InsertPending(g_manager, e)) {
      Recycle(g_manager, e);
      return QOR_FAIL(kModule, fnSchedule, e_Qor_Status_InsufficientMemory);
    }
  }
  *ppSlot = e;
  return e_Qor_Status_Success;
}

void Qor_TimerManagerCancel(Qor_TimerEntry* pEntry) {
  pEntry->cancelled = 1;
  pEntry->callback = nullptr;
  pEntry->user = nullptr;
  pEntry->slot = nullptr;
  // In the due queue or in the worker's hands, the worker skips and recycles it.
  if (g_manager != nullptr && pEntry->heapIndex != kQorTimerNotPending) {
    g_manager->pending.Remove(pEntry);
    Recycle(g_manager, pEntry);
  }
}

bool Qor_TimerManagerRunsCallbackOf(const void* pUser) {
  return g_manager != nullptr && g_manager->runningUser == pUser;
}

void Qor_TimerManagerEndCallback() {
  if (g_manager != nullptr && t_onWorker) g_manager->runningUser = nullptr;
}

T_Qor_Status Qor_TimerManagerAwaitCallback(const void* pUser) {
  if (t_onWorker) return e_Qor_Status_Success;  // a callback never waits for itself
  Qor_TimerLock lock;
  Manager* m = g_manager;
  if (m == nullptr || m->runningUser != pUser) return e_Qor_Status_Success;
  const T_Qor_UInt64 serial = m->runSerial;
  const T_Qor_UInt64 deadline = NowNs() + kAwaitCallbackMs * kNsPerMs;
  while (m->runSerial == serial) {
    T_Qor_UInt64 now = NowNs();
    if (now >= deadline) return QOR_FAIL(kModule, fnInternal, e_Qor_Status_Timeout);
    ++m->doneWaiters;
    Unlock();
    Env_SemaphoreWait(m->callbackDone, WaitMsFor(deadline - now));
    Lock();
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_TimerManagerDestroy() {
  Manager* m = nullptr;
  {
    Qor_TimerLock lock;
    m = g_manager;
    if (m == nullptr) return e_Qor_Status_Success;
    g_manager = nullptr;
    m->stopping = true;
    DropWaiting(m);
  }
  Wake(m->tickWake);
  Wake(m->workerWake);
  bool tickEnded = Join(m->tick);
  // Destroyed from a timer callback, the worker cannot be joined: it ends
  // when that callback returns.
  bool workerEnded = t_onWorker ? (Env_ThreadDetach(m->worker), false) : Join(m->worker);
  if (tickEnded && workerEnded) {
    FreeManager(m);
    return e_Qor_Status_Success;
  }
  // A thread still ending reads the record: it stays allocated for it.
  return QOR_FAIL(kModule, fnInternal, e_Qor_Status_Timeout);
}
