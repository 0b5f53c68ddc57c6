// Registration retry and restart: the data of a 2xx, starting a
// registration afresh, the REGISTER after a 423, the requests that waited
// for a registration, and the timers of delayed steps.
#include "qor_line.h"
#include "qor_memory.h"
#include "qor_reg_event.h"

namespace {

constexpr T_Qor_UInt16 kRegFunction = 110;

// Drops what the last 2xx supplied but keeps hBarredPuid and hImplicitPuids, because a restart
// still needs both after this call.
void ForgetAssociated(T_Qor_Registration* p) {
  p->pInfo->ePuidState = e_Qor_RegPuidState_Init;
  if (p->pInfo->pIms == nullptr) return;
  Qor_StringDestroy(&p->pInfo->pIms->hDefaultPuid);
  QorRegClearTextList(p->pInfo->pIms->hAssociatedUris);
}

// A new register client, prepared as the first one, and its REGISTER.
T_Qor_Status Resend(T_Qor_RegOperation* pOperation) {
  T_Qor_Registration* p = pOperation->pRegistration;
  p->eState = e_Qor_RegState_Terminated;  // the old client's last reports are dropped
  if (p->hRegClient != nullptr) Qor_SipRegClientDestroy(&p->hRegClient);
  ForgetAssociated(p);
  // The barred identity is the one first asked for, and a fresh registration asks for it again. If
  // A was requested and the network registered B, hPuid is now B and hBarredPuid is A, so the new
  // client is prepared with A.
  const bool barred = p->bIetf == 0 && p->pInfo->pIms->hBarredPuid != nullptr;
  T_Qor_Status status = Qor_RegProviderPrepareClient(
      pOperation->hRegProvider, p, barred ? p->pInfo->pIms->hBarredPuid : p->hPuid);
  // The state leaves Terminated even if the preparation failed, and becomes Registering only once
  // the REGISTER has been sent. Callers therefore see Initialized after a failed resend.
  p->eState = e_Qor_RegState_Initialized;
  const bool emergency = Qor_RegProviderIsEmergency(pOperation->hRegProvider, p);
  if (Qor_IsSuccess(status))
    status = Qor_SipRegClientSendRegister(
        p->hRegClient,
        emergency ? Qor_RegProviderOnEmergencyRegisterResult : Qor_RegProviderOnRegisterResult,
        pOperation, emergency ? &kQorRegEmergencyListener : &kQorRegClientListener);
  if (Qor_IsSuccess(status)) p->eState = e_Qor_RegState_Registering;
  return status;
}

// The line lists the registered identity in place of the barred one; the
// line's default identity is kept apart from its list.
T_Qor_Status ReplaceOnLine(T_Qor_RegProvider hRegProvider, T_Qor_Registration* p,
                           T_Qor_HString hNew) {
  const auto line = static_cast<T_Qor_UInt8>(p->uiLineIndex);
  T_Qor_Status status =
      Qor_ServiceManagerReplaceLinePuid(hRegProvider->hServiceManager, line, p->hPuid, hNew);
  if (Qor_StatusCode(status) == e_Qor_Status_NotFound)
    status = Qor_ServiceManagerReplaceLineDefaultPuid(hRegProvider->hServiceManager, line, p->hPuid,
                                                      hNew);
  return status;
}

}  // namespace

// The handle is kept in a member so that the destructor unlocks the very mutex locked here, even
// if the current one has changed since. Without a current mutex, neither end does anything.
QorRegCallbackLock::QorRegCallbackLock() {
  m_hMutex = Qor_ServiceManagerCurrentMutex();
  if (m_hMutex != nullptr) Qor_MutexLock(m_hMutex);
}

QorRegCallbackLock::~QorRegCallbackLock() {
  if (m_hMutex != nullptr) Qor_MutexUnlock(m_hMutex);
}

void Qor_RegProviderCallResult(T_Qor_Registration* p, T_Qor_Status status) {
  const T_Qor_RegResultTarget* pTarget = p->pResultTarget;
  // The callback is stored without its type and eKind says what it is, so the kind must be tested
  // before the cast below.
  if (pTarget->eKind != e_Qor_RegOperation_Register || pTarget->fnCallback == nullptr) return;
  T_Qor_RegContact* pContact = nullptr;
  // The result is reported even without a contact; the feature tags are then null.
  Qor_RegProviderGetFirstContact(p, &pContact);
  reinterpret_cast<T_Qor_RegResultCallback>(pTarget->fnCallback)(
      pTarget->pUserData, p->hPuid, pContact == nullptr ? nullptr : pContact->hFeatureTags, status);
}

