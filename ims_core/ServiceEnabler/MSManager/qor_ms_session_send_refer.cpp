// Our REFER inside a session's dialog (RFC 3515), for a service that
// transfers its peer: to a target (blind), or to the peer of another of our
// sessions, whose dialog the target is to replace (attended, RFC 3891).
#include "qor_call_info.h"
#include "qor_ms_parties_private.h"
#include "qor_ms_readers_private.h"
#include "qor_ms_session_private.h"
#include "qor_msmanager_private.h"

namespace {

// Sends a transfer request over an event subscription tied to an established session.
// Qor_MSSessionSendRefer checks the session under its lock, creates the subscription, lets Prepare
// fill in its parameters and then sends it. Each step runs only while the status is still a
// success, so the first failure skips the rest and is the one reported. A success moves the
// session to Transferring and hands the subscription to the caller; a failure releases it.
constexpr T_Qor_UInt16 kModule = e_Qor_Module_MsSession;
constexpr T_Qor_UInt16 fnSendRefer = 190;

// A URI with its display name, as the name-addr a header takes.
T_Qor_Status NameAddrOf(T_Qor_HSipUri hUri, T_Qor_HString* phText) {
  return Qor_SipUriToString(hUri, phText, 1);
}

// The replaced session's peer, its dialog escaped into the URI's Replaces.
T_Qor_Status ReplacingTargetOf(T_Qor_MSSession hReplaced, T_Qor_HString* phText) {
  // Qor_MSSessionSendRefer still holds the referring session's lock here, so two session locks are
  // held until the unlock below.
  T_Qor_Status status = Qor_MSSessionLock(hReplaced);
  if (Qor_IsFailure(status)) return status;
  Qor_MSOwnedText uri;
  // The call info is tested under the lock; a session without one has no dialog to replace and
  // gives IllegalState.
  status = hReplaced->m_hCallInfo != nullptr
               ? Qor_SessionManagerGetReplacesValue(hReplaced->m_hCallInfo, 1, &uri.h)
               : T_Qor_Status{e_Qor_Status_IllegalState};
  Qor_MSSessionUnlock(hReplaced);
  // The angle brackets are needed because the URI carries a header part after a question mark,
  // which SIP allows in such a header only inside brackets.
  if (Qor_IsSuccess(status)) status = Qor_StringCreateFromAscii("<", phText);
  if (Qor_IsSuccess(status)) status = Qor_StringAppendString(*phText, uri.h);
  if (Qor_IsSuccess(status)) status = Qor_StringAppendAscii(*phText, ">");
  return status;
}

T_Qor_Status SetParam(T_Qor_HEventManager hManager, T_Qor_HEventSubscription hSubscription,
                      T_Qor_Int32 eParam, T_Qor_HString hValue) {
  return Qor_EventManagerSetSubscriptionParam(hManager, hSubscription, eParam, nullptr, hValue);
}

T_Qor_Status Prepare(T_Qor_MSSession hThis, T_Qor_HEventManager hManager,
                     T_Qor_HEventSubscription hSubscription, T_Qor_Contact hTarget,
                     T_Qor_MSSession hReplaced, T_Qor_Bool bSubscribe) {
  Qor_MSOwnedText referTo;
  Qor_MSOwnedText referredBy;
  Qor_MSOwnedText mode;
  T_Qor_Status status = Qor_StringCreateFromAscii("refer", &mode.h);
  if (Qor_IsSuccess(status))
    status = SetParam(hManager, hSubscription, e_Qor_EventParam_ModeRefer, mode.h);
  if (Qor_IsSuccess(status)) {
    // The replaced session wins when both are given: hTarget is then not looked at.
    status = hReplaced != nullptr ? ReplacingTargetOf(hReplaced, &referTo.h)
                                  : Qor_MSSessionContactNameAddr(hThis->m_hContactProvider,
                                                                 hTarget, &referTo.h);
  }
  if (Qor_IsSuccess(status))
    status = SetParam(hManager, hSubscription, e_Qor_EventParam_ReferTo, referTo.h);
  if (Qor_IsSuccess(status)) status = NameAddrOf(hThis->m_hLocalUri, &referredBy.h);
  if (Qor_IsSuccess(status)) {
    status = SetParam(hManager, hSubscription, e_Qor_EventParam_ReferredBy, referredBy.h);
  }
  // Only a zero bSubscribe writes this parameter, with the text "false"; any other value leaves it
  // unset.
  if (Qor_IsSuccess(status) && bSubscribe == 0) {
    Qor_MSOwnedText no;
    status = Qor_StringCreateFromAscii("false", &no.h);
    if (Qor_IsSuccess(status))
      status = SetParam(hManager, hSubscription, e_Qor_EventParam_ReferSub, no.h);
  }
  return status;
}

}  // namespace

