// A call refused busy that was made to wait for its callee: the session
// subscribes to the callee's dialogs (RFC 4235) and, once the callee has
// none left, sends its INVITE again, once, and ends the subscription. The
// subscription is never refreshed, so the time the callee's side granted
// bounds the wait: it is over then even when that side says nothing more.
// When it ends, or fails, while the session still waits, the session ends.
#include <new>
#include <string>

#include "qor_ms_readers_private.h"
#include "qor_ms_session_private.h"
#include "qor_msmanager_private.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_MsSession;
enum : T_Qor_UInt16 {
  fnWatch = 220,
  fnOnWatchResponse = 221,
  fnOnWatchEnded = 222,
  fnOnCalleeDialogs = 223,
};
constexpr const char* kWatchSeconds = "180";
constexpr T_Qor_UInt32 kWatchMs = 180000;
// The NOTIFY callback's refusal of a body it cannot take (answered 400).
constexpr T_Qor_Status kRefused = e_Qor_Status_NotSupported;

T_Qor_MSSession Of(T_Qor_UserData pUserData) { return static_cast<T_Qor_MSSession>(pUserData); }

bool Watching(T_Qor_MSSession hThis) {
  return hThis->m_eState == e_Qor_MSSessionStateWatchingCallee;
}

T_Qor_Status SetText(T_Qor_HEventManager hManager, T_Qor_HEventSubscription hSubscription,
                     T_Qor_Int32 eParam, const char* pcText) {
  Qor_MSOwnedText text;
  T_Qor_Status status = Qor_StringCreateFromAscii(pcText, &text.h);
  if (Qor_IsSuccess(status)) {
    status = Qor_EventManagerSetSubscriptionParam(hManager, hSubscription, eParam, nullptr, text.h);
  }
  return status;
}

T_Qor_Status SetContactUri(T_Qor_MSSession hThis, T_Qor_HEventManager hManager,
                           T_Qor_Int32 eParam, T_Qor_Contact hContact) {
  Qor_MSOwnedText uri;
  T_Qor_Status status =
      Qor_ContactProviderGetContactUri(hThis->m_hContactProvider, hContact, &uri.h);
  if (Qor_IsSuccess(status)) {
    status = Qor_EventManagerSetSubscriptionParam(hManager, hThis->m_hOutSubscription, eParam,
                                                  nullptr, uri.h);
  }
  return status;
}

T_Qor_Status Prepare(T_Qor_MSSession hThis, T_Qor_HEventManager hManager) {
  const T_Qor_HEventSubscription hSubscription = hThis->m_hOutSubscription;
  T_Qor_Status status =
      SetText(hManager, hSubscription, e_Qor_EventParam_ModeSubscribe, "subscribe");
  if (Qor_IsSuccess(status)) {
    status = SetContactUri(hThis, hManager, e_Qor_EventParam_LocalUri, hThis->m_hLocalContact);
  }
  if (Qor_IsSuccess(status)) {
    status = SetContactUri(hThis, hManager, e_Qor_EventParam_TargetUri, hThis->m_hRemoteContact);
  }
  if (Qor_IsSuccess(status)) status = SetText(hManager, hSubscription, e_Qor_EventParam_Event, "dialog");
  if (Qor_IsSuccess(status)) {
    status = SetText(hManager, hSubscription, e_Qor_EventParam_Accept,
                     "application/dialog-info+xml");
  }
  if (Qor_IsSuccess(status)) {
    status = SetText(hManager, hSubscription, e_Qor_EventParam_Expires, kWatchSeconds);
  }
  return status;
}

// The subscription ended while the session waited: expired or ended by
// the callee's side (19 for a cause the subscription gives as its own
// failure, 20 otherwise).
T_Qor_Int32 EndReasonOf(T_Qor_HEventSubscription hSubscription) {
  T_Qor_UInt32 cause = 3;
  if (Qor_IsFailure(Qor_EventManagerGetSubscriptionState(hSubscription, &cause))) cause = 3;
  return cause <= 2 || cause == 5 ? e_Qor_MSEndReasonWatchFailed : e_Qor_MSEndReasonWatchEnded;
}

void OnWatchEnded(T_Qor_HEventSubscription hSubscription, T_Qor_UserData pUserData,
                  T_Qor_Status) {
  const T_Qor_MSSession hThis = Of(pUserData);
  if (Qor_IsFailure(Qor_MSSessionLock(hThis))) return;
  if (hThis->m_hOutSubscription == hSubscription) {
    const T_Qor_Int32 eReason = EndReasonOf(hSubscription);
    Qor_MSSessionStopWatching(hThis, false);
    if (Watching(hThis)) Qor_MSSessionEnd(hThis, eReason);
  }
  Qor_MSSessionUnlock(hThis);
}

