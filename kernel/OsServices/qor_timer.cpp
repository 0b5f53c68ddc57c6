#include "qor_timer.h"

#include <atomic>

#include "qor_datetime.h"
#include "qor_handle_trace.h"
#include "qor_memory.h"
#include "qor_timer_manager.h"
#include "qor_trace.h"

struct T_Qor_TimerRecord {
  T_Qor_TimerCallback callback;
  T_Qor_UserData user;
  Qor_TimerEntry* entry;  // the manager entry while the timer runs
  T_Qor_Bool stopped;     // set by every stop and by the expiry; cleared by start
  T_Qor_Bool freeAtEnd;   // destroyed while its callback ran: freed when it returns
};

struct T_Qor_TimerServiceRecord {
  T_Qor_TimerHook startHook;
  T_Qor_TimerHook stopHook;
  T_Qor_UserData hookUser;
};

namespace {

std::atomic<const T_Qor_TimerService*> g_serviceSlot{nullptr};

constexpr T_Qor_UInt16 kModule = e_Qor_Module_Timer;
enum : T_Qor_UInt16 {
  fnCreate = 163,
  fnDestroy = 164,
  fnExpiry = 165,
  fnStart = 166,
  fnStop = 167,
  fnServiceCreate = 197,
  fnStartHook = 201,
  fnStopHook = 202
};
enum : T_Qor_UInt16 { msgCreated = 46, msgDestroyed = 47, msgStarted = 48, msgStopped = 49 };
constexpr T_Qor_UInt32 kClockPeriodMs = 2;

void Trace(T_Qor_UInt16 function, T_Qor_UInt16 message, T_Qor_Timer t, T_Qor_UInt32 value = 0) {
  Qor_TraceMessage2Values(e_Qor_Level_Entry, kModule, static_cast<T_Qor_UInt16>(__LINE__), function,
                          message, Qor_TraceHandleValue(t), static_cast<T_Qor_Int32>(value));
}

// The hooks live in the container's timer service; without one, the start
// or stop itself still succeeds.
void CallHook(T_Qor_UInt16 function, T_Qor_Timer t) {
  const T_Qor_TimerService* slot = g_serviceSlot.load();
  T_Qor_TimerService service = slot == nullptr ? nullptr : *slot;
  if (service == nullptr) {
    Qor_ErrorReport(kModule, static_cast<T_Qor_UInt16>(__LINE__), function,
                    e_Qor_Status_NotInitialized);
    return;
  }
  T_Qor_TimerHook hook = function == fnStartHook ? service->startHook : service->stopHook;
  if (hook != nullptr) hook(service->hookUser, t);
}

// Called with the timer lock held: the timer stops running.
bool StopLocked(T_Qor_Timer t) {
  t->stopped = 1;
  if (t->entry == nullptr) return false;
  Qor_TimerManagerCancel(t->entry);
  t->entry = nullptr;
  return true;
}

// The manager entry fell due; runs on the worker without the timer lock.
// A destroy meanwhile (from the callback itself or from another thread)
// leaves the free to the end of this run.
void Expire(void* pTimer, Qor_TimerEntry* pEntry) {
  T_Qor_Timer t = static_cast<T_Qor_Timer>(pTimer);
  T_Qor_TimerCallback callback = nullptr;
  T_Qor_UserData user = nullptr;
  bool fire = false;
  {
    Qor_TimerLock lock;
    // Stopped (and perhaps started again) since the entry fell due.
    fire = t->entry == pEntry;
    if (fire) {
      callback = t->callback;
      user = t->user;
      StopLocked(t);
    }
  }
  if (fire) {
    Trace(fnExpiry, msgStopped, t);
    CallHook(fnStopHook, t);
    // The timer is stopped before its callback runs, so the callback may
    // start it again or destroy it.
    if (callback != nullptr) callback(user, e_Qor_Status_Success);
  }
  {
    Qor_TimerLock lock;
    Qor_TimerManagerEndCallback();
    if (!t->freeAtEnd) return;
  }
  Qor_Free(&t);
}

// Stops the timer and frees it, or, while its callback runs, marks it to be
// freed when that callback returns. True when the free was left to it.
bool StopAndRelease(T_Qor_Timer t) {
  bool wasRunning = false;
  bool deferred = false;
  {
    Qor_TimerLock lock;
    wasRunning = StopLocked(t);
    deferred = Qor_TimerManagerRunsCallbackOf(t);
    t->freeAtEnd = deferred ? 1 : 0;
  }
  if (wasRunning) {
    Trace(fnStop, msgStopped, t);
    CallHook(fnStopHook, t);
  }
  if (!deferred) Qor_Free(&t);
  return deferred;
}

}  // namespace

