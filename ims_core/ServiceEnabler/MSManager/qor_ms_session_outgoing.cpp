// The services of an outgoing session: made by the providers of the kinds
// the request asks for, started on the timer thread once the session is
// built, and the media they add to the offer.
#include "qor_ms_session_private.h"
#include "qor_ms_state_machine_private.h"
#include "qor_msmanager_private.h"
#include "qor_session_media.h"
#include "qor_timer.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_MsSession;
enum : T_Qor_UInt16 { fnOfferServices = 150, fnAddMedia = 151, fnServeMedium = 152 };

T_Qor_Status AddOne(T_Qor_MSSession hThis, const T_Qor_MediaDescription* pDescription,
                    T_Qor_UInt8* pucIndex) {
  if (pDescription == nullptr) return e_Qor_Status_InvalidHandle;
  T_Qor_MediaEntry* pEntry = nullptr;
  T_Qor_Status status = Qor_SessionManagerCreateMediaEntry(hThis->m_hCallInfo, pDescription->eKind,
                                                           pucIndex, &pEntry);
  if (Qor_IsSuccess(status)) status = Qor_SessionManagerApplyMediaDescription(pEntry, pDescription);
  if (Qor_IsSuccess(status)) hThis->m_aucMediaActions[*pucIndex] = e_Qor_MSMediaActionOffered;
  return status;
}

}  // namespace

T_Qor_Status Qor_MSSessionOfferServices(T_Qor_MSSession hSession,
                                        T_Qor_MSServiceRequest* const* ppRequests,
                                        T_Qor_UInt32 uiCount, T_Qor_UInt32* puiCreated) {
  *puiCreated = 0;
  T_Qor_Status status = Qor_MSSessionLock(hSession);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnOfferServices, status);
  status = Qor_MSOperationBegin(&hSession->m_stOperation, e_Qor_MSOperationGeneral);
  for (T_Qor_UInt32 i = uiCount; i-- > 0 && Qor_IsSuccess(status);) {
    T_Qor_MSServiceRequest* pRequest = ppRequests[i];
    pRequest->hService = nullptr;
    // A kind switched off on the line, or of no service, makes nothing.
    if (!Qor_MSSessionKindEnabled(hSession, pRequest->eKind)) continue;
    status = Qor_MSManagerCreateService(qor_msmanager::Current(), pRequest->eKind, hSession,
                                        hSession->m_hRemoteContact, hSession->m_hLocalContact,
                                        pRequest->pRequestData, &pRequest->hService);
    if (Qor_IsSuccess(status) && pRequest->hService != nullptr) (*puiCreated)++;
  }
  if (Qor_IsSuccess(status)) Qor_MSOperationEnd(&hSession->m_stOperation);
  // A call the user places has nothing of its own due yet: its INVITE
  // goes as soon as the timer worker is free, not after a timer's floor.
  // A session that follows another's steps (a transfer, a redial) keeps
  // the floor, behind the steps already due.
  if (Qor_IsSuccess(status) && *puiCreated > 0) {
    status = Qor_MSSessionStartLater(hSession, kQorTimerAsap);
  }
  // Our new call is on its way; a call this request joined is already up.
  if (Qor_IsSuccess(status) && *puiCreated > 0 &&
      hSession->m_eState == e_Qor_MSSessionStateStarting) {
    Qor_MSSessionPlayTone(hSession, e_Qor_Announcement_CallInProgress, nullptr);
  }
  if (Qor_IsFailure(status)) {
    // A session joined by this request keeps the services it had.
    for (T_Qor_UInt32 i = 0; i < uiCount; i++) {
      Qor_MSSessionEndSome(hSession, &ppRequests[i]->hService, 1, e_Qor_MSEndReasonCreateFailed);
      ppRequests[i]->hService = nullptr;
    }
    *puiCreated = 0;
  }
  Qor_MSSessionUnlock(hSession);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnOfferServices, status);
}

T_Qor_Status Qor_MSSessionStartLater(T_Qor_MSSession hSession, T_Qor_UInt32 uiDelayMs) {
  return Qor_MSSessionDeferById(
      hSession,
      [](T_Qor_MSSession hFound, T_Qor_UserData) {
        if (hFound != nullptr) Qor_MSSessionStart(hFound);
      },
      nullptr, uiDelayMs);
}

T_Qor_Status Qor_MSSessionAddMedia(T_Qor_MSSession hSession, T_Qor_UInt32 uiCount,
                                   const T_Qor_MediaDescription* const* ppDescriptions,
                                   T_Qor_UInt8* pucIndexesOut) {
  if (ppDescriptions == nullptr || pucIndexesOut == nullptr) {
    return QOR_FAIL(kModule, fnAddMedia, e_Qor_Status_NullPointer);
  }
  T_Qor_Status status = Qor_MSSessionLock(hSession);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnAddMedia, status);
  const T_Qor_UInt32 eState = hSession->m_eState;
  status = eState >= e_Qor_MSSessionStateStarting && eState <= e_Qor_MSSessionStateConnected
               ? Qor_MSOperationBegin(&hSession->m_stOperation, e_Qor_MSOperationMediaAdd)
               : T_Qor_Status{e_Qor_Status_IllegalState};
  if (Qor_IsSuccess(status)) {
    for (T_Qor_UInt32 i = uiCount; i-- > 0 && Qor_IsSuccess(status);) {
      status = AddOne(hSession, ppDescriptions[i], &pucIndexesOut[i]);
    }
    Qor_MSOperationEnd(&hSession->m_stOperation);
    if (Qor_IsSuccess(status)) status = Qor_MSSessionUpdate(hSession);
  }
  Qor_MSSessionUnlock(hSession);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnAddMedia, status);
}

T_Qor_Status Qor_MSSessionServeMedium(T_Qor_MSSession hSession, T_Qor_UInt8 ucMediaIndex,
                                      T_Qor_MSSessionStateMachine hMachine) {
  const T_Qor_Status status = Qor_MSSessionLock(hSession);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnServeMedium, status);
  hSession->m_ahMediaServices[ucMediaIndex] = hMachine;
  if (hMachine == nullptr) hSession->m_aucMediaActions[ucMediaIndex] = e_Qor_MSMediaActionRemove;
  Qor_MSSessionUnlock(hSession);
  return e_Qor_Status_Success;
}
