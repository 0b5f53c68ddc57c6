// The ServiceManager's requests: register an identity of a line (queued
// while the primary registration has no outcome yet) and deregister one.
// An accepted request (status 10) gets exactly one result later; a refused
// one none.
#include "qor_line.h"
#include "qor_memory.h"
#include "qor_reg_provider_private.h"
#include "qor_sip_uri.h"

namespace {

// Handles both requests under the provider's mutex: an entry point checks its handles, takes the
// lock and leaves the work to an internal method, whose failure it reports. A request to register
// first settles which line the identity belongs to, then starts a registration at once or joins
// the queue held in pSettings. A request to deregister needs a registration in the Registered
// state; it is then parked there while an update runs, sent to the network, or carried out
// locally. Both the sent and the local way run the queue afterwards, so that waiting requests get
// their turn.
constexpr T_Qor_UInt16 kRegFunction = 102;
// Enqueue fills slots 0 to 4; with uiQueueCount at 5 the next request is refused.
constexpr T_Qor_UInt32 kQueueSize = 5;

// The identity's line and whether it is a plain SIP line.
T_Qor_Status LineOf(T_Qor_RegProvider hRegProvider, T_Qor_HString hPuid, T_Qor_UInt8* pLine,
                    T_Qor_Int32* pIetf) {
  // The order matters: the flag is looked up by the line index which the first call writes. On
  // failure *pIetf keeps the caller's value, so the status must be checked before using it.
  T_Qor_Status status =
      Qor_ServiceManagerFindLineByPuid(hRegProvider->hServiceManager, pLine, hPuid);
  if (Qor_IsSuccess(status))
    status = Qor_ServiceManagerGetLineIsIetf(hRegProvider->hServiceManager, *pLine, pIetf);
  return status;
}

// Requests wait while no identity is registered yet: the primary
// registration's outcome decides how they go. With the reg event they wait
// for its first document, which names the identities registered already.
T_Qor_Status MustWait(T_Qor_RegProvider hRegProvider, bool* pbWait) {
  // The caller must have made sure that pSettings exists. With the reg event on, the flag alone
  // decides and the list of registered identities is not consulted.
  if (hRegProvider->pSettings->bRegEventEnabled != 0) {
    *pbWait = hRegProvider->pSettings->bAwaitingRegInfo != 0;
    return e_Qor_Status_Success;
  }
  // The list is fetched for its status only and freed straight away; NotFound is the answer that
  // means nothing is registered yet.
  T_Qor_HString* phList = nullptr;
  T_Qor_UInt32 count = 0;
  const T_Qor_Status status = Qor_RegProviderGetRegPUIDList(hRegProvider, &phList, &count);
  QorRegFreeTextArray(&phList, count);
  *pbWait = Qor_StatusCode(status) == e_Qor_Status_NotFound;
  // NotFound is an answer here, not an error, so it is turned into success with *pbWait true.
  // Another failure is passed on and makes Register give up.
  return *pbWait || Qor_IsSuccess(status) ? T_Qor_Status{e_Qor_Status_Success} : status;
}

// Stores a request with its own copies of the texts, because the caller's handles need not outlive
// the call. The line and its kind are not stored, only what is needed to make the request again.
T_Qor_Status Enqueue(T_Qor_RegProvider hRegProvider, T_Qor_HString hPuid,
                     T_Qor_HString hFeatureTags, T_Qor_RegResultCallback fnCallback,
                     T_Qor_UserData pUserData) {
  T_Qor_RegSettings* pSettings = hRegProvider->pSettings;
  // Checked before anything is allocated, so a full queue needs no cleanup.
  if (pSettings->uiQueueCount >= kQueueSize) return e_Qor_Status_UnknownFailure;
  T_Qor_Int32 expires = 0;
  T_Qor_RegRequest* pRequest = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof *pRequest, &pRequest);
  if (Qor_IsSuccess(status))
    status = Qor_ServiceManagerGetPuidRegData(hRegProvider->hServiceManager, hPuid, &expires);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateCopy(hPuid, &pRequest->hPuid);
  if (Qor_IsSuccess(status)) status = QorRegCopyText(hFeatureTags, &pRequest->hFeatureTags);
  // One exit for a failure of the allocation, the lookup or either copy: the half-built request is
  // freed and the queue has not been touched yet.
  if (Qor_IsFailure(status)) {
    Qor_RegProviderFreeRequest(&pRequest);
    return status;
  }
  pRequest->uiExpires = static_cast<T_Qor_UInt32>(expires);
  pRequest->fnCallback = fnCallback;
  pRequest->pUserData = pUserData;
  // The request enters the queue only when complete, and the queue owns it from here. With two
  // waiting it goes to index 2 and the count becomes 3.
  pSettings->apQueue[pSettings->uiQueueCount++] = pRequest;
  return e_Qor_Status_Success;
}

