// An incoming voice call forwarded by the settings of the identity it was
// sent to: diverted or always forwarded before it rings, forwarded when the
// user is busy, or when nobody answers in time. Forwarding answers the
// INVITE 302 with the target as our Contact; a divert with no target
// refuses it 603. An INVITE nobody answers and nothing forwards rings out:
// left to ring until its caller gave up, a caller that never does (a
// stranger who neither cancels nor acknowledges) held its call, its RTP
// ports and its place among the calls taken for as long as the line was up.
#include <atomic>

#include "qor_ms_parties_private.h"
#include "qor_ms_readers_private.h"
#include "qor_ms_session_private.h"
#include "qor_msmanager_private.h"
#include "qor_timer.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_MsSession;
constexpr T_Qor_UInt16 fnRedirect = 200;
constexpr T_Qor_UInt16 kMovedTemporarily = 302;
constexpr T_Qor_UInt16 kBusyHere = 486;
constexpr T_Qor_UInt16 kDeclined = 603;
// Callers' own patience is longer (a proxy gives up on an INVITE after
// minutes), but nobody picks up a call after a minute of ringing.
constexpr T_Qor_UInt32 kDefaultRingTimeMs = 60000;

std::atomic<T_Qor_UInt32> g_uiRingTimeMs{0};  // 0: the default

// The identity's settings for the session's voice call; false without any.
bool ReadSettings(T_Qor_MSSession hThis) {
  const T_Qor_MSManager hManager = qor_msmanager::Current();
  return hManager != nullptr &&
         Qor_IsSuccess(Qor_MSManagerGetForwarding(hManager, hThis->m_hLocalContact,
                                                  hThis->m_ucLineIndex, e_Qor_MSServiceKindVoice,
                                                  &hThis->m_stForwarding));
}

bool Forwards(T_Qor_MSSession hThis, T_Qor_UInt8 ucFlag) {
  return (hThis->m_stForwarding.m_ucFlags & ucFlag) != 0;
}

// The target becomes the Contact of our answer.
T_Qor_Status NameTarget(T_Qor_MSSession hThis, T_Qor_Contact hContact) {
  Qor_MSOwnedText nameAddr;
  T_Qor_Status status =
      hContact != nullptr
          ? Qor_MSSessionContactNameAddr(hThis->m_hContactProvider, hContact, &nameAddr.h)
          : T_Qor_Status{e_Qor_Status_InvalidHandle};
  if (Qor_IsSuccess(status)) status = Qor_SessionManagerSetContact(hThis->m_hCallInfo, nameAddr.h);
  return status;
}

// The INVITE still waits for the owner's word: a session the owner
// answered, or that connected and offers media anew, is not the one the
// wait was started for.
bool StillRinging(T_Qor_MSSession hThis) {
  return hThis->m_uiPendingCount > 0 && (hThis->m_eState == e_Qor_MSSessionStateStarting ||
                                         hThis->m_eState == e_Qor_MSSessionStateProceeding);
}

// A wait's step, on the session the timer names if it still rings, under
// its lock. The session is found by its id: one destroyed meanwhile took
// its timer along, and its address may be a newer session's.
template <typename Step>
void IfStillRinging(T_Qor_UserData pId, Step step) {
  qor_msmanager::ManagerLock global;
  const T_Qor_MSSession hFound = Qor_IsSuccess(global.Status())
                                     ? qor_msmanager::SessionById(Qor_MSSessionIdOf(pId))
                                     : nullptr;
  if (hFound == nullptr || Qor_IsFailure(Qor_MSSessionLock(hFound))) return;
  if (StillRinging(hFound)) step(hFound);
  Qor_MSSessionUnlock(hFound);
}

void OnRingTime(T_Qor_UserData pId, T_Qor_Status) {
  IfStillRinging(pId, Qor_MSSessionRingOut);
}

// Nobody answered in time: the INVITE goes to the no-reply target, or
// rings out when it cannot.
void OnNoReply(T_Qor_UserData pId, T_Qor_Status) {
  IfStillRinging(pId, [](T_Qor_MSSession hThis) {
    if (Qor_IsFailure(Qor_MSSessionRedirect(hThis, hThis->m_stForwarding.m_hNoReplyContact)))
      Qor_MSSessionRingOut(hThis);
  });
}

