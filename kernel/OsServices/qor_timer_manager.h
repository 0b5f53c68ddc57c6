// Private to the timers: the process-wide timer manager. Entries wait in a
// list sorted by absolute monotonic due time; a tick thread sleeps until the
// earliest one is due and moves due entries into the due queue; one worker
// thread runs their callbacks one at a time, outside every lock.
#ifndef QOR_TIMER_MANAGER_H
#define QOR_TIMER_MANAGER_H

#include "qor_types.h"

struct Qor_TimerEntry;
typedef void (*Qor_TimerEntryCallback)(void* pUser, Qor_TimerEntry* pEntry);

// The one lock of all timers: it guards the manager's lists and every
// timer's fields. Recursive; never held while a callback runs.
class Qor_TimerLock {
 public:
  Qor_TimerLock();
  ~Qor_TimerLock();
  Qor_TimerLock(const Qor_TimerLock&) = delete;
  Qor_TimerLock& operator=(const Qor_TimerLock&) = delete;
};

// The following five are called with the timer lock held.
// Starts the manager when there is none.
T_Qor_Status Qor_TimerManagerEnsure();
// Queues callback(user, entry) after `milliseconds` (kQorTimerAsap: ahead of
// every due entry) and stores the entry in *ppSlot until it is cancelled,
// run or dropped.
T_Qor_Status Qor_TimerManagerSchedule(T_Qor_UInt32 milliseconds, Qor_TimerEntryCallback callback,
                                      void* pUser, Qor_TimerEntry** ppSlot);
// The entry's callback will not be called any more (unless it runs now).
void Qor_TimerManagerCancel(Qor_TimerEntry* pEntry);
// Whether the worker is running (or about to run) the callback for pUser.
bool Qor_TimerManagerRunsCallbackOf(const void* pUser);
// Called by a callback, with the lock, as its last step: from here on it no
// longer counts as running for its user.
void Qor_TimerManagerEndCallback();

// Called without the lock: when the worker is running a callback for pUser
// (and the caller is not the worker), waits until it has returned; 13 when
// it did not return within the bound.
T_Qor_Status Qor_TimerManagerAwaitCallback(const void* pUser);
bool Qor_TimerManagerOnWorker();  // the caller runs on the timer worker

// Ends both threads; entries still waiting are dropped without their callbacks.
T_Qor_Status Qor_TimerManagerDestroy();

#endif