// Runs with the mutex held. The checks of line and scheme come first, so a request refused by them
// has changed nothing; the emergency registration is released only after they pass.
T_Qor_Status Register(T_Qor_RegProvider hRegProvider, T_Qor_HString hPuid,
                      T_Qor_HString hFeatureTags, T_Qor_RegResultCallback fnCallback,
                      T_Qor_UserData pUserData) {
  T_Qor_UInt8 line = 255;
  T_Qor_Int32 ietf = 0;
  T_Qor_Status status = LineOf(hRegProvider, hPuid, &line, &ietf);
  if (Qor_IsSuccess(status)) status = Qor_RegProviderCheckSipScheme(hPuid);
  if (Qor_IsFailure(status)) return status;
  // A registration of the line replaces an emergency registration.
  if (ietf == 0 && hRegProvider->pSettings != nullptr &&
      hRegProvider->pSettings->pEmergency != nullptr)
    Qor_RegProviderReleaseEmergency(hRegProvider);
  // Only identities of an IMS line go through the early IMS check and the queue; a plain SIP line
  // needs the settings and nothing more.
  if (ietf == 0) {
    T_Qor_Int32 eAuthType = e_Qor_RegAuthType_Unset;
    status = Qor_RegProviderGetAuthType(&eAuthType);
    if (Qor_IsFailure(status)) return status;
    // Early IMS registers identities the network associated already; one
    // it does not know is not for early IMS.
    if (eAuthType == e_Qor_RegAuthType_Early && hRegProvider->pSettings != nullptr) {
      // Only the status of this search counts; pFound itself is not used. NotFound becomes
      // UnknownFailure for the caller.
      T_Qor_Registration* pFound = nullptr;
      status = Qor_RegProviderFindRegistration(hRegProvider, hPuid, 1, &pFound);
      if (Qor_StatusCode(status) == e_Qor_Status_NotFound) return e_Qor_Status_UnknownFailure;
      if (Qor_IsFailure(status)) return status;
    }
    // Without settings there is no queue and no earlier outcome to wait for, so this request
    // creates them and goes on to start directly.
    if (hRegProvider->pSettings == nullptr) {
      status = Qor_RegProviderCreateSettings(hRegProvider);
    } else {
      // Success from Enqueue means accepted for later: nothing has been started, and the callback
      // is kept with the request.
      bool wait = false;
      status = MustWait(hRegProvider, &wait);
      if (Qor_IsSuccess(status) && wait)
        return Enqueue(hRegProvider, hPuid, hFeatureTags, fnCallback, pUserData);
    }
  } else if (hRegProvider->pSettings == nullptr) {
    status = Qor_RegProviderCreateSettings(hRegProvider);
  }
  if (Qor_IsFailure(status)) return status;
  return Qor_RegProviderStartRegistration(hRegProvider, hPuid, hFeatureTags, ietf != 0 ? 1u : 0u,
                                          line, fnCallback, pUserData);
}

// A local end: the registration goes at once, its caller hears 10 a second later.
T_Qor_Status EndLocally(T_Qor_RegProvider hRegProvider, T_Qor_Registration* p,
                        T_Qor_RegOperation* pOperation, T_Qor_HString hPuid) {
  // The operation needs its own copy of the identity because the timer fires long after this call
  // has returned. Once the timer runs, the operation must not be freed here; before that, the
  // failure path below owns it.
  T_Qor_Status status = Qor_StringCreateCopy(hPuid, &pOperation->hPuid);
  if (Qor_IsSuccess(status))
    status = Qor_RegProviderStartOperationTimer(pOperation, Qor_RegProviderOnOperationTimer, 1000);
  if (Qor_IsFailure(status)) {
    Qor_RegProviderFreeOperation(&pOperation);
    return status;
  }
  // The timer is already running, so the caller's result is assured before the registration goes.
  // p may not be used after this call.
  Qor_RegProviderEndRegistration(hRegProvider, &p);
  Qor_RegProviderRunQueue(hRegProvider);
  Qor_RegProviderEndPrimary(hRegProvider);
  return e_Qor_Status_Success;
}

