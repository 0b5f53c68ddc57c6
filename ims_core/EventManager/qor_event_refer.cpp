// REFER inside a session's dialog: the session binding, the parties taken
// from the session, the checks of the request and the SIP subscription in
// the session's call that carries it. Its implicit subscription then runs
// like any other: NOTIFYs with sipfrag bodies reach the owner.
#include "qor_call_info.h"
#include "qor_event_manager_private.h"
#include "qor_session_manager.h"
#include "qor_sip_uri.h"

namespace {

// An unset party becomes the session's own, as text with its display name.
T_Qor_Status FillParty(T_Qor_HCallInfo hCallInfo, bool bRemote, OptText* pParty) {
  // A party set earlier wins over the session's, which also makes a second call harmless for one
  // already filled in.
  if (pParty->has_value()) return e_Qor_Status_Success;
  T_Qor_HSipUri hUri = nullptr;
  T_Qor_HString hText = nullptr;
  T_Qor_Status status = bRemote ? Qor_SessionManagerGetRemoteUri(hCallInfo, &hUri)
                                : Qor_SessionManagerGetLocalUri(hCallInfo, &hUri);
  if (Qor_IsSuccess(status)) status = Qor_SipUriToString(hUri, &hText, 1);
  std::string text;
  if (Qor_IsSuccess(status)) status = Qor_EventManagerToText(hText, &text);
  // Both handles are released before the status is looked at, because a failure in the middle can
  // leave the URI without its text.
  Qor_StringDestroy(&hText);
  Qor_SipUriDestroy(&hUri);
  if (Qor_IsFailure(status)) return QOR_EVENT_FAIL(status);
  *pParty = text;
  return e_Qor_Status_Success;
}

// The remote side becomes the target and the local side the subscription's own identity. If the
// second lookup fails, the target filled by the first stays in the record, and a later attempt
// passes over it.
T_Qor_Status FillParties(T_Qor_HEventSubscription hSubscription) {
  T_Qor_HCallInfo hCallInfo = nullptr;
  T_Qor_Status status = Qor_SessionManagerGetCallInfo(
      static_cast<T_Qor_HSession>(hSubscription->hSession), &hCallInfo);
  if (Qor_IsFailure(status)) return QOR_EVENT_FAIL(status);
  status = FillParty(hCallInfo, true, &hSubscription->targetUri);
  return Qor_IsSuccess(status) ? FillParty(hCallInfo, false, &hSubscription->localUri) : status;
}

}  // namespace

// What this stores is the session whose dialog will carry the request; no header is touched. It
// must run before Qor_EventManagerRefer, which refuses a record without a session, and it works
// only while the record is listed and still Prepared. Calling it again in that state replaces the
// session.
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

// A null session with success means that the subscription is not bound to one.
T_Qor_Status Qor_EventManagerGetSubscriptionSession(T_Qor_HEventSubscription hSubscription,
                                                    T_Qor_HEventSession* phSession) {
  if (hSubscription == nullptr || phSession == nullptr)
    return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  Qor_EventLock lock(Qor_EventManagerServiceMutex());
  if (Qor_EventManagerOwnerOf(hSubscription) == nullptr)
    return QOR_EVENT_FAIL(e_Qor_Status_NotFound);
  *phSession = hSubscription->hSession;
  return e_Qor_Status_Success;
}

