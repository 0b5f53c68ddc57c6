// What the RegProvider does with each report of a register client: a 2xx
// makes the identity registered, a failure is retried or ends the
// registration, a lost client and a de-REGISTER end it. Every report runs
// under the ServiceManager's mutex and first checks that its context and
// registration are still live.
#include "qor_reg_event.h"

namespace {

// Turns the results of a SIP register client into state changes of one registration. The answer to
// a first REGISTER goes to OnFirst2xx or to the failure path, and later answers go through the
// refresh handler, where bUpdating tells a requested update from a plain refresh. A failed refresh
// leaves bRefreshRetrying or bUpdateRetrying set, and OnFirst2xx reads them when a retry succeeds
// to choose who is told. Failures are first turned into a decision and then carried out by
// Execute, after which the registration must be treated as gone.
constexpr T_Qor_UInt16 kRegFunction = 103;

// The live registration of a report, in the state the report needs (-1:
// any but Terminated); null when the context or registration has gone or
// is elsewhere (the report is then dropped).
T_Qor_Registration* LiveRegistration(T_Qor_RegOperation* pOperation, T_Qor_Int32 state = -1) {
  // The order matters: pOperation is read only once it is known to be live, and p->eState only
  // once the provider is known to list p, so a stale pointer is not followed.
  if (!Qor_RegProviderIsLiveOperation(pOperation)) return nullptr;
  T_Qor_Registration* p = pOperation->pRegistration;
  if (!Qor_RegProviderIsListed(pOperation->hRegProvider, p) ||
      p->eState == e_Qor_RegState_Terminated || (state >= 0 && p->eState != state)) {
    QOR_REG_FAIL(e_Qor_Status_IllegalState);
    return nullptr;
  }
  return p;
}

void ClearRetryFlags(T_Qor_Registration* p) {
  p->bRefreshRetrying = 0;
  // Without a retried update the pending update fields are left alone; only bRefreshRetrying is
  // cleared.
  if (p->bUpdateRetrying == 0) return;
  p->bUpdateRetrying = 0;
  p->bUpdating = 0;
  p->uiNewExpires = 0;
  Qor_StringDestroy(&p->hNewFeatureTags);
}

// Requests waiting on this registration run before the provider's queue. A failure among them goes
// no further than QOR_REG_FAIL, so the queue still runs.
void Settle(T_Qor_RegProvider hRegProvider, T_Qor_Registration* p) {
  if (Qor_IsFailure(Qor_RegProviderRunWaitingRequests(hRegProvider, p)))
    QOR_REG_FAIL(e_Qor_Status_UnknownFailure);
  Qor_RegProviderRunQueue(hRegProvider);
  Qor_RegProviderEndPrimary(hRegProvider);
}

// A 2xx that makes this registration's identity one that another
// registration already holds.
bool IsDuplicate(T_Qor_RegProvider hRegProvider, T_Qor_Registration* p) {
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hRegProvider->hRegistrations, &count);
  // With fewer than two registrations there is no other holder to find, so the scan is skipped.
  if (count < 2 || p->bIetf != 0 || p->pInfo->pIms->hBarredPuid == nullptr) return false;
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(hRegProvider->hRegistrations, i, &item);
    auto* pOther = static_cast<T_Qor_Registration*>(item);
    T_Qor_Bool bEqual = 0;
    // Only another registration in state Registered counts, and a comparison that fails counts as
    // different. If A is Registered and the 2xx for B leaves B with an equal hPuid, the result for
    // B is true.
    if (pOther != p && pOther->eState == e_Qor_RegState_Registered &&
        Qor_IsSuccess(QorRegUriEqual(pOther->hPuid, p->hPuid, &bEqual)) && bEqual != 0)
      return true;
  }
  return false;
}

// Long enough for a registrar that answers, a challenge to the de-REGISTER
// included; short beside the 32 s a silent one would hold a sign-out.
constexpr T_Qor_UInt32 kDeregisterAnswerMs = 4000;