T_Qor_Status Qor_TimerServiceCreate(T_Qor_TimerService* phService) {
  if (phService == nullptr) return QOR_FAIL(kModule, fnServiceCreate, e_Qor_Status_NullPointer);
  T_Qor_TimerService service = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof(*service), &service);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnServiceCreate, status);
  *service = T_Qor_TimerServiceRecord{};
  status = Qor_DatetimeClockStart(kClockPeriodMs);
  if (Qor_IsSuccess(status)) {
    Qor_TimerLock lock;
    status = Qor_TimerManagerEnsure();
  }
  if (Qor_IsFailure(status)) {
    Qor_Free(&service);
    return QOR_FAIL(kModule, fnServiceCreate, status);
  }
  *phService = service;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_TimerServiceDestroy(T_Qor_TimerService* phService) {
  if (phService == nullptr) return QOR_FAIL(kModule, 0, e_Qor_Status_NullPointer);
  if (*phService == nullptr) return e_Qor_Status_Success;
  T_Qor_Status status = Qor_TimerManagerDestroy();
  Qor_DatetimeClockStart(0);
  Qor_Free(phService);
  return status;
}

T_Qor_Status Qor_TimerServiceSetHooks(T_Qor_TimerService hService, T_Qor_TimerHook startHook,
                                      T_Qor_TimerHook stopHook, T_Qor_UserData hookUser) {
  if (hService == nullptr) return QOR_CATCH(kModule, 0, e_Qor_Status_InvalidHandle);
  hService->startHook = startHook;
  hService->stopHook = stopHook;
  hService->hookUser = hookUser;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_TimerCreate(T_Qor_Timer* phTimer) {
  if (phTimer == nullptr) return QOR_FAIL(kModule, fnCreate, e_Qor_Status_NullPointer);
  *phTimer = nullptr;
  T_Qor_Timer t = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof(*t), &t);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnCreate, status);
  *t = T_Qor_TimerRecord{};
  Trace(fnCreate, msgCreated, t);
  *phTimer = t;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_TimerStart(T_Qor_Timer hTimer, T_Qor_TimerCallback callback, T_Qor_UserData user,
                            T_Qor_UInt32 milliseconds) {
  if (hTimer == nullptr) return QOR_CATCH(kModule, fnStart, e_Qor_Status_InvalidHandle);
  // Below the minimum, a timer still never runs on the caller's own thread
  // or ahead of the entries due now.
  if (milliseconds < kQorTimerMinimumMs) milliseconds = kQorTimerMinimumMs;
  {
    Qor_TimerLock lock;
    if (hTimer->entry != nullptr) return QOR_FAIL(kModule, fnStart, e_Qor_Status_UnknownFailure);
    hTimer->stopped = 0;
    hTimer->callback = callback;
    hTimer->user = user;
    T_Qor_Status status = Qor_TimerManagerSchedule(milliseconds, Expire, hTimer, &hTimer->entry);
    if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnStart, status);
  }
  CallHook(fnStartHook, hTimer);
  Trace(fnStart, msgStarted, hTimer, milliseconds);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_TimerStop(T_Qor_Timer hTimer) {
  if (hTimer == nullptr) return QOR_CATCH(kModule, fnStop, e_Qor_Status_InvalidHandle);
  bool wasRunning = false;
  {
    Qor_TimerLock lock;
    wasRunning = StopLocked(hTimer);
  }
  if (wasRunning) {
    Trace(fnStop, msgStopped, hTimer);
    CallHook(fnStopHook, hTimer);
  }
  return e_Qor_Status_Success;
}

namespace {

// Both destroys: the caller's handle is cleared and the timer released; a
// waiting destroy then waits for a callback that runs now.
T_Qor_Status Destroy(T_Qor_Timer* phTimer, bool bWait) {
  if (phTimer == nullptr) return QOR_FAIL(kModule, fnDestroy, e_Qor_Status_NullPointer);
  T_Qor_Timer t = *phTimer;
  if (t == nullptr) return e_Qor_Status_Success;
  Trace(fnDestroy, msgDestroyed, t);
  *phTimer = nullptr;
  if (!StopAndRelease(t) || !bWait) return e_Qor_Status_Success;
  // Only the address is compared: the record is freed by the callback's end.
  T_Qor_Status status = Qor_TimerManagerAwaitCallback(t);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnDestroy, status);
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status Qor_TimerDestroy(T_Qor_Timer* phTimer) { return Destroy(phTimer, false); }

T_Qor_Status Qor_TimerDestroyWaiting(T_Qor_Timer* phTimer) { return Destroy(phTimer, true); }

void Qor_TimerServiceUseSlot(const T_Qor_TimerService* phService) {
  g_serviceSlot.store(phService);
}