// The dialog gives From and To; a REFER names its Refer-To target, any
// other package goes as a SUBSCRIBE inside the dialog with no URIs.
T_Qor_Status Qor_EventManagerBuildInDialog(T_Qor_HEventSubscription hSubscription) {
  T_Qor_HSipCall hCall = nullptr;
  T_Qor_Status status = Qor_SessionManagerGetSipCall(
      static_cast<T_Qor_HSession>(hSubscription->hSession), &hCall);
  // The SIP subscription is written straight into the record, so the steps after it, line binding
  // included, find it there.
  if (Qor_IsSuccess(status))
    status = Qor_SipSubscriptionCreateInDialog(&hSubscription->hSipSubscription,
                                               hSubscription->hEventManager->hSipAdapter, hCall);
  if (Qor_IsSuccess(status)) status = Qor_EventManagerBindLine(hSubscription);
  if (Qor_IsFailure(status)) return QOR_EVENT_FAIL(status);
  const bool bRefer = hSubscription->ePackage == e_Qor_EventPackage_Refer;
  // These optionals are read without a test, so they must be filled beforehand.
  // Qor_EventManagerRefer sees to that: FillParties sets the local URI, the package falls back to
  // "refer", and a Refer package without a target is turned away. A new caller has to keep the
  // same conditions.
  const Qor_EventManagerCoreText hReferTo(bRefer ? &*hSubscription->referTo : nullptr),
      hEvent(&*hSubscription->eventPackage), hLocal(&*hSubscription->localUri);
  // An unset expiry (all bits set) goes on as it stands: the REFER carries none.
  status = Qor_SipSubscriptionSetup(hSubscription->hSipSubscription, nullptr, hReferTo.Get(),
                                    static_cast<T_Qor_Int32>(hSubscription->uiExpires),
                                    hEvent.Get());
  if (Qor_IsSuccess(status))
    status = Qor_SipSubscriptionSetLocalIdentity(hSubscription->hSipSubscription, hLocal.Get());
  return status;
}

// The checks run from the handle inwards: listing, session, parties, package, expiry, state,
// target and identities. Parties and a default package are written on the way, so they can remain
// in a record that a later check refuses. The subscriber is started only when all checks and the
// body copy succeeded.
T_Qor_Status Qor_EventManagerRefer(T_Qor_HEventManager hEventManager,
                                   T_Qor_HEventSubscription hSubscription,
                                   const T_Qor_EventRequestBody* pBody, T_Qor_EventResultFn fnResult,
                                   T_Qor_EventNotifyFn fnNotify, T_Qor_UserData pUserData) {
  if (hEventManager == nullptr || hSubscription == nullptr)
    return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  Qor_EventLock lock(hEventManager->hMutex);
  if (!Qor_EventManagerIsListed(hEventManager, hSubscription))
    return QOR_EVENT_FAIL(e_Qor_Status_UnknownFailure);
  if (hSubscription->hSession == nullptr) return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  // The parties come first so that the identity check further down sees the values taken from the
  // session.
  T_Qor_Status status = FillParties(hSubscription);
  if (Qor_IsFailure(status)) return status;
  // This flag follows the mode, not the package. Refer mode may leave the package out, and "refer"
  // is then filled in; any other mode must name its package.
  const bool bRefer = hSubscription->eMode == e_Qor_EventParam_ModeRefer;
  if (!hSubscription->eventPackage && !bRefer) return QOR_EVENT_FAIL(e_Qor_Status_UnknownFailure);
  if (!hSubscription->eventPackage) hSubscription->eventPackage = "refer";
  // Refer mode may leave the expiry unset, since the request then goes without one; the other
  // modes need a number.
  if (!bRefer && hSubscription->uiExpires == kQorEventExpiresUnset)
    return QOR_EVENT_FAIL(e_Qor_Status_NotFound);
  if (hSubscription->eState != e_Qor_EventSubscription_Prepared)
    return QOR_EVENT_FAIL(e_Qor_Status_IllegalState);
  hSubscription->ePackage = Qor_EventManagerPackageOf(*hSubscription->eventPackage);
  // The test goes by the package found from the text and not by the mode, so a record in another
  // mode whose package resolves to Refer needs a target as well. BuildInDialog reads the target
  // for that package without testing it.
  if (hSubscription->ePackage == e_Qor_EventPackage_Refer && !hSubscription->referTo)
    return QOR_EVENT_FAIL(e_Qor_Status_InvalidParameter);
  status = Qor_EventManagerCheckIdentities(hSubscription);
  if (Qor_IsSuccess(status)) status = Qor_EventManagerCopyBody(hSubscription, pBody);
  if (Qor_IsFailure(status)) return status;
  return Qor_EventManagerStartSubscriber(hSubscription, fnResult, fnNotify, pUserData);
}
