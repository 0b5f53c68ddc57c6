// REFER inside a session's dialog: the session binding and the checks of
// the request. The SIP adapter has no subscription inside a call's dialog
// for the core yet, so a checked REFER is refused with 25 before anything
// is sent.
#include "qor_event_manager_private.h"

T_Qor_Status Qor_EventManagerSetExtraHeaders(T_Qor_HEventManager hEventManager,
                                             T_Qor_HEventSubscription hSubscription,
                                             T_Qor_HEventSession hSession) {
  if (hEventManager == nullptr || hSubscription == nullptr || hSession == nullptr)
    return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  Qor_EventLock lock(hEventManager->hMutex);
  if (!Qor_EventManagerIsListed(hEventManager, hSubscription) ||
      hSubscription->eState != e_Qor_EventSubscription_Prepared)
    return QOR_EVENT_FAIL(e_Qor_Status_UnknownFailure);
  hSubscription->hSession = hSession;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_EventManagerGetSubscriptionSession(T_Qor_HEventSubscription hSubscription,
                                                    T_Qor_HEventSession* phSession) {
  if (hSubscription == nullptr || phSession == nullptr) return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  Qor_EventLock lock(Qor_EventManagerServiceMutex());
  if (Qor_EventManagerOwnerOf(hSubscription) == nullptr) return QOR_EVENT_FAIL(e_Qor_Status_NotFound);
  *phSession = hSubscription->hSession;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_EventManagerRefer(T_Qor_HEventManager hEventManager,
                                   T_Qor_HEventSubscription hSubscription,
                                   const T_Qor_EventRequestBody* pBody, T_Qor_EventResultFn,
                                   T_Qor_EventNotifyFn, T_Qor_UserData) {
  if (hEventManager == nullptr || hSubscription == nullptr)
    return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  Qor_EventLock lock(hEventManager->hMutex);
  if (!Qor_EventManagerIsListed(hEventManager, hSubscription))
    return QOR_EVENT_FAIL(e_Qor_Status_UnknownFailure);
  if (hSubscription->hSession == nullptr) return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  const bool bRefer = hSubscription->eMode == e_Qor_EventParam_ModeRefer;
  if (!hSubscription->eventPackage && !bRefer) return QOR_EVENT_FAIL(e_Qor_Status_UnknownFailure);
  if (!hSubscription->eventPackage) hSubscription->eventPackage = "refer";
  if (!bRefer && hSubscription->uiExpires == kQorEventExpiresUnset)
    return QOR_EVENT_FAIL(e_Qor_Status_NotFound);
  if (hSubscription->eState != e_Qor_EventSubscription_Prepared)
    return QOR_EVENT_FAIL(e_Qor_Status_IllegalState);
  hSubscription->ePackage = Qor_EventManagerPackageOf(*hSubscription->eventPackage);
  if (hSubscription->ePackage == e_Qor_EventPackage_Refer && !hSubscription->referTo)
    return QOR_EVENT_FAIL(e_Qor_Status_InvalidParameter);
  T_Qor_Status status = Qor_EventManagerCheckIdentities(hSubscription);
  if (Qor_IsSuccess(status)) status = Qor_EventManagerCopyBody(hSubscription, pBody);
  if (Qor_IsFailure(status)) return status;
  return QOR_EVENT_FAIL(e_Qor_Status_NotImplemented);
}
