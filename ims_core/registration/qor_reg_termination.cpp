// The end of registrations: the final failure, the end of a line after a
// 305, the loss report to everyone waiting on a registration, the queued
// requests, and the clean-up of the primary registration.
#include "qor_line.h"
#include "qor_reg_event.h"

namespace {

// Takes registrations down in a fixed order: first the callers and waiters are told, while the
// record still exists, then Qor_RegProviderEndRegistration terminates it, and last
// Qor_RegProviderEndPrimary checks whether the primary and the settings can go too. A primary with
// bIetf 0 outlives its own end: it stays listed as Terminated until no other registration shares
// its line. The request queue lives in the settings, so it has to be run or failed before they are
// freed.
constexpr T_Qor_UInt16 kRegFunction = 116;

}  // namespace

void Qor_RegProviderReportWaiters(T_Qor_Registration* p, T_Qor_Status status) {
  // The callback comes before the free because its arguments are read out of the waiting request.
  if (p->pWaiter != nullptr && p->pWaiter->fnCallback != nullptr)
    p->pWaiter->fnCallback(p->pWaiter->pUserData, p->hPuid, p->pWaiter->hFeatureTags, status);
  Qor_RegProviderFreeRequest(&p->pWaiter);
  p->uiWaiterCount = 0;
  if (p->pPendingDereg != nullptr && p->pPendingDereg->fnCallback != nullptr)
    p->pPendingDereg->fnCallback(p->pPendingDereg->pUserData, p->pPendingDereg->hPuid, status);
  Qor_RegProviderFreeDeregRequest(&p->pPendingDereg);
}

void Qor_RegProviderNotifyLoss(T_Qor_RegProvider hRegProvider, T_Qor_Registration* p,
                               T_Qor_Status reason) {
  Qor_RegProviderNotifyDeregistration(hRegProvider, p->hPuid, reason);
  // Without an IMS record there are no implicit identities to report, and the registration's own
  // identity has already been notified above.
  if (p->pInfo->pIms == nullptr) return;
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(p->pInfo->pIms->hImplicitPuids, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(p->pInfo->pIms->hImplicitPuids, i, &item);
    Qor_RegProviderNotifyDeregistration(hRegProvider, static_cast<T_Qor_HString>(item), reason);
  }
}

T_Qor_Status Qor_RegProviderEndLineRegistrations(T_Qor_RegOperation* pOperation) {
  T_Qor_RegProvider hRegProvider = pOperation->hRegProvider;
  // Line number and primary test are taken before the loop, which may free the very registration
  // the operation points to. After this call pOperation->pRegistration must not be used.
  const T_Qor_UInt32 line = pOperation->pRegistration->uiLineIndex;
  T_Qor_RegSettings* pSettings = hRegProvider->pSettings;
  const bool primaryLine =
      pSettings->pPrimary != nullptr && pSettings->pPrimary->uiLineIndex == line;
  if (primaryLine) pSettings->bAwaitingRegInfo = 1;
  for (bool again = true; again;) {
    again = false;
    T_Qor_UInt32 count = 0;
    Qor_VectorGetSize(hRegProvider->hRegistrations, &count);
    for (T_Qor_UInt32 i = 0; i < count && !again; ++i) {
      T_Qor_VectorItem item = nullptr;
      Qor_VectorGetItemAt(hRegProvider->hRegistrations, i, &item);
      auto* p = static_cast<T_Qor_Registration*>(item);
      // Skipping Terminated records is what lets the scan finish, because an ended primary can
      // stay in the list. With a primary, B and C on the line, the first pass terminates the
      // primary, the next two free B and C, and the fourth finds nothing left.
      if (p->uiLineIndex != line || p->eState == e_Qor_RegState_Terminated) continue;
      Qor_RegProviderReportDeregistration(hRegProvider, p, e_Qor_Status_IpcanFailure);
      Qor_RegProviderEndRegistration(hRegProvider, &p);
      again = true;  // the list changed: scan it again from its start
    }
  }
  // Queued requests are failed here so that they hear of the access failure;
  // Qor_RegProviderEndPrimary would report e_Qor_Status_RegistrationFailure to any it still found.
  // It may also free the settings, so pSettings is stale after it.
  if (primaryLine) Qor_RegProviderFailQueue(hRegProvider, e_Qor_Status_IpcanFailure);
  return Qor_RegProviderEndPrimary(hRegProvider);
}