T_Qor_Status Qor_RegProviderStartOperationTimer(T_Qor_RegOperation* pOperation,
                                                T_Qor_TimerCallback fnCallback,
                                                T_Qor_UInt32 uiDelayMs) {
  // Any earlier timer goes first, so an operation has at most one. The operation itself is the
  // timer's user data, which is why the timer callbacks check that it is still live before reading
  // it.
  Qor_TimerDestroy(&pOperation->hTimer);
  T_Qor_Status status = Qor_TimerCreate(&pOperation->hTimer);
  if (Qor_IsSuccess(status))
    status = Qor_TimerStart(pOperation->hTimer, fnCallback, pOperation, uiDelayMs);
  return Qor_IsFailure(status) ? QOR_REG_FAIL(status) : status;
}

void Qor_RegProviderOnOperationTimer(T_Qor_UserData pUserData, T_Qor_Status /*status*/) {
  QorRegCallbackLock locked;
  auto* pOperation = static_cast<T_Qor_RegOperation*>(pUserData);
  // The operation may have been freed between the timer firing and the lock being taken, so
  // nothing in it may be read before this check.
  if (!Qor_RegProviderIsLiveOperation(pOperation)) return;
  // The reg event's delayed steps: their contexts stay with the registration.
  if (pOperation->eKind == e_Qor_RegOperation_Resubscribe ||
      pOperation->eKind == e_Qor_RegOperation_Plain) {
    Qor_RegProviderOnRegEventTimer(pOperation);
    return;
  }
  // The caller is told here, as no result came through the client: a delayed deregistration counts
  // as a success, a delayed registration as a network error. The operation is freed afterwards,
  // since the callbacks still use its identity.
  if (pOperation->eKind == e_Qor_RegOperation_Deregister && pOperation->fnCallback != nullptr)
    reinterpret_cast<T_Qor_RegDeregResultCallback>(pOperation->fnCallback)(
        pOperation->pUserData, pOperation->hPuid, e_Qor_Status_Success);
  if (pOperation->eKind == e_Qor_RegOperation_Register && pOperation->fnCallback != nullptr)
    reinterpret_cast<T_Qor_RegResultCallback>(pOperation->fnCallback)(
        pOperation->pUserData, pOperation->hPuid, nullptr, e_Qor_Status_NetworkError);
  Qor_RegProviderFreeOperation(&pOperation);
}

void Qor_RegProviderOnRetryTimer(T_Qor_UserData pUserData, T_Qor_Status /*status*/) {
  QorRegCallbackLock locked;
  auto* pOperation = static_cast<T_Qor_RegOperation*>(pUserData);
  if (!Qor_RegProviderIsLiveOperation(pOperation)) return;
  T_Qor_Registration* p = pOperation->pRegistration;
  // The operation being live does not prove that its registration is, so the provider's list is
  // searched first and eState is read only if the registration is found there.
  if (!Qor_RegProviderIsListed(pOperation->hRegProvider, p) ||
      p->eState == e_Qor_RegState_Terminated)
    return;
  if (Qor_IsFailure(Qor_RegProviderRestartRegistration(pOperation)))
    Qor_RegProviderFailRegistration(pOperation, e_Qor_Status_UnknownFailure);
}

