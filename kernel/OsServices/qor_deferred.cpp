#include "qor_deferred.h"

#include <atomic>

#include "qor_handle_trace.h"
#include "qor_memory.h"
#include "qor_thread.h"
#include "qor_timer.h"
#include "qor_timer_manager.h"
#include "qor_trace.h"

namespace {

constexpr T_Qor_UInt16 kDeferredModule = e_Qor_Module_Deferred;
constexpr T_Qor_UInt16 kInvokeModule = e_Qor_Module_CoreInvoke;
enum : T_Qor_UInt16 {
  fnRun = 91,
  fnPost = 92,
  fnInvoke = 89,
  fnInvokePost = 80,
  fnInvokeLookup = 82
};
enum : T_Qor_UInt16 { msgPosted = 93, msgRunning = 94 };
constexpr T_Qor_UInt32 kDeferDelayMs = 10;
constexpr T_Qor_UInt32 kInvokePriority = 1;

std::atomic<const T_Qor_Thread*> g_coreThreadSlot{nullptr};

// Owned by the notification from posting until it has run, or until the
// registry's destroy cancels it.
struct Deferred {
  T_Qor_EventPending link;  // first: the registry's link leads back to the record
  T_Qor_Timer timer;
  void* data;  // private copy of the event, null when empty
  T_Qor_EventContainer container;
  T_Qor_EventDispatch dispatch;
  T_Qor_DeferredEnd end;  // null: none
};

void TraceDeferred(T_Qor_UInt16 function, T_Qor_UInt16 message, const Deferred* d) {
  Qor_TraceMessage2Values(e_Qor_Level_Object, kDeferredModule, static_cast<T_Qor_UInt16>(__LINE__),
                          function, message, Qor_TraceHandleValue(d),
                          Qor_TraceHandleValue(d->container));
}

void FreeDeferred(Deferred* d) {
  if (d == nullptr) return;
  Qor_TimerDestroy(&d->timer);
  Qor_Free(&d->data);
  Qor_Free(&d);
}

// The timer's callback, on the timer worker: notifies unless the registry
// was destroyed meanwhile, lets the last pending notification free it, and
// tells the poster that the event was told.
void Run(T_Qor_UserData user, T_Qor_Status) {
  Deferred* d = static_cast<Deferred*>(user);
  TraceDeferred(fnRun, msgRunning, d);
  T_Qor_Bool destroyPending = 0;
  T_Qor_Status status = Qor_EventContainerIsDestroyPending(d->container, &destroyPending);
  if (Qor_IsSuccess(status) && !destroyPending)
    status = Qor_EventContainerNotify(d->container, d->dispatch, d->data);
  T_Qor_Status endStatus = Qor_EventContainerEndDeferred(d->container, &d->link);
  if (Qor_IsFailure(status) || Qor_IsFailure(endStatus))
    QOR_FAIL(kDeferredModule, fnRun, Qor_IsFailure(status) ? status : endStatus);
  if (d->end != nullptr) d->end(d->data);
  FreeDeferred(d);
}

// The registry's destroy, under its lock. Under the timer lock the worker
// either runs this timer's callback now (Run comes, or runs, and ends the
// notification itself) or cannot begin it before the stop. A notification
// whose poster waits for its end is left to run: the end is told on the
// worker, never on the destroying thread.
bool CancelDeferred(T_Qor_EventPending* pLink) {
  Deferred* d = reinterpret_cast<Deferred*>(pLink);
  if (d->end != nullptr) return false;
  {
    Qor_TimerLock lock;
    if (Qor_TimerManagerRunsCallbackOf(d->timer)) return false;
    Qor_TimerStop(d->timer);
  }
  FreeDeferred(d);
  return true;
}

T_Qor_Status NewDeferred(T_Qor_EventContainer container, T_Qor_EventDispatch dispatch,
                         const void* pData, T_Qor_UInt32 length, T_Qor_DeferredEnd end,
                         Deferred** ppDeferred) {
  Deferred* d = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof(Deferred), &d);
  if (Qor_IsFailure(status)) return status;
  *d = Deferred{{nullptr, nullptr, CancelDeferred}, nullptr, nullptr, container, dispatch, end};
  status = Qor_TimerCreate(&d->timer);
  if (Qor_IsSuccess(status) && length > 0) {
    status = Qor_Alloc(length, &d->data);
    if (Qor_IsSuccess(status)) status = Qor_MemCopyRaw(d->data, pData, length);
  }
  if (Qor_IsFailure(status)) {
    FreeDeferred(d);
    return status;
  }
  *ppDeferred = d;
  return e_Qor_Status_Success;
}