// A missing answer is handled as a Timeout result, so it takes the same path as a real one. The
// handler takes QorRegCallbackLock again while it is held here, so the lock has to allow nesting
// on one thread.
void OnDeregisterOverdue(T_Qor_UserData pUserData, T_Qor_Status) {
  QorRegCallbackLock locked;
  if (!Qor_RegProviderIsLiveOperation(static_cast<T_Qor_RegOperation*>(pUserData))) return;
  Qor_RegProviderOnDeregisterResult(pUserData, e_Qor_Status_Timeout, 0, nullptr, 0);
}

}  // namespace

// The timer is started before the request goes out, so no de-REGISTER is sent without a limit on
// its answer. On failure pOperation still belongs to the caller, which has to free it.
T_Qor_Status Qor_RegProviderStartDeregister(T_Qor_Registration* p, T_Qor_RegOperation* pOperation) {
  const T_Qor_Status status =
      Qor_RegProviderStartOperationTimer(pOperation, OnDeregisterOverdue, kDeregisterAnswerMs);
  return Qor_IsSuccess(status) ? Qor_SipRegClientSendDeregister(
                                     p->hRegClient, Qor_RegProviderOnDeregisterResult, pOperation)
                               : status;
}

// The operation carries no callback, so no requester is told of the result. If the request cannot
// be sent, the registration is ended locally at once, and callers must not use p after this call.
void Qor_RegProviderSendDeregister(T_Qor_RegProvider hRegProvider, T_Qor_Registration* p) {
  T_Qor_RegOperation* pOperation = nullptr;
  T_Qor_Status status = Qor_RegProviderCreateOperation(
      e_Qor_RegOperation_Deregister, nullptr, nullptr, nullptr, hRegProvider, p, &pOperation);
  if (Qor_IsSuccess(status)) status = Qor_RegProviderStartDeregister(p, pOperation);
  if (Qor_IsSuccess(status)) {
    // From here LiveRegistration drops register and refresh results, which ask for Registering or
    // Registered, while the de-REGISTER result is taken in any state but Terminated.
    p->eState = e_Qor_RegState_Deregistering;
    return;
  }
  Qor_RegProviderFreeOperation(&pOperation);
  Qor_RegProviderEndRegistration(hRegProvider, &p);
}