// Runs with the mutex held. Refusals come before changes: identity, line, registration and state
// are checked in turn, and an accepted request then takes exactly one of the ways below.
T_Qor_Status Deregister(T_Qor_RegProvider hRegProvider, T_Qor_HString hPuid,
                        T_Qor_RegDeregResultCallback fnCallback, T_Qor_UserData pUserData,
                        T_Qor_UInt8 bSendDeregister) {
  T_Qor_UInt8 line = 255;
  T_Qor_Int32 ietf = 0;
  T_Qor_Registration* p = nullptr;
  T_Qor_Status status = QorRegUriValid(hPuid);
  if (Qor_IsSuccess(status)) status = LineOf(hRegProvider, hPuid, &line, &ietf);
  if (Qor_IsSuccess(status)) status = Qor_RegProviderFindRegistration(hRegProvider, hPuid, 1, &p);
  if (Qor_IsFailure(status)) return status;
  // Only Registered goes on. A second request while the first is under way finds Deregistering and
  // gets IllegalState.
  switch (p->eState) {
    case e_Qor_RegState_Terminated: return e_Qor_Status_RegistrationFailure;
    case e_Qor_RegState_Registered: break;
    default: return e_Qor_Status_IllegalState;
  }
  // The search can return a registration made under another identity, which the one asked for is
  // merely associated with. Such an identity has to pass the extra checks below.
  T_Qor_Bool bOwn = 0;
  QorRegUriEqual(p->hPuid, hPuid, &bOwn);
  if (bOwn == 0) {
    // The barred identity is not registered; an implicit one goes with the
    // registration it was registered with, while the reg event has it active.
    T_Qor_Bool bBarred = 0;
    if (p->bIetf == 0 && p->pInfo->pIms->hBarredPuid != nullptr)
      QorRegUriEqual(p->pInfo->pIms->hBarredPuid, hPuid, &bBarred);
    if (bBarred != 0) return e_Qor_Status_NotFound;
    if (p->bIetf != 0) return e_Qor_Status_UnknownFailure;
    T_Qor_Int32 state = e_Qor_RegPuidState_None;
    status = Qor_RegProviderGetPUIDState(hRegProvider, hPuid, &state);
    if (Qor_IsFailure(status)) return status;
    if (state == e_Qor_RegPuidState_Terminated) return e_Qor_Status_RegistrationFailure;
    if (state != e_Qor_RegPuidState_Active) return e_Qor_Status_IllegalState;
  }
  // A registration holds one parked deregistration at most; a second is refused rather than
  // replacing the first, whose callback would be lost.
  if (p->pPendingDereg != nullptr) return e_Qor_Status_UnknownFailure;
  // While the first reg event document is awaited the waiter is not served.
  const T_Qor_RegSettings* pSettings = hRegProvider->pSettings;
  if (p->bIetf == 0 && pSettings->bRegEventEnabled != 0 && pSettings->bAwaitingRegInfo != 0) {
    if (p->pWaiter != nullptr && p->pWaiter->fnCallback != nullptr)
      p->pWaiter->fnCallback(p->pWaiter->pUserData, hPuid, p->pWaiter->hFeatureTags,
                             e_Qor_Status_UnknownFailure);
    // Freed only after the callback, which is handed the waiter's own feature tags.
    Qor_RegProviderFreeRequest(&p->pWaiter);
    p->uiWaiterCount = 0;
  }
  // A deregistration cannot overtake a running update, so it is kept on the registration with its
  // own copy of the identity. The caller sees success, as for one that was sent.
  if (p->bUpdating != 0) {
    T_Qor_RegDeregRequest* pRequest = nullptr;
    status = Qor_AllocT(sizeof *pRequest, &pRequest);
    if (Qor_IsSuccess(status)) status = Qor_StringCreateCopy(hPuid, &pRequest->hPuid);
    if (Qor_IsFailure(status)) {
      Qor_RegProviderFreeDeregRequest(&pRequest);
      return status;
    }
    pRequest->fnCallback = fnCallback;
    pRequest->pUserData = pUserData;
    p->pPendingDereg = pRequest;
    return e_Qor_Status_Success;
  }
  if (bSendDeregister != 0)
    Qor_RegProviderNotifyLoss(hRegProvider, p, e_Qor_Status_RegistrationFailure);
  T_Qor_RegOperation* pOperation = nullptr;
  // The callback travels as a plain pointer in the operation, so whoever reports the result must
  // cast it back to T_Qor_RegDeregResultCallback.
  status = Qor_RegProviderCreateOperation(e_Qor_RegOperation_Deregister, nullptr, pUserData,
                                          reinterpret_cast<void*>(fnCallback), hRegProvider, p,
                                          &pOperation);
  if (Qor_IsFailure(status)) return status;
  p->eState = e_Qor_RegState_Deregistering;
  // Only the primary registration records which identity was deregistered. The former text is
  // destroyed first, as the copy overwrites its handle.
  if (p->pEventState != nullptr && hRegProvider->pSettings->pPrimary == p) {
    Qor_StringDestroy(&p->pEventState->hDeregisteredPuid);
    Qor_StringCreateCopy(hPuid, &p->pEventState->hDeregisteredPuid);
  }
  // If nothing is to be sent, or the send cannot be started, the same operation serves the local
  // end, so a failed start must leave it intact.
  if (bSendDeregister != 0 && Qor_IsSuccess(Qor_RegProviderStartDeregister(p, pOperation))) {
    Qor_RegProviderRunQueue(hRegProvider);
    return e_Qor_Status_Success;
  }
  return EndLocally(hRegProvider, p, pOperation, hPuid);
}

}  // namespace