T_Qor_Status Qor_RegProviderRestartRegistration(T_Qor_RegOperation* pOperation) {
  T_Qor_Registration* p = pOperation->pRegistration;
  // Resend replaces the client whatever the state, so a registration that is being removed or has
  // not started yet must be refused here.
  if (p->eState != e_Qor_RegState_Registering && p->eState != e_Qor_RegState_Registered)
    return QOR_REG_FAIL(e_Qor_Status_IllegalState);
  // The attempt is counted before it is made, so failed ones count as well.
  // Qor_RegProviderProcess2xx sets the counter back to 0 once it has accepted the authentication
  // type.
  ++p->uiRetryCount;
  p->bRetryArmed = 0;
  const T_Qor_Status status = Resend(pOperation);
  if (Qor_IsFailure(status)) return QOR_REG_FAIL(status);
  p->bRestarted = 1;
  // The new client knows nothing of the implicit identities learned earlier, so they are handed to
  // it again from a temporary copy. If copying fails the restart still succeeds, as the REGISTER
  // is already on its way.
  T_Qor_UInt32 count = 0;
  if (p->bIetf == 0) Qor_VectorGetSize(p->pInfo->pIms->hImplicitPuids, &count);
  T_Qor_HString* ahImplicit = nullptr;
  if (count > 0 &&
      Qor_IsSuccess(QorRegCopyTextList(p->pInfo->pIms->hImplicitPuids, &ahImplicit, &count))) {
    Qor_SipRegClientSetAssociatedUris(p->hRegClient, ahImplicit, count);
    QorRegFreeTextArray(&ahImplicit, count);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_RegProviderRetryWithMinExpires(T_Qor_RegOperation* pOperation) {
  T_Qor_Registration* p = pOperation->pRegistration;
  T_Qor_Int32 expires = 0;
  // The value must be read now, because Resend destroys the client that holds it.
  Qor_SipRegClientGetExpires(p->hRegClient, &expires);
  ++p->uiRetryCount;
  // Asking again with the same expiry would only meet the same refusal. If 600 was asked for and
  // the client now holds 1800, then 1800 is stored and sent; should 1800 come back once more, the
  // registration fails.
  if (expires <= 0 || static_cast<T_Qor_UInt32>(expires) == p->pInfo->uiExpires)
    return Qor_RegProviderFailRegistration(pOperation, e_Qor_Status_UnknownFailure);
  p->pInfo->uiExpires = static_cast<T_Qor_UInt32>(expires);
  T_Qor_RegContact* pContact = nullptr;
  if (Qor_IsSuccess(Qor_RegProviderGetFirstContact(p, &pContact)))
    pContact->uiExpires = static_cast<T_Qor_UInt32>(expires);
  const T_Qor_Status status = Resend(pOperation);
  return Qor_IsFailure(status) ? Qor_RegProviderFailRegistration(pOperation, status) : status;
}

T_Qor_Status Qor_RegProviderSetAssociatedUris(T_Qor_HString* ahUris, T_Qor_UInt32 uiCount,
                                              T_Qor_RegImsInfo* pIms) {
  // The old list is emptied first, so a failure partway leaves just the entries added before it.
  // Qor_RegProviderProcess2xx gives up on such a failure.
  QorRegClearTextList(pIms->hAssociatedUris);
  for (T_Qor_UInt32 i = 0; i < uiCount; ++i) {
    T_Qor_HString hCopy = nullptr;
    T_Qor_Status status = QorRegUriValid(ahUris[i]);
    if (Qor_IsSuccess(status)) status = Qor_StringCreateCopy(ahUris[i], &hCopy);
    if (Qor_IsSuccess(status)) status = Qor_VectorAddItem(pIms->hAssociatedUris, hCopy);
    if (Qor_IsFailure(status)) {
      // The vector takes over the copy only when the add succeeds, so until then it has to be
      // destroyed here.
      Qor_StringDestroy(&hCopy);
      return status;
    }
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_RegProviderProcess2xx(T_Qor_RegProvider hRegProvider,
                                       T_Qor_Registration* pRegistration, T_Qor_HString* ahUris,
                                       T_Qor_UInt32 uiCount) {
  T_Qor_Registration* p = pRegistration;
  // Starting from -1 makes a client that reports no mechanism fail the test below instead of
  // passing as type 0.
  T_Qor_Int32 mechanism = -1;
  Qor_SipRegClientGetAuthType(p->hRegClient, &mechanism);
  if (mechanism != 0 && mechanism != 3 && mechanism != 4)
    return QOR_REG_FAIL(e_Qor_Status_UnknownFailure);
  p->eAuthType = mechanism == 3   ? e_Qor_RegAuthType_Early
                 : mechanism == 4 ? e_Qor_RegAuthType_ImsAka
                                  : e_Qor_RegAuthType_Digest;
  p->uiRetryCount = 0;
  if (p->bIetf == 0) {
    // The whole list is checked before any stored identity changes, so an empty entry leaves the
    // previous IMS data as it was.
    for (T_Qor_UInt32 i = 0; i < uiCount; ++i) {
      T_Qor_Bool bEmpty = 1;
      if (ahUris[i] != nullptr) Qor_StringIsNull(ahUris[i], &bEmpty);
      if (bEmpty != 0) return QOR_REG_FAIL(e_Qor_Status_UnknownFailure);
    }
    T_Qor_RegImsInfo* pIms = p->pInfo->pIms;
    // A 2xx without associated identities is accepted only with bRel5Server set and digest
    // authentication. The registered identity then serves as its own default, and no identity
    // remains barred.
    if (uiCount == 0) {
      if (hRegProvider->pSettings->bRel5Server == 0 || p->eAuthType != e_Qor_RegAuthType_Digest)
        return QOR_REG_FAIL(e_Qor_Status_UnknownFailure);
      Qor_StringDestroy(&pIms->hDefaultPuid);
      Qor_StringDestroy(&pIms->hBarredPuid);
      const T_Qor_Status status = Qor_StringCreateCopy(p->hPuid, &pIms->hDefaultPuid);
      if (Qor_IsFailure(status)) return QOR_REG_FAIL(status);
    } else {
      T_Qor_Status status = Qor_RegProviderSetAssociatedUris(ahUris, uiCount, pIms);
      Qor_StringDestroy(&pIms->hDefaultPuid);
      // The first associated identity becomes the default, whether or not it is the one
      // registered. With B and A returned for A, the default is B while hPuid stays A.
      if (Qor_IsSuccess(status)) status = Qor_StringCreateCopy(ahUris[0], &pIms->hDefaultPuid);
      T_Qor_Bool bListed = 0;
      for (T_Qor_UInt32 i = 0; Qor_IsSuccess(status) && i < uiCount && bListed == 0; ++i)
        QorRegUriEqual(p->hPuid, ahUris[i], &bListed);
      if (Qor_IsSuccess(status) && bListed == 0) {
        // The network registered another identity than the one asked for:
        // the one asked for is barred, the first associated one stands in.
        T_Qor_HString hNew = nullptr;
        status = Qor_StringCreateCopy(ahUris[0], &hNew);
        if (Qor_IsSuccess(status))
          status = Qor_RegProviderIsEmergency(hRegProvider, p)
                       ? Qor_ServiceManagerReplaceEmergencyPuid(
                             hRegProvider->hServiceManager,
                             static_cast<T_Qor_UInt8>(p->uiLineIndex), p->hPuid, hNew)
                       : ReplaceOnLine(hRegProvider, p, hNew);
        // The line is updated before the registration, since the replacement needs the old hPuid
        // to find its entry. On failure the registration keeps its identity and just the new copy
        // is dropped.
        if (Qor_IsFailure(status)) {
          Qor_StringDestroy(&hNew);
        } else {
          // The handles are moved, not copied: the old barred one is freed, hPuid takes its place
          // and hNew becomes hPuid. When A was asked for and B and C came back, this ends with A
          // barred and B registered.
          Qor_StringDestroy(&pIms->hBarredPuid);
          pIms->hBarredPuid = p->hPuid;
          p->hPuid = hNew;
        }
      }
      if (Qor_IsFailure(status)) return QOR_REG_FAIL(status);
    }
  }
  // The client was created with the identity asked for, so it is told the one that now applies,
  // which may have been exchanged above.
  Qor_SipRegClientSetPublicId(p->hRegClient, p->hPuid);
  return e_Qor_Status_Success;
}

// The expiry is recorded under p->hPuid, so any exchange of the identity in
// Qor_RegProviderProcess2xx has to come first, or the data would go to the barred one.
void Qor_RegProviderTakeGrant(T_Qor_RegProvider hRegProvider, T_Qor_Registration* p) {
  T_Qor_Int32 granted = 0;
  Qor_SipRegClientGetExpires(p->hRegClient, &granted);
  T_Qor_RegContact* pContact = nullptr;
  Qor_RegProviderGetFirstContact(p, &pContact);
  if (pContact != nullptr) {
    T_Qor_HString hUri = nullptr;
    // The old URI is destroyed only once the new one has been obtained, so a failed read keeps the
    // last known value. The service route below follows the same rule.
    if (Qor_IsSuccess(Qor_SipRegClientGetContactUri(p->hRegClient, &hUri))) {
      Qor_StringDestroy(&pContact->hContactUri);
      pContact->hContactUri = hUri;
    }
    if (granted > 0) pContact->uiExpires = static_cast<T_Qor_UInt32>(granted);
  }
  // A grant of 0 or less means that the client has no usable value, and the expiry already stored
  // is kept. A positive one applies to the implicit identities as well, as they were registered by
  // the same request.
  if (granted > 0) {
    p->pInfo->uiExpires = static_cast<T_Qor_UInt32>(granted);
    Qor_ServiceManagerSetPuidRegData(hRegProvider->hServiceManager, p->hPuid, granted);
    if (p->pInfo->pIms != nullptr) {
      T_Qor_UInt32 count = 0;
      Qor_VectorGetSize(p->pInfo->pIms->hImplicitPuids, &count);
      for (T_Qor_UInt32 i = 0; i < count; ++i) {
        T_Qor_VectorItem item = nullptr;
        Qor_VectorGetItemAt(p->pInfo->pIms->hImplicitPuids, i, &item);
        Qor_ServiceManagerSetPuidRegData(hRegProvider->hServiceManager,
                                         static_cast<T_Qor_HString>(item), granted);
      }
    }
  }
  T_Qor_HString hRoute = nullptr;
  if (Qor_IsSuccess(Qor_SipRegClientGetServiceRoute(p->hRegClient, &hRoute))) {
    Qor_StringDestroy(&p->pInfo->hServiceRoute);
    p->pInfo->hServiceRoute = hRoute;
  }
  p->pInfo->ePuidState = e_Qor_RegPuidState_Active;
}

T_Qor_Status Qor_RegProviderRunWaitingRequests(T_Qor_RegProvider hRegProvider,
                                               T_Qor_Registration* p) {
  if (p->eState != e_Qor_RegState_Registered) return e_Qor_Status_Success;
  // A waiting deregistration takes precedence over a waiting update. Every path returns success,
  // because failures reach the requesters through their callbacks instead.
  if (p->pPendingDereg == nullptr) {
    T_Qor_RegRequest* pWaiter = p->pWaiter;
    if (pWaiter == nullptr) return e_Qor_Status_Success;
    // The request is detached before it runs, so the slot is free for a new one while the update
    // and its callback execute, and the free below touches only this request.
    p->pWaiter = nullptr;
    p->uiWaiterCount = 0;
    const T_Qor_Status status = Qor_RegProviderUpdateRegistration(
        hRegProvider, p, pWaiter->hPuid, pWaiter->uiExpires, pWaiter->hFeatureTags,
        pWaiter->fnCallback, pWaiter->pUserData);
    // On success the callback has been passed on with the update, so calling it here too would
    // report twice. Only an update that could not be started is answered at once.
    if (Qor_IsFailure(status) && pWaiter->fnCallback != nullptr)
      pWaiter->fnCallback(pWaiter->pUserData, pWaiter->hPuid, pWaiter->hFeatureTags, status);
    Qor_RegProviderFreeRequest(&pWaiter);
    return e_Qor_Status_Success;
  }
  T_Qor_RegDeregRequest* pDereg = p->pPendingDereg;
  p->pPendingDereg = nullptr;
  // The identity is going: a caller waiting to update it hears so now.
  Qor_RegProviderReportWaiters(p, e_Qor_Status_UnknownFailure);
  // Subscribers learn of the loss before the deregistration is sent, and so also in the case where
  // sending fails.
  Qor_RegProviderNotifyLoss(hRegProvider, p, e_Qor_Status_RegistrationFailure);
  T_Qor_RegOperation* pOperation = nullptr;
  T_Qor_Status status = Qor_RegProviderCreateOperation(
      e_Qor_RegOperation_Deregister, nullptr, pDereg->pUserData,
      reinterpret_cast<void*>(pDereg->fnCallback), hRegProvider, p, &pOperation);
  if (Qor_IsSuccess(status)) {
    // The state changes before the send, so a result that arrives during the call already finds
    // the registration Deregistering.
    p->eState = e_Qor_RegState_Deregistering;
    status = Qor_SipRegClientSendDeregister(p->hRegClient, Qor_RegProviderOnDeregisterResult,
                                            pOperation);
  }
  if (Qor_IsFailure(status)) {
    // No result will come for this operation, so its work is finished here. The callback reads
    // p->hPuid and must run before Qor_RegProviderEndRegistration gives up the registration.
    Qor_RegProviderFreeOperation(&pOperation);
    if (pDereg->fnCallback != nullptr)
      pDereg->fnCallback(pDereg->pUserData, p->hPuid, e_Qor_Status_UnknownFailure);
    Qor_RegProviderEndRegistration(hRegProvider, &p);
  }
  // The operation received the callback and user data separately, so the request can go even while
  // the answer is still awaited.
  Qor_RegProviderFreeDeregRequest(&pDereg);
  return e_Qor_Status_Success;
}