T_Qor_Status Qor_MSSessionSendRefer(T_Qor_MSSession hSession, T_Qor_Contact hTarget,
                                    T_Qor_MSSession hReplaced, T_Qor_Bool bSubscribe,
                                    const T_Qor_EventRequestBody* pExtra,
                                    T_Qor_EventResultFn fnResult, T_Qor_EventNotifyFn fnNotify,
                                    T_Qor_UserData pUserData,
                                    T_Qor_HEventSubscription* phSubscription) {
  if (phSubscription == nullptr) return QOR_FAIL(kModule, fnSendRefer, e_Qor_Status_NullPointer);
  // At least one of the two must name where the peer goes. Both argument checks come before the
  // lock, so they can return without unlocking.
  if (hTarget == nullptr && hReplaced == nullptr) {
    return QOR_FAIL(kModule, fnSendRefer, e_Qor_Status_IllegalArgument);
  }
  T_Qor_Status status = Qor_MSSessionLock(hSession);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnSendRefer, status);
  T_Qor_UInt32 services = 0;
  Qor_LinkedListGetCount(hSession->m_hServices, &services);
  T_Qor_HEventManager hManager = Qor_MSEventManager();
  // A session already Transferring fails this test, so a second transfer cannot start while one is
  // running.
  if (hSession->m_iLineStatus != 0 || hSession->m_eState != e_Qor_MSSessionStateConnected) {
    status = e_Qor_Status_IllegalState;
  } else if (services != 1) {
    status = e_Qor_Status_NotSupported;  // the peer is one service's to hand on
  } else if (hManager == nullptr || hSession->m_hSession == nullptr) {
    status = e_Qor_Status_InvalidHandle;
  }
  // Stays null until creation succeeds, which tells the failure branch below whether there is
  // something to release.
  T_Qor_HEventSubscription hSubscription = nullptr;
  if (Qor_IsSuccess(status)) status = Qor_EventManagerCreateSubscription(hManager, &hSubscription);
  if (Qor_IsSuccess(status)) {
    status = Prepare(hSession, hManager, hSubscription, hTarget, hReplaced, bSubscribe);
  }
  if (Qor_IsSuccess(status)) {
    status = Qor_EventManagerSetExtraHeaders(hManager, hSubscription, hSession->m_hSession);
  }
  if (Qor_IsSuccess(status)) {
    // Sent with the session lock held, so another thread that takes this lock sees the session
    // only after its state has been settled below.
    status = Qor_EventManagerRefer(hManager, hSubscription, pExtra, fnResult, fnNotify, pUserData);
  }
  if (Qor_IsSuccess(status)) {
    // Back to Connected when the transfer ends.
    hSession->m_eSavedState = hSession->m_eState;
    hSession->m_eState = e_Qor_MSSessionStateTransferring;
    *phSubscription = hSubscription;
  } else if (hSubscription != nullptr) {
    // The session's state and the caller's *phSubscription are left as they were.
    Qor_EventManagerReleaseSubscription(hManager, hSubscription);
  }
  Qor_MSSessionUnlock(hSession);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnSendRefer, status);
}
