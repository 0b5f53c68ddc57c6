// Results of context operations: each is prepared under the component
// mutex when the operation is decided and delivered by a one-shot core timer
// on the timer worker, where it completes the context's state change before
// the caller's result function runs. The timer is due at once: the decision
// asked no network, and a sign-in waited 25 ms here for nothing.
#include <algorithm>

#include "qor_deferred.h"
#include "qor_link_internal.h"

namespace {

constexpr T_Qor_UInt32 kResultDelayMs = kQorTimerAsap;

struct ContextEvent {
  T_Qor_UInt16 usContextId;
  T_Qor_UInt16 usCause;
  T_Qor_UInt32 linkType;
  T_Qor_UInt32 event;
};

}  // namespace

// One operation's outcome waiting for its timer. It names its context by
// id, not by pointer: the context may be released before the timer fires.
struct T_Qor_PendingResult {
  T_Qor_LinkComponentRecord* pComponent;
  T_Qor_Timer hTimer;
  T_Qor_UInt32 kind;
  T_Qor_UInt16 usContextId;
  T_Qor_UInt16 usCause;
  T_Qor_LinkContextResult pfnResult;
  T_Qor_UserData user;
};

namespace {

void DispatchContextEvent(void* pArgument, void* pRecord, T_Qor_UserData user) {
  const ContextEvent* pEvent = static_cast<const ContextEvent*>(pArgument);
  const T_Qor_LinkListener* pListener = static_cast<const T_Qor_LinkListener*>(pRecord);
  if (pEvent != nullptr && pListener->pfnContextEvent != nullptr) {
    pListener->pfnContextEvent(user, pEvent->usContextId, pEvent->linkType, pEvent->event,
                               pEvent->usCause);
  }
}

}  // namespace

void Qor_LinkPostContextEvent(T_Qor_LinkComponent c, T_Qor_UInt16 id, T_Qor_UInt32 event,
                              T_Qor_UInt16 cause) {
  const ContextEvent e = {id, cause, c->uiLinkType, event};
  Qor_DeferredCallPost(c->hListeners, DispatchContextEvent, &e, sizeof(e));
}