// Parses, validates and then reads the scheme, stopping at the first failure, whose status is
// returned. A well-formed URI with a scheme other than e_Qor_SipUri_Sip gives NotSupported. The
// parsed URI is destroyed on both outcomes.
T_Qor_Status Qor_RegProviderCheckSipScheme(T_Qor_HString hPuid) {
  T_Qor_HSipUri hUri = nullptr;
  T_Qor_Int32 scheme = -1;
  T_Qor_Status status = Qor_SipUriParse(&hUri, hPuid);
  if (Qor_IsSuccess(status)) status = Qor_SipUriValidate(hUri);
  if (Qor_IsSuccess(status)) status = Qor_SipUriGetScheme(hUri, &scheme);
  Qor_SipUriDestroy(&hUri);
  if (Qor_IsSuccess(status) && scheme != e_Qor_SipUri_Sip) status = e_Qor_Status_NotSupported;
  return status;
}

// Takes the provider's mutex for the whole of Register, so the decision to queue or start cannot
// be overtaken by another request. A null provider or identity is refused before the mutex is
// touched, since it lives in the provider.
T_Qor_Status Qor_RegProviderRegisterPUID(T_Qor_RegProvider hRegProvider, T_Qor_HString hPuid,
                                         T_Qor_HString hFeatureTags,
                                         T_Qor_RegResultCallback fnCallback,
                                         T_Qor_UserData pUserData) {
  if (hRegProvider == nullptr || hPuid == nullptr) return QOR_REG_FAIL(e_Qor_Status_InvalidHandle);
  Qor_MutexGuard guard(hRegProvider->hMutex);
  if (Qor_IsFailure(guard.Status())) return QOR_REG_FAIL(guard.Status());
  const T_Qor_Status status = Register(hRegProvider, hPuid, hFeatureTags, fnCallback, pUserData);
  return Qor_IsFailure(status) ? QOR_REG_FAIL(status) : status;
}

// Unlike registering, a null identity gives NullPointer here and is tested before the provider.
// Deregister may call a waiter's callback while this lock is held.
T_Qor_Status Qor_RegProviderDeregisterPUID(T_Qor_RegProvider hRegProvider, T_Qor_HString hPuid,
                                           T_Qor_RegDeregResultCallback fnCallback,
                                           T_Qor_UserData pUserData, T_Qor_UInt8 bSendDeregister) {
  if (hPuid == nullptr) return QOR_REG_FAIL(e_Qor_Status_NullPointer);
  if (hRegProvider == nullptr) return QOR_REG_FAIL(e_Qor_Status_InvalidHandle);
  Qor_MutexGuard guard(hRegProvider->hMutex);
  if (Qor_IsFailure(guard.Status())) return QOR_REG_FAIL(guard.Status());
  const T_Qor_Status status =
      Deregister(hRegProvider, hPuid, fnCallback, pUserData, bSendDeregister);
  return Qor_IsFailure(status) ? QOR_REG_FAIL(status) : status;
}
