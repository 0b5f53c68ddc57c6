// One-shot timers of the core. Every callback runs on the single timer
// worker thread, never on the thread that started the timer, in the order
// in which timers became due; due times are absolute deadlines on the
// monotonic clock. A delay below 10 ms counts as 10 ms; kQorTimerAsap runs
// the timer as soon as possible, ahead of timers already due.
//
// A stop or destroy never waits: it marks the timer so that its callback
// does not run again and returns at once, so an owner may stop its timer
// while holding the lock its callback takes. A callback already running at
// that moment finishes; the callback checks its owner's state under that
// lock. A timer destroyed while its callback runs is freed when the
// callback returns. An owner that frees what the callback uses destroys the
// timer with Qor_TimerDestroyWaiting, which also waits (bounded) for a
// running callback to return and so must not be called holding a lock the
// callback takes.
#ifndef QOR_TIMER_H
#define QOR_TIMER_H

#include "qor_types.h"

typedef struct T_Qor_TimerRecord* T_Qor_Timer;
typedef struct T_Qor_TimerServiceRecord* T_Qor_TimerService;

typedef void (*T_Qor_TimerCallback)(T_Qor_UserData user, T_Qor_Status status);  // status 10
typedef void (*T_Qor_TimerHook)(T_Qor_UserData hookUser, T_Qor_Timer hTimer);

constexpr T_Qor_UInt32 kQorTimerMinimumMs = 10;
constexpr T_Qor_UInt32 kQorTimerAsap = 0xFFFFFFFFu;

// The platform component: starts the timer manager and the millisecond clock.
T_Qor_Status Qor_TimerServiceCreate(T_Qor_TimerService* phService);
T_Qor_Status Qor_TimerServiceDestroy(T_Qor_TimerService* phService);  // pending timers are dropped
T_Qor_Status Qor_TimerServiceSetHooks(T_Qor_TimerService hService, T_Qor_TimerHook startHook,
                                      T_Qor_TimerHook stopHook,
                                      T_Qor_UserData hookUser);  // called after each start/stop
// Where timer starts and stops find the service whose hooks they call: read
// through this address at each call (the component container gives its
// field); null, or a null service, calls no hook.
void Qor_TimerServiceUseSlot(const T_Qor_TimerService* phService);

T_Qor_Status Qor_TimerCreate(T_Qor_Timer* phTimer);
T_Qor_Status Qor_TimerStart(T_Qor_Timer hTimer, T_Qor_TimerCallback callback, T_Qor_UserData user,
                            T_Qor_UInt32 milliseconds);  // 11 when already running
T_Qor_Status Qor_TimerStop(T_Qor_Timer hTimer);          // 10 also when not running
T_Qor_Status Qor_TimerDestroy(T_Qor_Timer* phTimer);     // stops, frees, sets null
// Destroy, then wait for a callback of the timer running now; 13 when it did
// not return within the bound (it is still freed when it returns).
T_Qor_Status Qor_TimerDestroyWaiting(T_Qor_Timer* phTimer);

#endif