// The session's one wait for the owner, started anew.
void Wait(T_Qor_MSSession hThis, T_Qor_TimerCallback fnOver, T_Qor_UInt32 uiMs) {
  T_Qor_Status status = hThis->m_hRingTimer != nullptr ? Qor_TimerStop(hThis->m_hRingTimer)
                                                       : Qor_TimerCreate(&hThis->m_hRingTimer);
  if (Qor_IsSuccess(status))
    status = Qor_TimerStart(hThis->m_hRingTimer, fnOver, Qor_MSSessionIdAsUserData(hThis), uiMs);
  if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnRedirect, status);
}

}  // namespace

bool Qor_MSSessionForwardAtOnce(T_Qor_MSSession hSession, T_Qor_UInt32 uiKinds,
                                T_Qor_UInt16* pusStatus) {
  if ((uiKinds & e_Qor_MSServiceKindVoice) == 0 || !ReadSettings(hSession)) return false;
  const T_Qor_MSForwarding& settings = hSession->m_stForwarding;
  T_Qor_Contact hTarget = nullptr;
  if (Forwards(hSession, e_Qor_MSForwardDivertAll)) {
    hTarget = settings.m_hDivertContact;
    if (hTarget == nullptr) *pusStatus = kDeclined;
  } else if (Forwards(hSession, e_Qor_MSForwardAlways)) {
    hTarget = settings.m_hAlwaysContact;
  } else {
    return false;
  }
  if (hTarget != nullptr) {
    *pusStatus = Qor_IsSuccess(NameTarget(hSession, hTarget)) ? kMovedTemporarily : kDeclined;
  }
  hSession->m_eState = e_Qor_MSSessionStateTerminating;
  return true;
}

void Qor_MSSessionWatchRinging(T_Qor_MSSession hSession) {
  if (!StillRinging(hSession)) return;
  const T_Qor_UInt32 uiSet = g_uiRingTimeMs;
  Wait(hSession, OnRingTime, uiSet != 0 ? uiSet : kDefaultRingTimeMs);
}

void Qor_MSSessionWatchNoReply(T_Qor_MSSession hSession) {
  if (!StillRinging(hSession) || !ReadSettings(hSession) ||
      !Forwards(hSession, e_Qor_MSForwardNoReply)) {
    return;
  }
  Wait(hSession, OnNoReply, hSession->m_stForwarding.m_ucNoReplySeconds * 1000u);
}

void Qor_MSSessionStopRinging(T_Qor_MSSession hSession) {
  if (hSession->m_hRingTimer != nullptr) Qor_TimerDestroy(&hSession->m_hRingTimer);
}

void Qor_MSManagerSetRingTime(T_Qor_UInt32 uiMilliseconds) { g_uiRingTimeMs = uiMilliseconds; }

bool Qor_MSSessionForwardOnBusy(T_Qor_MSSession hSession, T_Qor_UInt16 usStatus) {
  if (usStatus != kBusyHere || hSession->m_uiPendingCount != 1 || !ReadSettings(hSession) ||
      !Forwards(hSession, e_Qor_MSForwardBusy)) {
    return false;
  }
  // The owner answered for its service: it is not told of it again.
  hSession->m_uiPendingCount = 0;
  return Qor_IsSuccess(Qor_MSSessionRedirect(hSession, hSession->m_stForwarding.m_hBusyContact));
}

T_Qor_Status Qor_MSSessionRedirect(T_Qor_MSSession hSession, T_Qor_Contact hContact) {
  if (hSession->m_eState != e_Qor_MSSessionStateStarting &&
      hSession->m_eState != e_Qor_MSSessionStateProceeding) {
    return QOR_FAIL(kModule, fnRedirect, e_Qor_Status_NotSupported);
  }
  T_Qor_Status status = Qor_MSSessionLock(hSession);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnRedirect, status);
  Qor_MSSessionStopTone(hSession);
  status = NameTarget(hSession, hContact);
  if (Qor_IsSuccess(status)) {
    Qor_MSSessionNotifyIncomingServicesCancel(hSession);
    status = Qor_MSSessionRefuse(hSession, kMovedTemporarily, nullptr);
  }
  Qor_MSSessionUnlock(hSession);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnRedirect, status);
}