namespace {

void OnDuplicate(T_Qor_RegProvider hRegProvider, T_Qor_Registration* p) {
  if (p->bRefreshRetrying == 0) Qor_RegProviderCallResult(p, e_Qor_Status_UnknownFailure);
  if (p->bRefreshRetrying != 0 || p->bUpdateRetrying != 0) {
    Qor_RegProviderReportWaiters(p, e_Qor_Status_UnknownFailure);
    Qor_RegProviderNotifyLoss(hRegProvider, p, e_Qor_Status_UnknownFailure);
  }
  // The registrar has just granted this binding, so it is withdrawn with a de-REGISTER instead of
  // only being dropped locally.
  Qor_RegProviderSendDeregister(hRegProvider, p);
}

// Carries out the decision on a failure; the registration may be gone after.
void Execute(T_Qor_RegOperation* pOperation, const T_Qor_RegDecision& decision) {
  T_Qor_Registration* p = pOperation->pRegistration;
  switch (decision.eOutcome) {
    case e_Qor_RegOutcome_Fail: Qor_RegProviderFailRegistration(pOperation, decision.status); break;
    // The same operation is handed to the retry timer, so it has to outlive this report.
    // bRetryArmed is set only once the timer runs, because the next failure decision takes it as
    // input.
    case e_Qor_RegOutcome_ArmRetry:
      if (Qor_IsSuccess(Qor_RegProviderStartOperationTimer(pOperation, Qor_RegProviderOnRetryTimer,
                                                           decision.uiDelayMs)))
        p->bRetryArmed = 1;
      else
        Qor_RegProviderFailRegistration(pOperation, e_Qor_Status_UnknownFailure);
      break;
    case e_Qor_RegOutcome_Restart:
      if (Qor_IsFailure(Qor_RegProviderRestartRegistration(pOperation)))
        Qor_RegProviderFailRegistration(pOperation, e_Qor_Status_UnknownFailure);
      break;
    case e_Qor_RegOutcome_MinExpires: Qor_RegProviderRetryWithMinExpires(pOperation); break;
    case e_Qor_RegOutcome_EndLine: Qor_RegProviderEndLineRegistrations(pOperation); break;
    default: break;
  }
}

// The primary registration of an IMS line follows its reg event once.
bool FollowsRegEvent(T_Qor_RegProvider hRegProvider, const T_Qor_Registration* p) {
  const T_Qor_RegSettings* pSettings = hRegProvider->pSettings;
  // A listener id of 0 means no subscription yet. Once it is set, a 2xx after a retry goes
  // straight on to Settle.
  return p->bIetf == 0 && pSettings->bRegEventEnabled != 0 && pSettings->pPrimary == p &&
         p->pEventState != nullptr && p->pEventState->usRegEventListenerId == 0;
}

void OnFirst2xx(T_Qor_RegOperation* pOperation, T_Qor_HString* ahUris, T_Qor_UInt32 uiCount) {
  T_Qor_RegProvider hRegProvider = pOperation->hRegProvider;
  T_Qor_Registration* p = pOperation->pRegistration;
  // A 2xx whose identities cannot be taken leaves nothing usable: the
  // registration fails, and its caller hears so.
  if (Qor_IsFailure(Qor_RegProviderProcess2xx(hRegProvider, p, ahUris, uiCount))) {
    Qor_RegProviderFailRegistration(pOperation, e_Qor_Status_UnknownFailure);
    return;
  }
  // This has to follow Qor_RegProviderProcess2xx, since the identity compared is the one the 2xx
  // leaves in hPuid.
  const bool duplicate = IsDuplicate(hRegProvider, p);
  p->eState = e_Qor_RegState_Registered;
  Qor_RegProviderTakeGrant(hRegProvider, p);
  // Both flags are read before ClearRetryFlags wipes them. First registration: both 0, so the
  // caller gets Success and the services are notified. Retried update: refreshRetrying is false
  // but wasRegistered true, so only the caller is told. Retried refresh: both are true, so neither
  // is.
  const bool refreshRetrying = p->bRefreshRetrying != 0;
  const bool wasRegistered = refreshRetrying || p->bUpdateRetrying != 0;
  ClearRetryFlags(p);
  if (duplicate) {
    OnDuplicate(hRegProvider, p);
    Qor_RegProviderRunQueue(hRegProvider);
    Qor_RegProviderEndPrimary(hRegProvider);
    return;
  }
  if (!refreshRetrying) Qor_RegProviderCallResult(p, e_Qor_Status_Success);
  if (!wasRegistered)
    Qor_RegProviderNotifyServiceRegistration(hRegProvider, p->hPuid, p->uiLineIndex);
  if (FollowsRegEvent(hRegProvider, p)) {
    // With the subscription under way Settle is skipped, so the waiting requests and the queue are
    // not run from here.
    if (Qor_IsSuccess(Qor_RegProviderSubscribeRegEvent(hRegProvider, p))) return;
    // Without the subscription the line goes on as without the reg event,
    // rather than leave the waiting requests unanswered.
    Qor_TraceText(e_Qor_Level_Info, e_Qor_Module_RegProvider, __LINE__, kRegFunction,
                  "reg event subscription failed: going on without it");
    hRegProvider->pSettings->bAwaitingRegInfo = 0;
  }
  Settle(hRegProvider, p);
}

void OnUpdate2xx(T_Qor_RegProvider hRegProvider, T_Qor_Registration* p) {
  T_Qor_RegContact* pContact = nullptr;
  Qor_RegProviderGetFirstContact(p, &pContact);
  if (pContact != nullptr && p->bFeatureTagsChanged != 0) {
    Qor_StringDestroy(&pContact->hFeatureTags);
    // The string changes owner here, which is why the source is set to null next: otherwise two
    // fields would hold one handle. The flag decides and not the pointer, because an update may
    // also ask for no tags.
    pContact->hFeatureTags = p->hNewFeatureTags;
    p->hNewFeatureTags = nullptr;
  }
  p->bFeatureTagsChanged = 0;
  Qor_RegProviderTakeGrant(hRegProvider, p);
  p->uiNewExpires = 0;
  // The caller is told while bUpdating is still 1, so a further update requested from within the
  // callback is parked as a waiter instead of sending a second re-REGISTER. Settle then picks it
  // up.
  Qor_RegProviderCallResult(p, e_Qor_Status_Success);
  p->bUpdating = 0;
  // The retry count and bRetryArmed feed the failure decision, so clearing them lets the next
  // failure start afresh.
  p->uiRetryCount = 0;
  p->bRefreshRetrying = 0;
  p->bRetryArmed = 0;
  p->bUpdateRetrying = 0;
  Settle(hRegProvider, p);
}

// A failed refresh or update: the requested values are taken over and the
// identity, registered before, is retried.
void OnRefreshFailure(T_Qor_Registration* p, T_Qor_UInt16 usCode) {
  T_Qor_RegContact* pContact = nullptr;
  Qor_RegProviderGetFirstContact(p, &pContact);
  if (p->bUpdating != 0) {
    // The update's caller is not told yet: with bRefreshRetrying at 0, OnFirst2xx reports Success
    // to it if a retry gets through.
    p->bUpdateRetrying = 1;
    p->bRefreshRetrying = 0;
    if (pContact != nullptr && p->bFeatureTagsChanged != 0) {
      Qor_StringDestroy(&pContact->hFeatureTags);
      pContact->hFeatureTags = p->hNewFeatureTags;
      p->hNewFeatureTags = nullptr;
    }
    // A 423 means the registrar found the requested expiry too short, so it is not adopted. With
    // 3600 in force and 600 requested, a 503 leaves 600 in pInfo for the retry, while a 423 leaves
    // 3600.
    if (usCode != 423 && p->uiNewExpires != 0) {
      p->pInfo->uiExpires = p->uiNewExpires;
      if (pContact != nullptr) pContact->uiExpires = p->uiNewExpires;
    }
    p->bFeatureTagsChanged = 0;
    p->uiNewExpires = 0;
    p->bUpdating = 0;
  } else {
    p->bRefreshRetrying = 1;
    p->bUpdateRetrying = 0;
    p->uiNewExpires = 0;
    Qor_StringDestroy(&p->hNewFeatureTags);
  }
  Qor_RegProviderReportWaiters(p, e_Qor_Status_UnknownFailure);
}

}  // namespace

