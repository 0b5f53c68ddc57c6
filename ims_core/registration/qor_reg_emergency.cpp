// The single emergency registration: made on an IMS line when nothing else
// is registered, kept only while calls use it, released locally.
#include "qor_line.h"
#include "qor_memory.h"
#include "qor_reg_provider_private.h"

namespace {

// Drives one registration record, held in pSettings->pEmergency, from Registering through
// Registered to Terminated. Qor_RegProviderRegisterEmergencyPUID checks the line, creates the
// settings and has the REGISTER sent. That answer arrives in
// Qor_RegProviderOnEmergencyRegisterResult, while answers to refreshes and updates arrive in
// OnEmergencyRefreshResult. The client's callbacks carry the operation as user data and pass it
// through LiveEmergency before they touch the record. Qor_RegProviderReleaseEmergency ends the
// path and frees the record with the settings, so nothing may use the record afterwards.
constexpr T_Qor_UInt16 kRegFunction = 115;

// The session manager's count of a line's sessions, installed by the
// assembly; without one (or without a manager) no session uses the line.
T_Qor_RegLineSessionCounter g_fnCountLineSessions = nullptr;

T_Qor_UInt32 CountLineSessions(T_Qor_UInt32 uiLineIndex) {
  T_Qor_UInt32 uiCount = 0;
  if (g_fnCountLineSessions != nullptr)
    g_fnCountLineSessions(static_cast<T_Qor_UInt8>(uiLineIndex), &uiCount);
  return uiCount;
}

// The emergency registration of a report, still live and not Terminated.
T_Qor_Registration* LiveEmergency(T_Qor_RegOperation* pOperation) {
  // Must come first: a late callback may carry an operation that is already gone, so pRegistration
  // can be read only after this test.
  if (!Qor_RegProviderIsLiveOperation(pOperation)) return nullptr;
  T_Qor_Registration* p = pOperation->pRegistration;
  if (!Qor_RegProviderIsEmergency(pOperation->hRegProvider, p) ||
      p->eState == e_Qor_RegState_Terminated) {
    QOR_REG_FAIL(e_Qor_Status_IllegalState);
    return nullptr;
  }
  return p;
}

// The caller of the update under way hears its outcome, once.
void EndUpdate(T_Qor_Registration* p, T_Qor_Status status) {
  // Both the refresh result and the release call this; the cleared flag turns the second call into
  // a no-op, so the caller is not told twice.
  if (p->bUpdating == 0) return;
  p->bUpdating = 0;
  Qor_RegProviderCallResult(p, status);
  p->pResultTarget->eKind = e_Qor_RegOperation_Plain;
  p->pResultTarget->fnCallback = nullptr;
}

// A caller that waited for the update under way has its own update now.
void ServeWaiter(T_Qor_RegProvider hRegProvider, T_Qor_Registration* p) {
  T_Qor_RegRequest* pWaiter = p->pWaiter;
  if (pWaiter == nullptr) return;
  // Detached before the new update starts, so that this function alone answers for the request.
  p->pWaiter = nullptr;
  p->uiWaiterCount = 0;
  const T_Qor_Status status =
      Qor_RegProviderUpdateEmergencyRegistration(hRegProvider, pWaiter->fnCallback,
                                                 pWaiter->pUserData);
  // No update was started, so no result will ever reach this caller and it is told here. On
  // success the callback has been handed on with the update.
  if (Qor_IsFailure(status) && pWaiter->fnCallback != nullptr)
    pWaiter->fnCallback(pWaiter->pUserData, p->hPuid, pWaiter->hFeatureTags, status);
  Qor_RegProviderFreeRequest(&pWaiter);
}

void OnEmergencyRefreshResult(T_Qor_UserData pUserData, T_Qor_Status status, T_Qor_UInt16 usCode,
                              T_Qor_HString* ahUris, T_Qor_UInt32 uiCount) {
  QorRegCallbackLock locked;
  auto* pOperation = static_cast<T_Qor_RegOperation*>(pUserData);
  T_Qor_Registration* p = LiveEmergency(pOperation);
  // Results that come while the record is Registering belong to
  // Qor_RegProviderOnEmergencyRegisterResult.
  if (p == nullptr || p->eState != e_Qor_RegState_Registered) return;
  T_Qor_RegProvider hRegProvider = pOperation->hRegProvider;
  if (Qor_StatusCode(status) == e_Qor_Status_Success &&
      Qor_IsSuccess(Qor_RegProviderProcess2xx(hRegProvider, p, ahUris, uiCount))) {
    Qor_RegProviderTakeGrant(hRegProvider, p);
    // EndUpdate has to run before ServeWaiter: with bUpdating still set, the waiter's request
    // would be queued again instead of sent.
    EndUpdate(p, e_Qor_Status_Success);
    ServeWaiter(hRegProvider, p);
    return;
  }
  // The registration had been made: whatever ends it now, no caller waits
  // for it but the update's, which hears the failure now.
  EndUpdate(p, e_Qor_Status_RegistrationFailure);
  // Marks the next REGISTER as the retry of a refresh, so its result handler neither calls the
  // first caller back nor announces the service again.
  p->bRefreshRetrying = 1;
  // A success response that could not be processed is passed on as code 0, since its own code
  // would not tell of a failure.
  Qor_RegProviderHandleFailure(pOperation,
                               Qor_StatusCode(status) == e_Qor_Status_Success ? 0 : usCode);
}

void OnEmergencyState(T_Qor_UserData pUserData, T_Qor_Int32 iState) {
  if (iState != e_Qor_SipRegClient_EndedLocally && iState != e_Qor_SipRegClient_Terminated) return;
  QorRegCallbackLock locked;
  auto* pOperation = static_cast<T_Qor_RegOperation*>(pUserData);
  // A release sets Terminated before it destroys the client, so an end report arriving after that
  // finds no live registration and does not release twice.
  if (LiveEmergency(pOperation) != nullptr)
    Qor_RegProviderReleaseEmergency(pOperation->hRegProvider);
}

// The emergency registration lapses once its calls have ended.
void OnEmergencyRefreshDue(T_Qor_UserData pUserData, T_Qor_UInt8* pbRefresh) {
  QorRegCallbackLock locked;
  T_Qor_Registration* p = LiveEmergency(static_cast<T_Qor_RegOperation*>(pUserData));
  // Clearing *pbRefresh declines the refresh; otherwise the value is left as it came. With no
  // counter installed the count is 0, so the refresh is declined too.
  if (p != nullptr && CountLineSessions(p->uiLineIndex) == 0) *pbRefresh = 0;
}

}  // namespace