// The SUBSCRIBE's outcome is heard only when it failed (or when a NOTIFY
// came before its 2xx: 10); a failure ends the waiting session.
void OnWatchResponse(T_Qor_HEventSubscription hSubscription, T_Qor_UserData pUserData,
                     T_Qor_Status result) {
  const T_Qor_MSSession hThis = Of(pUserData);
  if (hThis == nullptr || Qor_IsFailure(Qor_MSSessionLock(hThis))) return;
  if (hThis->m_hOutSubscription == hSubscription) {
    if (!Watching(hThis)) {
      Qor_MSSessionStopWatching(hThis, true);
    } else if (Qor_StatusCode(result) != e_Qor_Status_Success) {
      QOR_FAIL(kModule, fnOnWatchResponse, result);
      Qor_MSSessionStopWatching(hThis, false);
      Qor_MSSessionEnd(hThis, e_Qor_MSEndReasonWatchFailed);
    }
  }
  Qor_MSSessionUnlock(hThis);
}

// The callee is free: the INVITE again, and the watch is over.
T_Qor_Status Redial(T_Qor_MSSession hThis) {
  Qor_MSSessionStopWatching(hThis, true);
  T_Qor_Status status = Qor_MSSessionOpen(hThis, hThis->m_stHeaders.m_bPrivacy);
  if (Qor_IsSuccess(status)) status = Qor_MSSessionStartLater(hThis);
  return status;
}

T_Qor_Status TakeDialogs(T_Qor_MSSession hThis, const T_Qor_EventBody* pBody) {
  T_Qor_HEventManager hManager = Qor_MSEventManager();
  T_Qor_Int32 eType = e_Qor_EventBody_None;
  T_Qor_Status status = Qor_EventManagerGetBodyType(hManager, pBody, &eType);
  if (Qor_IsSuccess(status) && eType != e_Qor_EventBody_DialogInfo) status = kRefused;
  T_Qor_EventText* pText = nullptr;
  if (Qor_IsSuccess(status)) status = Qor_EventManagerGetEventBody(hManager, pBody, &pText);
  if (Qor_IsSuccess(status)) {
    const std::string body = Qor_MSUtf8Of(pText->hText);
    status = Qor_MSDialogInfoRead(hThis->m_pCalleeDialogs, body.data(),
                                  static_cast<T_Qor_UInt32>(body.size()));
  }
  Qor_EventManagerFreeEventText(&pText);
  // Until the first full document the callee's dialogs are unknown.
  if (Qor_IsSuccess(status) && hThis->m_pCalleeDialogs->exists &&
      hThis->m_pCalleeDialogs->dialogs.empty()) {
    status = Redial(hThis);
    if (Qor_IsFailure(status)) Qor_MSSessionEnd(hThis, e_Qor_MSEndReasonFailed);
  }
  return status;
}

// The watch's time is over with the callee still busy: nothing refreshes
// it, so it has expired whether or not the other side told us; the
// waiting session ends. The timer names its session by id.
void OnWatchTimeOver(T_Qor_UserData pUser, T_Qor_Status) {
  qor_msmanager::ManagerLock global;
  const T_Qor_MSSession hSession =
      Qor_IsSuccess(global.Status()) ? qor_msmanager::SessionById(Qor_MSSessionIdOf(pUser))
                                     : nullptr;
  if (hSession == nullptr || Qor_IsFailure(Qor_MSSessionLock(hSession))) return;
  if (Watching(hSession) && hSession->m_hOutSubscription != nullptr) {
    Qor_MSSessionStopWatching(hSession, false);
    Qor_MSSessionEnd(hSession, e_Qor_MSEndReasonWatchEnded);
  }
  Qor_MSSessionUnlock(hSession);
}

T_Qor_Status BoundWatch(T_Qor_MSSession hThis, T_Qor_UInt32 uiMs) {
  T_Qor_Status status = hThis->m_hWatchTimer != nullptr
                            ? Qor_TimerStop(hThis->m_hWatchTimer)
                            : Qor_TimerCreate(&hThis->m_hWatchTimer);
  if (Qor_IsSuccess(status)) {
    status = Qor_TimerStart(hThis->m_hWatchTimer, OnWatchTimeOver,
                            Qor_MSSessionIdAsUserData(hThis), uiMs);
  }
  return status;
}

// The callee's side may grant less than we asked for (its 2xx's Expires):
// the watch then ends that much sooner.
void BoundByGrant(T_Qor_MSSession hThis) {
  Qor_MSOwnedText granted;
  if (Qor_IsFailure(Qor_EventManagerGetSubscriptionParam(Qor_MSEventManager(),
                                                         hThis->m_hOutSubscription,
                                                         e_Qor_EventParam_Expires, &granted.h))) {
    return;
  }
  const std::string text = Qor_MSUtf8Of(granted.h);
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) {
    return;
  }
  const T_Qor_UInt32 uiMs = static_cast<T_Qor_UInt32>(std::stoul(text)) * 1000;
  if (uiMs < kWatchMs && uiMs != hThis->m_uiWatchMs) {
    hThis->m_uiWatchMs = uiMs;
    BoundWatch(hThis, uiMs);
  }
}