void Qor_RegProviderHandleFailure(T_Qor_RegOperation* pOperation, T_Qor_UInt16 usCode) {
  T_Qor_Registration* p = pOperation->pRegistration;
  T_Qor_HString hRetryAfter = nullptr;
  Qor_SipRegClientGetRetryAfter(p->hRegClient, &hRetryAfter);
  const std::string retryAfter = QorRegText(hRetryAfter);
  // A missing header is passed as null, which keeps it distinct from an empty one. The inputs are
  // read from p before Execute runs, and afterwards only the local hRetryAfter is touched, because
  // p may be gone.
  Execute(pOperation, Qor_RegProviderDecideFailure(
                          usCode, hRetryAfter == nullptr ? nullptr : retryAfter.c_str(),
                          p->uiRetryCount, p->bRetryArmed != 0));
  Qor_StringDestroy(&hRetryAfter);
}

// Handed to the client with both the first REGISTER and each update, so plain refreshes and
// updates report to the same refresh handler.
const T_Qor_SipRegClientListener kQorRegClientListener = {Qor_RegProviderOnRegClientState,
                                                          Qor_RegProviderOnRefreshResult, nullptr};

void Qor_RegProviderOnRegisterResult(T_Qor_UserData pUserData, T_Qor_Status status,
                                     T_Qor_UInt16 usCode, T_Qor_HString* ahUris,
                                     T_Qor_UInt32 uiCount) {
  QorRegCallbackLock locked;
  auto* pOperation = static_cast<T_Qor_RegOperation*>(pUserData);
  if (LiveRegistration(pOperation, e_Qor_RegState_Registering) == nullptr) return;
  const T_Qor_UInt16 code = Qor_StatusCode(status);
  // A setting the account lacks is the outcome itself, not the registrar's code.
  const bool bMissingSetting =
      code >= e_Qor_Status_MissingIdentityList && code <= e_Qor_Status_MissingPassword;
  // A DNS failure here ends the registration with its own code and no retry decision, unlike in a
  // refresh.
  if (code == e_Qor_Status_Success)
    OnFirst2xx(pOperation, ahUris, uiCount);
  else if (code == e_Qor_Status_DnsFailure || bMissingSetting)
    Qor_RegProviderFailRegistration(pOperation, code);
  else
    Qor_RegProviderHandleFailure(pOperation, usCode);
}