void Qor_RegProviderSetSessionCounter(T_Qor_RegLineSessionCounter fnCount) {
  g_fnCountLineSessions = fnCount;
}

const T_Qor_SipRegClientListener kQorRegEmergencyListener = {
    OnEmergencyState, OnEmergencyRefreshResult, OnEmergencyRefreshDue};

bool Qor_RegProviderIsEmergency(T_Qor_RegProvider hRegProvider, T_Qor_Registration* p) {
  // The record in the one slot is the emergency one, whatever its contents. Without the null test,
  // a null p would match an empty slot.
  return p != nullptr && hRegProvider->pSettings != nullptr &&
         hRegProvider->pSettings->pEmergency == p;
}

void Qor_RegProviderOnEmergencyRegisterResult(T_Qor_UserData pUserData, T_Qor_Status status,
                                              T_Qor_UInt16 /*usCode*/, T_Qor_HString* ahUris,
                                              T_Qor_UInt32 uiCount) {
  QorRegCallbackLock locked;
  auto* pOperation = static_cast<T_Qor_RegOperation*>(pUserData);
  T_Qor_Registration* p = LiveEmergency(pOperation);
  if (p == nullptr || p->eState != e_Qor_RegState_Registering) return;
  T_Qor_RegProvider hRegProvider = pOperation->hRegProvider;
  if (Qor_StatusCode(status) != e_Qor_Status_Success ||
      Qor_IsFailure(Qor_RegProviderProcess2xx(hRegProvider, p, ahUris, uiCount))) {
    // The caller hears before the release, which frees p. After a failed refresh nobody is
    // waiting, because the first caller already had its success.
    if (p->bRefreshRetrying == 0) Qor_RegProviderCallResult(p, e_Qor_Status_RegistrationFailure);
    Qor_RegProviderReleaseEmergency(hRegProvider);
    return;
  }
  p->eState = e_Qor_RegState_Registered;
  Qor_RegProviderTakeGrant(hRegProvider, p);
  // Both flags are read before they are cleared. With both 0, a first REGISTER, the caller is told
  // and the service announced. With bUpdateRetrying alone, only the caller is told. With
  // bRefreshRetrying set, neither happens.
  const bool refreshRetrying = p->bRefreshRetrying != 0;
  const bool wasRegistered = refreshRetrying || p->bUpdateRetrying != 0;
  p->bRefreshRetrying = 0;
  p->bUpdateRetrying = 0;
  if (!refreshRetrying) Qor_RegProviderCallResult(p, e_Qor_Status_Success);
  if (!wasRegistered)
    Qor_RegProviderNotifyServiceRegistration(hRegProvider, p->hPuid, p->uiLineIndex);
}

