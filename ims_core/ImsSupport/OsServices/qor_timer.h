// One-shot timers of the core. Every callback runs on the single timer
// worker thread, never on the thread that started the timer, in the order
// in which timers became due; due times are absolute deadlines on the
// monotonic clock. A delay below 10 ms counts as 10 ms; kQorTimerAsap runs
// the timer as soon as possible, ahead of timers already due.
//
// A stop guarantees that the callback does not run afterwards: when the
// callback is running at that moment on the worker, the stop waits until it
// has returned (bounded), so the owner may free its user data after the
// stop. A stop or destroy from inside any timer callback never waits. A
// thread that stops a timer must not hold a lock that the timer's callback
// takes.
#ifndef QOR_TIMER_H
#define QOR_TIMER_H

#include "qor_types.h"

typedef struct T_Qor_TimerRecord*        T_Qor_Timer;
typedef struct T_Qor_TimerServiceRecord* T_Qor_TimerService;

typedef void (*T_Qor_TimerCallback)(T_Qor_UserData user, T_Qor_Status status);  // status 10
typedef void (*T_Qor_TimerHook)(T_Qor_UserData hookUser, T_Qor_Timer hTimer);

constexpr T_Qor_UInt32 kQorTimerMinimumMs = 10;
constexpr T_Qor_UInt32 kQorTimerAsap      = 0xFFFFFFFFu;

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

#endif