T_Qor_Status Qor_RegProviderFailRegistration(T_Qor_RegOperation* pOperation, T_Qor_Status status) {
  T_Qor_RegProvider hRegProvider = pOperation->hRegProvider;
  T_Qor_Registration* p = pOperation->pRegistration;
  p->uiRetryCount = 0;
  // A failed update that was being retried when a refresh failed too still
  // has the update's caller waiting: it is told as after any update.
  if (p->bUpdateRetrying != 0 && p->bRefreshRetrying != 0) p->bRefreshRetrying = 0;
  // With the refresh flag alone set, no caller's result is due and the failure goes out as a loss.
  // A first registration is the opposite case: its caller gets the result, and no loss is notified
  // because nothing was in service. A retried update gets both.
  if (p->bRefreshRetrying == 0) Qor_RegProviderCallResult(p, status);
  Qor_RegProviderReportWaiters(p, status);
  if (p->bRefreshRetrying != 0 || p->bUpdateRetrying != 0 || p->bRestarted != 0)
    Qor_RegProviderNotifyLoss(hRegProvider, p, status);
  Qor_RegProviderEndRegistration(hRegProvider, &p);
  // The queue runs before the primary is ended, since Qor_RegProviderEndPrimary fails whatever is
  // still queued. Here the requests get their own attempt first.
  Qor_RegProviderRunQueue(hRegProvider);
  Qor_RegProviderEndPrimary(hRegProvider);
  return status;
}

T_Qor_Status Qor_RegProviderReportDeregistration(T_Qor_RegProvider hRegProvider,
                                                 T_Qor_Registration* p, T_Qor_Status reason) {
  if (hRegProvider == nullptr || p == nullptr) return QOR_REG_FAIL(e_Qor_Status_InvalidHandle);
  // A network deregistration that is made again reaches the caller as one.
  const T_Qor_Status toCaller = Qor_StatusCode(reason) == e_Qor_Status_InitialPuidDeregFailure
                                    ? T_Qor_Status{e_Qor_Status_NetworkDeregistered}
                                    : reason;
  const bool registering = p->eState == e_Qor_RegState_Registering;
  const bool registered = p->eState == e_Qor_RegState_Registered;
  // Both retry flags: the update's caller still waits and is told.
  if (p->bUpdateRetrying != 0 && p->bRefreshRetrying != 0) p->bRefreshRetrying = 0;
  // Two situations have a caller waiting for a first answer: an update running on a registered
  // record, and a registration under way with no retry flag. Both get the mapped status, whereas a
  // retried update gets the reason unchanged.
  if ((p->bUpdating != 0 && registered) ||
      (p->bUpdateRetrying == 0 && p->bRefreshRetrying == 0 && registering))
    Qor_RegProviderCallResult(p, toCaller);
  else if ((registering || registered) && p->bUpdateRetrying != 0)
    Qor_RegProviderCallResult(p, reason);
  // A loss is notified if the registration had been in service: it is registered now, or it is
  // registering again as a retry. A first attempt that never succeeded is left out.
  if (registered || (registering && (p->bUpdateRetrying != 0 || p->bRefreshRetrying != 0)))
    Qor_RegProviderNotifyLoss(hRegProvider, p, reason);
  const T_Qor_RegResultTarget* pTarget = p->pResultTarget;
  // The target's callback is stored under a common type; eKind tells that it really has the
  // deregistration signature, so the cast depends on this test. The record is not ended here,
  // which is left to the caller.
  if (p->eState == e_Qor_RegState_Deregistering &&
      pTarget->eKind == e_Qor_RegOperation_Deregister && pTarget->fnCallback != nullptr)
    reinterpret_cast<T_Qor_RegDeregResultCallback>(pTarget->fnCallback)(pTarget->pUserData,
                                                                        p->hPuid, reason);
  Qor_RegProviderReportWaiters(p, reason);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_RegProviderFailQueue(T_Qor_RegProvider hRegProvider, T_Qor_Status status) {
  T_Qor_RegSettings* pSettings = hRegProvider->pSettings;
  if (pSettings == nullptr) return e_Qor_Status_Success;
  const T_Qor_UInt32 count = pSettings->uiQueueCount;
  // The count is cleared before the callbacks run, so a nested call from one of them does not
  // report the same requests twice.
  pSettings->uiQueueCount = 0;
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_RegRequest* pRequest = pSettings->apQueue[i];
    pSettings->apQueue[i] = nullptr;
    if (pRequest->fnCallback != nullptr)
      pRequest->fnCallback(pRequest->pUserData, pRequest->hPuid, pRequest->hFeatureTags, status);
    Qor_RegProviderFreeRequest(&pRequest);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_RegProviderRunQueue(T_Qor_RegProvider hRegProvider) {
  T_Qor_RegSettings* pSettings = hRegProvider->pSettings;
  if (pSettings == nullptr) return e_Qor_Status_Success;
  // The queue is moved to a local array because starting a registration can free the settings that
  // hold it. The array has five slots, so uiQueueCount must not exceed 5.
  T_Qor_RegRequest* apQueue[5] = {};
  const T_Qor_UInt32 count = pSettings->uiQueueCount;
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    apQueue[i] = pSettings->apQueue[i];
    pSettings->apQueue[i] = nullptr;
  }
  pSettings->uiQueueCount = 0;
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_RegRequest* pRequest = apQueue[i];
    T_Qor_UInt8 line = 255;
    T_Qor_Status status =
        Qor_ServiceManagerFindLineByPuid(hRegProvider->hServiceManager, &line, pRequest->hPuid);
    // The settings record may have gone with a refused start before.
    if (Qor_IsSuccess(status) && hRegProvider->pSettings == nullptr)
      status = Qor_RegProviderCreateSettings(hRegProvider);
    if (Qor_IsSuccess(status))
      status =
          Qor_RegProviderStartRegistration(hRegProvider, pRequest->hPuid, pRequest->hFeatureTags, 0,
                                           line, pRequest->fnCallback, pRequest->pUserData);
    // A request that failed at the line lookup, the settings or the start is answered here, so its
    // caller is not left waiting. The request is then freed on success as well as failure.
    if (Qor_IsFailure(status) && pRequest->fnCallback != nullptr)
      pRequest->fnCallback(pRequest->pUserData, pRequest->hPuid, pRequest->hFeatureTags, status);
    Qor_RegProviderFreeRequest(&pRequest);
  }
  return e_Qor_Status_Success;
}