// Needs pSettings in place, since the new record is stored there;
// Qor_RegProviderRegisterEmergencyPUID creates it first, under the provider's mutex.
T_Qor_Status Qor_RegProviderStartEmergencyRegistration(
    T_Qor_RegProvider hRegProvider, T_Qor_HString hPuid, T_Qor_HString hFeatureTags,
    T_Qor_UInt32 uiLineIndex, T_Qor_RegResultCallback fnCallback, T_Qor_UserData pUserData) {
  T_Qor_HString hMerged = nullptr;
  T_Qor_UInt32 expires = 0;
  T_Qor_Status status =
      Qor_RegProviderReadRequest(hRegProvider, hPuid, hFeatureTags, &hMerged, &expires);
  T_Qor_Registration* p = nullptr;
  T_Qor_RegOperation* pOperation = nullptr;
  if (Qor_IsSuccess(status))
    status = Qor_RegProviderBuildRegistration(
        {hRegProvider, hPuid, hMerged, 0, uiLineIndex, expires, fnCallback, pUserData}, &p,
        &pOperation);
  // The merged tags serve only to build the registration, so they are released whether or not that
  // worked.
  Qor_StringDestroy(&hMerged);
  if (Qor_IsSuccess(status)) {
    // Stored before sending, because the callbacks accept only the record found in this slot.
    hRegProvider->pSettings->pEmergency = p;
    status = Qor_SipRegClientSendRegister(p->hRegClient, Qor_RegProviderOnEmergencyRegisterResult,
                                          pOperation, &kQorRegEmergencyListener);
  }
  if (Qor_IsFailure(status)) return QOR_REG_FAIL(status);
  p->eState = e_Qor_RegState_Registering;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_RegProviderReleaseEmergency(T_Qor_RegProvider hRegProvider) {
  T_Qor_RegSettings* pSettings = hRegProvider->pSettings;
  // Without settings there is nothing to release, so a repeated release succeeds. Settings that
  // hold no emergency record give InvalidHandle instead.
  if (pSettings == nullptr) return e_Qor_Status_Success;
  T_Qor_Registration* p = pSettings->pEmergency;
  if (p == nullptr) return QOR_REG_FAIL(e_Qor_Status_InvalidHandle);
  // Set first, so that LiveEmergency turns callbacks away from here on. The update's caller, the
  // service and the waiters are then told while the record still exists.
  p->eState = e_Qor_RegState_Terminated;
  EndUpdate(p, e_Qor_Status_UnknownFailure);
  Qor_RegProviderNotifyDeregistration(hRegProvider, p->hPuid, e_Qor_Status_UnknownFailure);
  Qor_RegProviderReportWaiters(p, e_Qor_Status_UnknownFailure);
  if (p->hRegClient != nullptr) Qor_SipRegClientDestroy(&p->hRegClient);
  Qor_RegProviderFreeSettings(hRegProvider);  // frees the emergency record with it
  return e_Qor_Status_Success;
}

// Takes no lock itself, because ServeWaiter calls it from a callback that already holds one.
T_Qor_Status Qor_RegProviderUpdateEmergencyRegistration(T_Qor_RegProvider hRegProvider,
                                                       T_Qor_RegResultCallback fnCallback,
                                                       T_Qor_UserData pUserData) {
  T_Qor_Registration* p =
      hRegProvider->pSettings == nullptr ? nullptr : hRegProvider->pSettings->pEmergency;
  if (p == nullptr || p->hRegClient == nullptr) return QOR_REG_FAIL(e_Qor_Status_InvalidHandle);
  if (p->eState != e_Qor_RegState_Registered) return QOR_REG_FAIL(e_Qor_Status_IllegalState);
  // One update runs at a time; a further request waits on the record until ServeWaiter starts it.
  if (p->bUpdating != 0)
    return Qor_RegProviderAddWaiter(p, {nullptr, 0, nullptr, fnCallback, pUserData});
  return Qor_RegProviderSendUpdate(hRegProvider, p,
                                   {e_Qor_RegOperation_EmergencyUpdate, fnCallback, pUserData},
                                   OnEmergencyRefreshResult, &kQorRegEmergencyListener);
}

T_Qor_Status Qor_RegProviderRegisterEmergencyPUID(T_Qor_RegProvider hRegProvider,
                                                  T_Qor_HString hPuid, T_Qor_HString hFeatureTags,
                                                  T_Qor_RegResultCallback fnCallback,
                                                  T_Qor_UserData pUserData) {
  if (hRegProvider == nullptr || hPuid == nullptr) return QOR_REG_FAIL(e_Qor_Status_InvalidHandle);
  Qor_MutexGuard guard(hRegProvider->hMutex);
  T_Qor_UInt8 line = 255;
  T_Qor_Int32 ietf = 0;
  // The steps run only while status is good, so the caller gets the first refusal, and settings
  // are created only once the checks have passed.
  T_Qor_Status status =
      Qor_ServiceManagerFindLineByPuid(hRegProvider->hServiceManager, &line, hPuid);
  if (Qor_IsSuccess(status))
    status = Qor_ServiceManagerGetLineIsIetf(hRegProvider->hServiceManager, line, &ietf);
  if (Qor_IsSuccess(status)) status = Qor_RegProviderCheckSipScheme(hPuid);
  if (Qor_IsSuccess(status) && ietf != 0) status = e_Qor_Status_UnknownFailure;
  // Settings already in place mean the provider is in use. A second emergency request ends here
  // with IllegalState, because the first one created them.
  if (Qor_IsSuccess(status) && hRegProvider->pSettings != nullptr)
    status = e_Qor_Status_IllegalState;
  if (Qor_IsSuccess(status)) status = Qor_RegProviderCreateSettings(hRegProvider);
  if (Qor_IsSuccess(status))
    status = Qor_RegProviderStartEmergencyRegistration(hRegProvider, hPuid, hFeatureTags, line,
                                                       fnCallback, pUserData);
  return Qor_IsFailure(status) ? QOR_REG_FAIL(status) : status;
}

T_Qor_Status Qor_RegProviderReleaseEmergencyRegistration(T_Qor_RegProvider hRegProvider,
                                                         T_Qor_UInt32 /*uiUnused*/) {
  if (hRegProvider == nullptr) return QOR_REG_FAIL(e_Qor_Status_InvalidHandle);
  // The lock is taken here and not in Qor_RegProviderReleaseEmergency, which the callbacks also
  // reach with their own lock held.
  Qor_MutexGuard guard(hRegProvider->hMutex);
  return Qor_RegProviderReleaseEmergency(hRegProvider);
}