namespace {

bool IsPending(T_Qor_PendingResult* p) {
  const auto& list = p->pComponent->pending;
  return std::find(list.begin(), list.end(), p) != list.end();
}

// Takes a result off its component's list; false when a destroy took it first.
bool TakePending(T_Qor_PendingResult* p) {
  if (!IsPending(p)) return false;
  auto& list = p->pComponent->pending;
  list.erase(std::find(list.begin(), list.end(), p));
  return true;
}

// Takes it under the mutex and frees it unless a destroy took it first.
void FreeIfOwned(T_Qor_PendingResult* p) {
  bool bOwned = false;
  {
    Qor_MutexGuard guard(p->pComponent->hMutex);
    bOwned = TakePending(p);
  }
  if (!bOwned) return;
  Qor_TimerDestroy(&p->hTimer);
  delete p;
}

// Under the mutex: the state change that the result completes, and the
// last word for the result function.
uintptr_t CompleteLocked(T_Qor_PendingResult* p, T_Qor_QosParams* pQosCopy) {
  T_Qor_LinkComponent c = p->pComponent;
  if (p->kind == e_Qor_LinkResult_Release) {
    Qor_LinkTrace(e_Qor_Level_Detail, e_Qor_LinkFn_ResultDelivery, "Context [%u] released",
                  p->usContextId);
    return c->uiLinkType;
  }
  if (c->uiLinkType == e_Qor_LinkType_WiFi) {
    if (c->uiWiFiState == e_Qor_ContextState_Activating) c->uiWiFiState = e_Qor_ContextState_Active;
    return c->uiLinkType;
  }
  const T_Qor_LinkContextRef ref = Qor_LinkContextFind(c, p->usContextId);
  if (ref.puiState != nullptr && (p->usCause == 0 || p->kind == e_Qor_LinkResult_Modification)) {
    *ref.puiState = e_Qor_ContextState_Active;
    *pQosCopy = ref.pProfile->qos;
    Qor_LinkTrace(e_Qor_Level_Detail, e_Qor_LinkFn_ResultDelivery,
                  "Context [%u] active, QoS [%u,%u,%u,%u] class [%u]", p->usContextId,
                  pQosCopy->uiMaxBitRateDl, pQosCopy->uiMaxBitRateUl,
                  pQosCopy->uiGuaranteedBitRateDl, pQosCopy->uiGuaranteedBitRateUl,
                  pQosCopy->eTrafficClass);
  } else if (p->usCause != 0) {
    Qor_LinkTrace(e_Qor_Level_Detail, e_Qor_LinkFn_ResultDelivery,
                  "Context [%u] refused, cause [%u]", p->usContextId, p->usCause);
  }
  if (p->kind == e_Qor_LinkResult_Primary) return c->uiLinkType;
  return ref.puiState != nullptr && p->usCause == 0 ? reinterpret_cast<uintptr_t>(pQosCopy) : 0;
}

void OnResultTimer(T_Qor_UserData user, T_Qor_Status) {
  T_Qor_PendingResult* p = static_cast<T_Qor_PendingResult*>(user);
  T_Qor_LinkComponent c = p->pComponent;
  T_Qor_QosParams qos{};
  uintptr_t extra = 0;
  // The result stays on the component's list while it is delivered, so a
  // destroy meanwhile waits for this callback before it frees the component.
  {
    Qor_MutexGuard guard(c->hMutex);
    if (!IsPending(p)) return;  // the component is being destroyed and frees it
    extra = CompleteLocked(p, &qos);
  }
  if (p->pfnResult != nullptr) {
    const T_Qor_Status status = p->usCause > 0 ? e_Qor_Status_NetworkError : e_Qor_Status_Success;
    p->pfnResult(p->user, status, p->usCause, p->usContextId, extra);
  }
  if (p->kind == e_Qor_LinkResult_Modification) {
    Qor_LinkPostContextEvent(c, p->usContextId, e_Qor_LinkContextEvent_Modified, 0);
  }
  FreeIfOwned(p);  // else the destroy waiting for this callback frees it
}

}  // namespace

T_Qor_Status Qor_LinkResultPrepare(T_Qor_LinkComponent c, T_Qor_UInt32 kind, T_Qor_UInt16 id,
                                   T_Qor_UInt16 cause, T_Qor_LinkContextResult pfnResult,
                                   T_Qor_UserData user, T_Qor_PendingResult** ppPending) {
  T_Qor_PendingResult* p = new T_Qor_PendingResult{c, nullptr, kind, id, cause, pfnResult, user};
  const T_Qor_Status status = Qor_TimerCreate(&p->hTimer);
  if (Qor_IsFailure(status)) {
    delete p;
    return status;
  }
  c->pending.push_back(p);
  *ppPending = p;
  return e_Qor_Status_Success;
}

void Qor_LinkResultStart(T_Qor_PendingResult* p) {
  const T_Qor_Status status = Qor_TimerStart(p->hTimer, OnResultTimer, p, kResultDelayMs);
  if (Qor_IsSuccess(status)) return;
  LINK_FAIL(e_Qor_LinkFn_ResultDelivery, status);
  FreeIfOwned(p);
}

void Qor_LinkResultsCancel(T_Qor_LinkComponent c) {
  std::vector<T_Qor_PendingResult*> pending;
  {
    Qor_MutexGuard guard(c->hMutex);
    pending.swap(c->pending);
  }
  // Destroyed without the mutex: the destroy waits for a running callback,
  // which takes it, before the result goes.
  for (T_Qor_PendingResult* p : pending) {
    Qor_TimerDestroyWaiting(&p->hTimer);
    delete p;
  }
}