void Qor_RegProviderEndRegistration(T_Qor_RegProvider hRegProvider,
                                    T_Qor_Registration** ppRegistration) {
  T_Qor_Registration* p = *ppRegistration;
  if (Qor_RegProviderIsEmergency(hRegProvider, p)) {
    Qor_RegProviderReleaseEmergency(hRegProvider);
    *ppRegistration = nullptr;
    return;
  }
  // The state must be set even when the record is kept, because Qor_RegProviderEndPrimary acts on
  // a Terminated primary alone.
  p->eState = e_Qor_RegState_Terminated;
  if (p->hRegClient != nullptr) Qor_SipRegClientDestroy(&p->hRegClient);
  const T_Qor_RegSettings* pSettings = hRegProvider->pSettings;
  // The primary stays in the list and *ppRegistration stays set; Qor_RegProviderEndPrimary frees
  // it later. Any other record is unlisted before it is freed, so the list holds no dangling
  // pointer.
  if (pSettings != nullptr && pSettings->pPrimary == p && p->bIetf == 0) return;
  Qor_VectorRemoveItem(hRegProvider->hRegistrations, p);
  Qor_RegProviderFreeRegistration(ppRegistration);
}

T_Qor_Status Qor_RegProviderEndPrimary(T_Qor_RegProvider hRegProvider) {
  T_Qor_RegSettings* pSettings = hRegProvider->pSettings;
  if (pSettings == nullptr || pSettings->pPrimary == nullptr) return e_Qor_Status_Success;
  T_Qor_Registration* pPrimary = pSettings->pPrimary;
  if (pPrimary->eState != e_Qor_RegState_Terminated) return e_Qor_Status_Success;
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hRegProvider->hRegistrations, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(hRegProvider->hRegistrations, i, &item);
    const auto* p = static_cast<const T_Qor_Registration*>(item);
    if (p != pPrimary && p->uiLineIndex == pPrimary->uiLineIndex) return e_Qor_Status_Success;
  }
  if (pSettings->bRegEventEnabled != 0) {
    // The event subscription is ended while the primary still exists, since the call takes it as
    // an argument.
    pSettings->bAwaitingRegInfo = 1;
    Qor_RegProviderEndRegEvent(hRegProvider, pPrimary);
  }
  Qor_VectorRemoveItem(hRegProvider->hRegistrations, pPrimary);
  Qor_RegProviderFreeRegistration(&pPrimary);
  // Cleared before the queue callbacks run, so a nested call of this method returns at its first
  // test instead of reaching the freed record.
  pSettings->pPrimary = nullptr;
  // Requests still queued are told, not dropped: each was accepted.
  Qor_RegProviderFailQueue(hRegProvider, e_Qor_Status_RegistrationFailure);
  Qor_RegProviderFreeSettings(hRegProvider);
  return e_Qor_Status_Success;
}