// Counting the listeners, raising the pending count and starting the timer
// form one step under the registry's lock, against a concurrent destroy.
T_Qor_Status PostLocked(T_Qor_EventContainer container, T_Qor_EventDispatch dispatch,
                        const void* pData, T_Qor_UInt32 length, T_Qor_DeferredEnd end) {
  T_Qor_UInt32 listeners = 0;
  T_Qor_Status status = Qor_EventContainerGetCount(container, &listeners);
  if (Qor_IsFailure(status) || (listeners == 0 && end == nullptr)) return status;
  Deferred* d = nullptr;
  status = NewDeferred(container, dispatch, pData, length, end, &d);
  if (Qor_IsFailure(status)) return status;
  status = Qor_EventContainerAddPending(container, &d->link);
  if (Qor_IsFailure(status)) {
    FreeDeferred(d);
    return status;
  }
  TraceDeferred(fnPost, msgPosted, d);
  status = Qor_TimerStart(d->timer, Run, d, kDeferDelayMs);
  if (Qor_IsFailure(status)) {
    // Nothing will run to end it: end it here, or the registry could never
    // be freed.
    Qor_EventContainerEndDeferred(container, &d->link);
    FreeDeferred(d);
  }
  return status;
}

void CallStep(uintptr_t function, uintptr_t user, uintptr_t data) {
  T_Qor_CoreInvokeFunction call = reinterpret_cast<T_Qor_CoreInvokeFunction>(function);
  if (call != nullptr) call(reinterpret_cast<T_Qor_UserData>(user), data);
}

}  // namespace

T_Qor_Status Qor_DeferredCallPost(T_Qor_EventContainer hContainer, T_Qor_EventDispatch dispatch,
                                  const void* pData, T_Qor_UInt32 length) {
  return Qor_DeferredCallPostThen(hContainer, dispatch, pData, length, nullptr);
}

T_Qor_Status Qor_DeferredCallPostThen(T_Qor_EventContainer hContainer,
                                      T_Qor_EventDispatch dispatch, const void* pData,
                                      T_Qor_UInt32 length, T_Qor_DeferredEnd end) {
  if (hContainer == nullptr) return QOR_CATCH(kDeferredModule, fnPost, e_Qor_Status_InvalidHandle);
  if (dispatch == nullptr || (pData == nullptr && length > 0))
    return QOR_FAIL(kDeferredModule, fnPost, e_Qor_Status_NullPointer);
  T_Qor_Mutex mutex = nullptr;
  T_Qor_Status status = Qor_EventContainerGetMutex(hContainer, &mutex);
  if (Qor_IsSuccess(status)) status = Qor_MutexLock(mutex);
  if (Qor_IsFailure(status)) return QOR_FAIL(kDeferredModule, fnPost, status);
  status = PostLocked(hContainer, dispatch, pData, length, end);
  if (Qor_IsFailure(Qor_MutexUnlock(mutex))) {
    // The registry's lock stays taken: every later use of it would hang.
    QOR_FAIL(kDeferredModule, fnPost, e_Qor_Status_UnknownFailure);
    Qor_Exit(1);
  }
  if (Qor_IsFailure(status)) return QOR_FAIL(kDeferredModule, fnPost, status);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_CoreThreadInvoke(T_Qor_CoreInvokeFunction function, T_Qor_UserData user,
                                  uintptr_t data) {
  const T_Qor_Thread* slot = g_coreThreadSlot.load();
  T_Qor_Thread thread = slot == nullptr ? nullptr : *slot;
  T_Qor_Status status = slot == nullptr ? e_Qor_Status_NotInitialized : e_Qor_Status_Success;
  // No start step fills the core-thread slot: without a thread, say so.
  if (Qor_IsSuccess(status) && thread == nullptr) status = e_Qor_Status_InvalidHandle;
  if (Qor_IsFailure(status)) {
    QOR_FAIL(kInvokeModule, fnInvokeLookup, status);
    return QOR_FAIL(kInvokeModule, fnInvoke, status);
  }
  status = Qor_ThreadPostMessage(
      thread, kInvokePriority, kQorThreadMessageInvoke, reinterpret_cast<uintptr_t>(&CallStep),
      reinterpret_cast<uintptr_t>(function), reinterpret_cast<uintptr_t>(user), data);
  if (Qor_IsFailure(status)) {
    QOR_FAIL(kInvokeModule, fnInvokePost, status);
    return QOR_FAIL(kInvokeModule, fnInvoke, status);
  }
  return e_Qor_Status_Success;
}

void Qor_CoreThreadUseSlot(const T_Qor_Thread* phThread) { g_coreThreadSlot.store(phThread); }