void OnCalleeDialogs(T_Qor_HEventSubscription, const T_Qor_EventBody* pBody,
                     T_Qor_UserData pUserData, T_Qor_Status* pCode) {
  const T_Qor_MSSession hThis = Of(pUserData);
  if (hThis == nullptr || Qor_IsFailure(Qor_MSSessionLock(hThis))) return;
  if (Watching(hThis) && hThis->m_pCalleeDialogs != nullptr) {
    const T_Qor_Status status = pBody != nullptr ? TakeDialogs(hThis, pBody)
                                                 : T_Qor_Status{e_Qor_Status_Success};
    if (Qor_IsFailure(status)) {
      QOR_FAIL(kModule, fnOnCalleeDialogs, status);
      if (pCode != nullptr) *pCode = kRefused;
    }
    if (Watching(hThis) && hThis->m_hOutSubscription != nullptr) BoundByGrant(hThis);
  }
  Qor_MSSessionUnlock(hThis);
}

}  // namespace

T_Qor_Status Qor_MSSessionWatchCallee(T_Qor_MSSession hSession) {
  T_Qor_Status status = Qor_MSSessionLock(hSession);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnWatch, status);
  T_Qor_HEventManager hManager = Qor_MSEventManager();
  if (hManager == nullptr || hSession->m_hOutSubscription != nullptr) {
    status = e_Qor_Status_IllegalState;
  }
  if (Qor_IsSuccess(status)) {
    hSession->m_pCalleeDialogs = new (std::nothrow) T_Qor_MSDialogList();
    if (hSession->m_pCalleeDialogs == nullptr) status = e_Qor_Status_InsufficientMemory;
  }
  if (Qor_IsSuccess(status)) {
    status = Qor_EventManagerCreateSubscription(hManager, &hSession->m_hOutSubscription);
  }
  if (Qor_IsSuccess(status)) status = Prepare(hSession, hManager);
  if (Qor_IsSuccess(status)) {
    status = Qor_EventManagerSubscribe(hManager, hSession->m_hOutSubscription, nullptr,
                                       OnWatchResponse, OnCalleeDialogs, hSession);
  }
  const bool subscribed = Qor_IsSuccess(status);
  // Never refreshed: its time bounds the wait. Its end is heard from now on.
  if (Qor_IsSuccess(status)) status = Qor_EventManagerDisableAutoRefresh(hSession->m_hOutSubscription);
  if (Qor_IsSuccess(status)) {
    status = Qor_EventManagerAddSubscriptionListener(hManager, hSession->m_hOutSubscription,
                                                     OnWatchEnded, hSession,
                                                     &hSession->m_usOutListenerId);
  }
  hSession->m_uiWatchMs = kWatchMs;
  if (Qor_IsSuccess(status)) status = BoundWatch(hSession, kWatchMs);
  if (Qor_IsSuccess(status)) {
    hSession->m_eSavedState = hSession->m_eState;
    hSession->m_eState = e_Qor_MSSessionStateWatchingCallee;
  } else {
    Qor_MSSessionStopWatching(hSession, subscribed);
  }
  Qor_MSSessionUnlock(hSession);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnWatch, status);
}

void Qor_MSSessionStopWatching(T_Qor_MSSession hThis, bool bUnsubscribe) {
  T_Qor_HEventManager hManager = Qor_MSEventManager();
  hThis->m_bWatchBusyCallee = 0;
  if (hManager != nullptr && hThis->m_usOutListenerId != 0) {
    Qor_EventManagerRemoveListener(hManager, hThis->m_usOutListenerId);
  }
  if (hManager != nullptr && hThis->m_hOutSubscription != nullptr) {
    if (bUnsubscribe) {
      const T_Qor_Status status =
          Qor_EventManagerUnsubscribe(hManager, hThis->m_hOutSubscription, nullptr, nullptr, nullptr);
      if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnWatch, status);
    }
    Qor_EventManagerReleaseSubscription(hManager, hThis->m_hOutSubscription);
  }
  hThis->m_usOutListenerId = 0;
  hThis->m_hOutSubscription = nullptr;
  // Not waiting: a time-out already running finds the watch gone.
  if (hThis->m_hWatchTimer != nullptr) Qor_TimerDestroy(&hThis->m_hWatchTimer);
  hThis->m_uiWatchMs = 0;
  delete hThis->m_pCalleeDialogs;
  hThis->m_pCalleeDialogs = nullptr;
}