void Qor_RegProviderOnRefreshResult(T_Qor_UserData pUserData, T_Qor_Status status,
                                    T_Qor_UInt16 usCode, T_Qor_HString* ahUris,
                                    T_Qor_UInt32 uiCount) {
  QorRegCallbackLock locked;
  auto* pOperation = static_cast<T_Qor_RegOperation*>(pUserData);
  T_Qor_Registration* p = LiveRegistration(pOperation, e_Qor_RegState_Registered);
  if (p == nullptr) return;
  T_Qor_RegProvider hRegProvider = pOperation->hRegProvider;
  if (Qor_StatusCode(status) == e_Qor_Status_Success) {
    if (Qor_IsFailure(Qor_RegProviderProcess2xx(hRegProvider, p, ahUris, uiCount))) {
      // Run first so that the waiters are answered while the registration still exists; the next
      // call ends it.
      OnRefreshFailure(p, 0);
      Qor_RegProviderFailRegistration(pOperation, e_Qor_Status_UnknownFailure);
      return;
    }
    if (p->bUpdating != 0)
      OnUpdate2xx(hRegProvider, p);
    else
      Qor_RegProviderTakeGrant(hRegProvider, p);
    return;
  }
  // The requested values and retry flags have to be in place before the decision is carried out,
  // since a restart may begin there and a final failure may remove p.
  OnRefreshFailure(p, usCode);
  // An unresolvable registrar during a refresh counts as no response.
  Qor_RegProviderHandleFailure(pOperation,
                               Qor_StatusCode(status) == e_Qor_Status_DnsFailure ? 0 : usCode);
}

void Qor_RegProviderOnRegClientState(T_Qor_UserData pUserData, T_Qor_Int32 iState) {
  if (iState != e_Qor_SipRegClient_Terminated) return;
  QorRegCallbackLock locked;
  auto* pOperation = static_cast<T_Qor_RegOperation*>(pUserData);
  T_Qor_Registration* p = LiveRegistration(pOperation);
  if (p == nullptr) return;
  // Copied out because pOperation may go with the registration, while the provider is still needed
  // afterwards.
  T_Qor_RegProvider hRegProvider = pOperation->hRegProvider;
  Qor_RegProviderReportDeregistration(hRegProvider, p, e_Qor_Status_Success);
  Qor_RegProviderEndRegistration(hRegProvider, &p);
  Qor_RegProviderRunQueue(hRegProvider);
  Qor_RegProviderEndPrimary(hRegProvider);
}

void Qor_RegProviderOnDeregisterResult(T_Qor_UserData pUserData, T_Qor_Status status,
                                       T_Qor_UInt16 /*usCode*/, T_Qor_HString* /*ahUris*/,
                                       T_Qor_UInt32 /*uiCount*/) {
  QorRegCallbackLock locked;
  auto* pOperation = static_cast<T_Qor_RegOperation*>(pUserData);
  T_Qor_Registration* p = LiveRegistration(pOperation);
  if (p == nullptr) return;
  T_Qor_RegProvider hRegProvider = pOperation->hRegProvider;
  // fnCallback is stored without its type and register operations keep a different callback there,
  // so the kind has to be checked before the cast.
  if (pOperation->eKind == e_Qor_RegOperation_Deregister && pOperation->fnCallback != nullptr) {
    T_Qor_HString hNamed = p->pEventState != nullptr && p->pEventState->hDeregisteredPuid != nullptr
                               ? p->pEventState->hDeregisteredPuid
                               : p->hPuid;
    // Called before anything is freed, as hNamed belongs to the registration and pUserData is read
    // from the operation. The registration ends whatever the status says, a Timeout included.
    reinterpret_cast<T_Qor_RegDeregResultCallback>(pOperation->fnCallback)(pOperation->pUserData,
                                                                           hNamed, status);
  }
  Qor_RegProviderFreeOperation(&pOperation);
  Qor_RegProviderReportWaiters(p, e_Qor_Status_UnknownFailure);
  Qor_RegProviderEndRegistration(hRegProvider, &p);
  Qor_RegProviderEndPrimary(hRegProvider);
}
