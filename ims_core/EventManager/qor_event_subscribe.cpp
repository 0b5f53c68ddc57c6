// The subscriber's side: parameters, the initial SUBSCRIBE, refreshes on
// demand, what the last message carried, unsubscribing and release.
#include "qor_event_manager_private.h"
#include "qor_line.h"
#include "qor_service_manager.h"
#include "qor_sip_uri.h"

namespace {

// BuildOutOfDialog puts this in From in place of the local identity when bPrivacy is set.
constexpr const char* kAnonymous = "\"Anonymous\" <sip:anonymous@anonymous.invalid>";

// The parsed handle serves as a check alone and is destroyed at once. The text handed back comes
// from hValue itself, so a URI is kept exactly as the caller wrote it. Parse and validation
// failures both come out as InvalidHandle.
T_Qor_Status UriText(T_Qor_HString hValue, std::string* pText) {
  T_Qor_HSipUri hUri = nullptr;
  T_Qor_Status status = Qor_SipUriParse(&hUri, hValue);
  if (Qor_IsSuccess(status)) status = Qor_SipUriValidate(hUri);
  Qor_SipUriDestroy(&hUri);
  if (Qor_IsFailure(status)) return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  return Qor_EventManagerToText(hValue, pText);
}

// The text kinds and where each is kept.
OptText* TextOf(T_Qor_HEventSubscription hSubscription, T_Qor_Int32 eParam) {
  // The pointer leads into the record, so it must not outlive it. Null means the kind has no text
  // slot (expiry, privacy, the modes, extra headers), and both callers have to test for that. The
  // asserted identity has a slot although SetParam refuses to write it.
  switch (eParam) {
    case e_Qor_EventParam_TargetUri: return &hSubscription->targetUri;
    case e_Qor_EventParam_LocalUri: return &hSubscription->localUri;
    case e_Qor_EventParam_Event: return &hSubscription->eventPackage;
    case e_Qor_EventParam_PreferredIdentity: return &hSubscription->preferredIdentity;
    case e_Qor_EventParam_AssertedIdentity: return &hSubscription->assertedIdentity;
    case e_Qor_EventParam_ReferTo: return &hSubscription->referTo;
    case e_Qor_EventParam_ReferredBy: return &hSubscription->referredBy;
    case e_Qor_EventParam_ReferSub: return &hSubscription->referSub;
    case e_Qor_EventParam_Accept: return &hSubscription->accept;
    default: return nullptr;
  }
}

// Kinds that need checking or have storage of their own are handled in the switch. The remaining
// text kinds fall through to the TextOf slot below it. Conversions go into locals first, so a
// refused value leaves the previous setting in place.
T_Qor_Status SetParam(T_Qor_HEventSubscription hSubscription, T_Qor_Int32 eParam,
                      T_Qor_HString hName, T_Qor_HString hValue) {
  std::string text;
  // The comparison is numeric, so the order of the enum decides which kinds are frozen once the
  // subscription has left Prepared. Renumbering or inserting a kind at or below Event changes what
  // may still be set later.
  const bool bBound = eParam <= e_Qor_EventParam_Event;
  if (bBound && hSubscription->eState != e_Qor_EventSubscription_Prepared)
    return QOR_EVENT_FAIL(e_Qor_Status_UnknownFailure);
  switch (eParam) {
    case e_Qor_EventParam_TargetUri:
    case e_Qor_EventParam_LocalUri:
    case e_Qor_EventParam_PreferredIdentity: {
      const T_Qor_Status status = UriText(hValue, &text);
      if (Qor_IsFailure(status)) return status;
      *TextOf(hSubscription, eParam) = text;
      return e_Qor_Status_Success;
    }
    case e_Qor_EventParam_Expires: {
      T_Qor_UInt32 uiExpires = 0;
      // Converted into a local, so text that is not a number leaves the earlier expiry untouched.
      const T_Qor_Status status = Qor_StringConvertStringToUnsigned(hValue, &uiExpires);
      if (Qor_IsFailure(status)) return QOR_EVENT_FAIL(status);
      hSubscription->uiExpires = uiExpires;
      return e_Qor_Status_Success;
    }
    // The kind itself is the value stored and hValue is not looked at. PutHeaders later compares
    // eMode with ModeRefer to decide on the refer headers.
    case e_Qor_EventParam_ModeSubscribe:
    case e_Qor_EventParam_ModeRefer: hSubscription->eMode = eParam; return e_Qor_Status_Success;
    case e_Qor_EventParam_Privacy: {
      Qor_EventManagerToText(hValue, &text);
      // An exact match with case: "ID" or an empty text is refused, and bPrivacy keeps its old
      // value.
      if (text != "id" && text != "none") return QOR_EVENT_FAIL(e_Qor_Status_UnknownFailure);
      hSubscription->bPrivacy = text == "id" ? 1 : 0;
      return e_Qor_Status_Success;
    }
    // GetParam can return an asserted identity, but it cannot be set through this path.
    case e_Qor_EventParam_AssertedIdentity: return QOR_EVENT_FAIL(e_Qor_Status_UnknownFailure);
    case e_Qor_EventParam_ExtraHeader: {
      std::string name;
      // This is the one kind that uses hName, so the name is checked here and not in the public
      // function.
      if (hName == nullptr || Qor_IsFailure(Qor_EventManagerToText(hName, &name)))
        return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
      Qor_EventManagerToText(hValue, &text);
      // Appended without looking for the same name: setting one header twice sends it twice, in
      // the order given.
      hSubscription->headers.emplace_back(name, text);
      return e_Qor_Status_Success;
    }
    // Kind 14 gets a status of its own, different from the UnknownFailure for kinds without a text
    // slot. GetParam answers it the same way.
    case 14: return QOR_EVENT_FAIL(e_Qor_Status_OutOfBounds);
    default: break;
  }
  // Reached by the event, Refer-To, Referred-By, Refer-Sub and Accept kinds. Their text is stored
  // without the URI check that the identities above go through.
  OptText* pText = TextOf(hSubscription, eParam);
  if (pText == nullptr) return QOR_EVENT_FAIL(e_Qor_Status_UnknownFailure);
  const T_Qor_Status status = Qor_EventManagerToText(hValue, &text);
  if (Qor_IsFailure(status)) return status;
  *pText = text;
  // The package id is derived from the event text, so new text makes the old id stale. Subscribe
  // works it out again before anything there depends on it.
  if (eParam == e_Qor_EventParam_Event) hSubscription->ePackage = e_Qor_EventPackage_Unknown;
  return e_Qor_Status_Success;
}

// Expiry and privacy are turned into text here, and the other readable kinds come from their
// TextOf slot. Modes and extra headers cannot be read back and end in InvalidParameter.
T_Qor_Status GetParam(T_Qor_HEventSubscription hSubscription, T_Qor_Int32 eParam,
                      T_Qor_HString* phValue) {
  switch (eParam) {
    case e_Qor_EventParam_Expires:
      // The unset marker is an ordinary number in the field, so it has to be caught before it is
      // printed as if it were an expiry.
      if (hSubscription->uiExpires == kQorEventExpiresUnset)
        return QOR_EVENT_FAIL(e_Qor_Status_UnknownFailure);
      return Qor_EventManagerNewString(std::to_string(hSubscription->uiExpires), phValue);
    case e_Qor_EventParam_Privacy:
      // Privacy has no unset state: a subscription on which it is off reads as "none".
      return Qor_EventManagerNewString(hSubscription->bPrivacy ? "id" : "none", phValue);
    case 14: return QOR_EVENT_FAIL(e_Qor_Status_OutOfBounds);
    default: break;
  }
  const OptText* pText = TextOf(hSubscription, eParam);
  if (pText == nullptr) return QOR_EVENT_FAIL(e_Qor_Status_InvalidParameter);
  // A known text kind that has no value yet fails with UnknownFailure, which sets it apart from
  // the InvalidParameter of a kind that has no text at all.
  if (!pText->has_value()) return QOR_EVENT_FAIL(e_Qor_Status_UnknownFailure);
  return Qor_EventManagerNewString(**pText, phValue);
}

// Target, local identity and event set (12), expiry set (30).
T_Qor_Status CheckRequired(T_Qor_HEventSubscription hSubscription) {
  // Later steps dereference these three optionals without testing them again, such as
  // *eventPackage in Subscribe and *targetUri in BuildOutOfDialog, so this check has to come
  // before them.
  if (!hSubscription->targetUri || !hSubscription->localUri || !hSubscription->eventPackage)
    return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  if (hSubscription->uiExpires == kQorEventExpiresUnset)
    return QOR_EVENT_FAIL(e_Qor_Status_NotFound);
  return e_Qor_Status_Success;
}

// Asks the manager's fnIdentityState callback about one identity. An identity that is not set, or
// a manager without the callback, passes. State 0 is the one answer accepted, and any other gives
// IllegalArgument.
T_Qor_Status CheckIdentity(T_Qor_HEventManager hManager, const OptText& identity) {
  if (!identity.has_value() || hManager->fnIdentityState == nullptr) return e_Qor_Status_Success;
  T_Qor_HString hIdentity = nullptr;
  // Starts at a refused value, so a callback that reports success without writing a state does not
  // let the identity through.
  T_Qor_Int32 eState = -1;
  T_Qor_Status status = Qor_EventManagerNewString(*identity, &hIdentity);
  if (Qor_IsSuccess(status)) status = hManager->fnIdentityState(hIdentity, &eState);
  // Destroyed before the status is looked at, so the failure returns below do not leak the string.
  Qor_StringDestroy(&hIdentity);
  if (Qor_IsFailure(status)) return QOR_EVENT_FAIL(status);
  if (eState != 0) return QOR_EVENT_FAIL(e_Qor_Status_IllegalArgument);
  return e_Qor_Status_Success;
}

// The lookup every operation starts with: 12 for null handles, 11 unknown.
T_Qor_Status Listed(T_Qor_HEventManager hManager, T_Qor_HEventSubscription hSubscription) {
  if (hManager == nullptr || hSubscription == nullptr)
    return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  // Has to come before any field of the record is read, because the caller may still hold a handle
  // that has since been taken off the manager's list.
  if (!Qor_EventManagerIsListed(hManager, hSubscription))
    return QOR_EVENT_FAIL(e_Qor_Status_UnknownFailure);
  return e_Qor_Status_Success;
}

// The lookup and the parameters Subscribe, Resubscribe and Unsubscribe need.
T_Qor_Status Checked(T_Qor_HEventManager hManager, T_Qor_HEventSubscription hSubscription) {
  const T_Qor_Status status = Listed(hManager, hSubscription);
  return Qor_IsSuccess(status) ? CheckRequired(hSubscription) : status;
}

// The record of a read of the last message: listed, and not between requests.
T_Qor_Status Readable(T_Qor_HEventManager hManager, T_Qor_HEventSubscription hSubscription) {
  const T_Qor_Status status = Listed(hManager, hSubscription);
  if (Qor_IsFailure(status)) return status;
  // A Prepared subscription passes here. The readers then answer NotFound themselves when no
  // response or message has been kept.
  if (hSubscription->eState == e_Qor_EventSubscription_Sending ||
      hSubscription->eState == e_Qor_EventSubscription_Ended)
    return QOR_EVENT_FAIL(e_Qor_Status_IllegalState);
  return e_Qor_Status_Success;
}

// True when Refer-Sub was set to "false" in any letter case. An unset value counts as not false,
// and ReleaseSubscription then takes its usual path.
bool ReferSubFalse(T_Qor_HEventSubscription hSubscription) {
  return hSubscription->referSub.has_value() &&
         Qor_EventManagerEqualNoCase(*hSubscription->referSub, "false");
}

// The kept request body (or none) goes on the SIP subscription's next SUBSCRIBE.
T_Qor_Status SetRequestBody(T_Qor_HEventSubscription hSubscription) {
  // Called even when there is no kept body, with both texts built from null. Resubscribe reuses
  // the same SIP subscription, so skipping the call could leave the body of an earlier request in
  // place.
  const auto* pCopy = hSubscription->requestBody.get();
  const Qor_EventManagerCoreText text(pCopy ? &pCopy->sBody : nullptr);
  const Qor_EventManagerCoreText type(pCopy ? &pCopy->sContentType : nullptr);
  return Qor_SipSubscriptionSetBody(hSubscription->hSipSubscription, text.Get(), type.Get());
}

// A new SIP subscription on the local identity's line: From (anonymous with
// privacy, while the request still follows the local identity's
// registration), target, expiry and event.
T_Qor_Status BuildOutOfDialog(T_Qor_HEventSubscription hSubscription) {
  // On a failure after this point the new handle stays in the record. SendInitial terminates a
  // leftover one before it builds again.
  T_Qor_Status status = Qor_SipSubscriptionCreate(&hSubscription->hSipSubscription,
                                                  hSubscription->hEventManager->hSipAdapter);
  if (Qor_IsSuccess(status)) status = Qor_EventManagerBindLine(hSubscription);
  if (Qor_IsFailure(status)) return QOR_EVENT_FAIL(status);
  const std::string from = hSubscription->bPrivacy ? kAnonymous : *hSubscription->localUri;
  // The SIP call takes a signed 32-bit expiry, so larger values are capped before the cast:
  // 3000000000 becomes 2147483647, while 3600 stays as it is. Without the cap the cast would turn
  // 3000000000 negative.
  const auto iExpires = static_cast<T_Qor_Int32>(
      hSubscription->uiExpires > 0x7FFFFFFFu ? 0x7FFFFFFFu : hSubscription->uiExpires);
  const Qor_EventManagerCoreText hFrom(&from), hTo(&*hSubscription->targetUri),
      hEvent(&*hSubscription->eventPackage);
  status = Qor_SipSubscriptionSetup(hSubscription->hSipSubscription, hFrom.Get(), hTo.Get(),
                                    iExpires, hEvent.Get());
  const Qor_EventManagerCoreText hLocal(&*hSubscription->localUri);
  if (Qor_IsSuccess(status) && hSubscription->bPrivacy)
    status = Qor_SipSubscriptionSetLocalIdentity(hSubscription->hSipSubscription, hLocal.Get());
  return status;
}

}  // namespace

// hValue must not be null for any kind, even for the modes, which ignore its content. hName
// matters for extra headers alone and may be null otherwise.
T_Qor_Status Qor_EventManagerSetSubscriptionParam(T_Qor_HEventManager hEventManager,
                                                  T_Qor_HEventSubscription hSubscription,
                                                  T_Qor_Int32 eParam, T_Qor_HString hName,
                                                  T_Qor_HString hValue) {
  if (hValue == nullptr) return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  // hEventManager is not checked yet, so a null manager gives the lock a null mutex and Listed
  // refuses the call on the next line. The other functions that take a manager use the same
  // pattern.
  Qor_EventLock lock(hEventManager != nullptr ? hEventManager->hMutex : nullptr);
  const T_Qor_Status status = Listed(hEventManager, hSubscription);
  return Qor_IsSuccess(status) ? SetParam(hSubscription, eParam, hName, hValue) : status;
}

// On success *phValue holds a string made by Qor_EventManagerNewString, the kind CheckIdentity
// releases with Qor_StringDestroy. It is set to null before the lookup, so a refused handle leaves
// no old value behind.
T_Qor_Status Qor_EventManagerGetSubscriptionParam(T_Qor_HEventManager hEventManager,
                                                  T_Qor_HEventSubscription hSubscription,
                                                  T_Qor_Int32 eParam, T_Qor_HString* phValue) {
  if (phValue == nullptr) return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  *phValue = nullptr;
  Qor_EventLock lock(hEventManager != nullptr ? hEventManager->hMutex : nullptr);
  const T_Qor_Status status = Listed(hEventManager, hSubscription);
  return Qor_IsSuccess(status) ? GetParam(hSubscription, eParam, phValue) : status;
}

// Reads ePackage, so the package must have been worked out first, as Subscribe does. The reg
// package skips the identity checks altogether. For the others the checks stop at the first
// identity that is refused, and its status is returned.
T_Qor_Status Qor_EventManagerCheckIdentities(T_Qor_HEventSubscription hSubscription) {
  if (hSubscription->ePackage == e_Qor_EventPackage_Reg) return e_Qor_Status_Success;
  T_Qor_HEventManager hManager = hSubscription->hEventManager;
  T_Qor_Status status = CheckIdentity(hManager, hSubscription->localUri);
  if (Qor_IsSuccess(status)) status = CheckIdentity(hManager, hSubscription->preferredIdentity);
  if (Qor_IsSuccess(status)) status = CheckIdentity(hManager, hSubscription->referredBy);
  return status;
}

// A null pBody succeeds and leaves whatever body the record already holds. A caller that wants no
// body must clear requestBody first, as Resubscribe does.
T_Qor_Status Qor_EventManagerCopyBody(T_Qor_HEventSubscription hSubscription,
                                      const T_Qor_EventRequestBody* pBody) {
  if (pBody == nullptr) return e_Qor_Status_Success;
  if (pBody->hContentType == nullptr || pBody->hBody == nullptr)
    return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  // The length is tested for zero and not used further: the copied text comes from hBody.
  if (pBody->uiLength == 0) return QOR_EVENT_FAIL(e_Qor_Status_InvalidParameter);
  // Built aside and moved into the record after both texts have been copied, so a failed copy does
  // not leave a body without its content type.
  auto copy = std::make_unique<T_Qor_EventRequestBodyCopy>();
  T_Qor_Status status = Qor_EventManagerToText(pBody->hContentType, &copy->sContentType);
  if (Qor_IsSuccess(status)) status = Qor_EventManagerToText(pBody->hBody, &copy->sBody);
  if (Qor_IsFailure(status)) return status;
  hSubscription->requestBody = std::move(copy);
  return e_Qor_Status_Success;
}

// Takes no lock and makes no lookup, unlike SetSubscriptionParam, so the caller must already know
// that the record is valid.
T_Qor_Status Qor_EventManagerSetExpiresOf(T_Qor_HEventSubscription hSubscription,
                                          T_Qor_UInt32 uiExpires) {
  hSubscription->uiExpires = uiExpires;
  return e_Qor_Status_Success;
}

// Rebuilds the complete header set of the SIP subscription from the record. With bSubscriber
// false, just the extra headers are sent.
T_Qor_Status Qor_EventManagerPutHeaders(T_Qor_HEventSubscription hSubscription, bool bSubscriber) {
  T_Qor_HSipSubscription hSip = hSubscription->hSipSubscription;
  // Refreshes go out on the same SIP subscription, so without clearing, each one would add the
  // same headers again.
  T_Qor_Status status = Qor_SipSubscriptionClearHeaders(hSip);
  std::vector<std::pair<std::string, std::string>> headers;
  if (bSubscriber) {
    if (hSubscription->accept) headers.emplace_back("Accept", *hSubscription->accept);
    if (hSubscription->preferredIdentity)
      headers.emplace_back("P-Preferred-Identity", *hSubscription->preferredIdentity);
    // Referred-By and Refer-Sub depend on the mode. If they were set in another mode they stay in
    // the record and are not sent.
    if (hSubscription->eMode == e_Qor_EventParam_ModeRefer && hSubscription->referredBy)
      headers.emplace_back("Referred-By", *hSubscription->referredBy);
    if (hSubscription->eMode == e_Qor_EventParam_ModeRefer && hSubscription->referSub)
      headers.emplace_back("Refer-Sub", *hSubscription->referSub);
    // Sent in both cases, so a subscriber without privacy says "none" explicitly.
    headers.emplace_back("Privacy", hSubscription->bPrivacy ? "id" : "none");
  }
  // Extra headers go last and are added, not merged: one with the same name as a header above
  // appears next to it.
  headers.insert(headers.end(), hSubscription->headers.begin(), hSubscription->headers.end());
  for (const auto& header : headers) {
    // Tested at the top of the loop so that a failed clear adds nothing, and a failed add stops
    // the rest.
    if (Qor_IsFailure(status)) break;
    const Qor_EventManagerCoreText hName(&header.first), hValue(&header.second);
    status = Qor_SipSubscriptionAddHeader(hSip, hName.Get(), hValue.Get());
  }
  return Qor_IsSuccess(status) ? status : QOR_EVENT_FAIL(status);
}

// Chooses the line whose identity matches the local one. Having no match is not an error: 255 is
// then set as the line id, and the function fails just for missing handles or when the SIP
// subscription refuses the id.
T_Qor_Status Qor_EventManagerBindLine(T_Qor_HEventSubscription hSubscription) {
  if (hSubscription == nullptr || hSubscription->hEventManager == nullptr)
    return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  // Subscribe already holds this mutex when it gets here through BuildOutOfDialog, so the code
  // depends on the lock being re-entrant.
  Qor_EventLock lock(hSubscription->hEventManager->hMutex);
  T_Qor_ServiceManager hService = nullptr;
  T_Qor_UInt8 ucLine = 255;
  const Qor_EventManagerCoreText hIdentity(hSubscription->localUri ? &*hSubscription->localUri
                                                                   : nullptr);
  // Without an identity or a service manager the search is skipped and ucLine keeps its initial
  // 255. After a failed search it is set back to 255, whatever the search may have written to it.
  if (hIdentity.Get() != nullptr && Qor_IsSuccess(Qor_ServiceManagerGetHandle(&hService)) &&
      Qor_IsFailure(Qor_ServiceManagerFindLineByPuid(hService, &ucLine, hIdentity.Get())))
    ucLine = 255;
  const T_Qor_Status status = Qor_SipSubscriptionSetLineId(hSubscription->hSipSubscription, ucLine);
  return Qor_IsSuccess(status) ? status : QOR_EVENT_FAIL(status);
}

// The initial request: a SUBSCRIBE on a SIP subscription of its own, or,
// for a subscription bound to a session, a request inside the session's
// dialog; then its headers and the kept body (state 0, then 1).
T_Qor_Status Qor_EventManagerSendInitial(T_Qor_HEventSubscription hSubscription,
                                         const T_Qor_EventRequestContext& context) {
  const bool bInDialog = hSubscription->hSession != nullptr;
  // A refer request can go out only inside a session's dialog. The test stands before the old SIP
  // subscription is terminated, so a refusal changes nothing.
  if (!bInDialog && hSubscription->ePackage == e_Qor_EventPackage_Refer)
    return QOR_EVENT_FAIL(e_Qor_Status_NotImplemented);
  // A failed attempt can leave its SIP subscription in the record while the state is still
  // Prepared, and Subscribe may then be called again. Dropping it here keeps the new one from
  // overwriting the handle.
  if (hSubscription->hSipSubscription != nullptr)
    Qor_SipSubscriptionTerminate(&hSubscription->hSipSubscription);
  T_Qor_Status status = bInDialog ? Qor_EventManagerBuildInDialog(hSubscription)
                                  : BuildOutOfDialog(hSubscription);
  // Headers and body are stored on the SIP subscription, so they have to follow the build step
  // that creates it.
  if (Qor_IsSuccess(status)) status = Qor_EventManagerPutHeaders(hSubscription, true);
  if (Qor_IsSuccess(status)) status = SetRequestBody(hSubscription);
  if (Qor_IsFailure(status)) return QOR_EVENT_FAIL(status);
  // Set before the request is handed over. From here until Sent, Readable refuses reads of the
  // last message.
  hSubscription->eState = e_Qor_EventSubscription_Sending;
  T_Qor_HSipSubscription hSip = hSubscription->hSipSubscription;
  // SendWithContext supplies pId, which the SIP layer carries as the response handler's user data
  // in place of the caller's pUserData.
  status = Qor_EventManagerSendWithContext(hSubscription, context, [hSip](T_Qor_UserData pId) {
    return Qor_SipSubscriptionSendSubscribe(hSip, Qor_EventManagerOnSubscribeResponse, pId,
                                            &Qor_EventManagerSipHandlers());
  });
  if (Qor_IsSuccess(status)) hSubscription->eState = e_Qor_EventSubscription_Sent;
  return status;
}

// The callbacks are kept twice: in the record, for as long as the subscription runs, and in the
// context of this one request. Unsubscribe later takes the user data from the record's copy.
T_Qor_Status Qor_EventManagerStartSubscriber(T_Qor_HEventSubscription hSubscription,
                                             T_Qor_EventResultFn fnResult,
                                             T_Qor_EventNotifyFn fnNotify,
                                             T_Qor_UserData pUserData) {
  // ReleaseSubscription reads this flag to tell subscriptions started here from incoming ones,
  // which it ends differently.
  hSubscription->bOutgoing = 1;
  auto callbacks = std::make_unique<T_Qor_EventSubscriptionCallbacks>();
  callbacks->fnResult = fnResult;
  callbacks->fnNotify = fnNotify;
  callbacks->pUserData = pUserData;
  hSubscription->callbacks = std::move(callbacks);
  T_Qor_EventRequestContext context;
  context.pUserData = pUserData;
  context.fnResult = fnResult;
  context.fnNotify = fnNotify;
  return Qor_EventManagerSendInitial(hSubscription, context);
}

// Works once per subscription, since it demands Prepared and a sent request leaves that state. A
// failure in the checks leaves the state alone, so the caller can correct a parameter and try
// again.
T_Qor_Status Qor_EventManagerSubscribe(T_Qor_HEventManager hEventManager,
                                       T_Qor_HEventSubscription hSubscription,
                                       const T_Qor_EventRequestBody* pBody,
                                       T_Qor_EventResultFn fnResult, T_Qor_EventNotifyFn fnNotify,
                                       T_Qor_UserData pUserData) {
  Qor_EventLock lock(hEventManager != nullptr ? hEventManager->hMutex : nullptr);
  T_Qor_Status status = Checked(hEventManager, hSubscription);
  if (Qor_IsFailure(status)) return status;
  if (hSubscription->eState != e_Qor_EventSubscription_Prepared)
    return QOR_EVENT_FAIL(e_Qor_Status_IllegalState);
  // Must come before the identity check, which exempts the reg package, and before SendInitial,
  // which treats refer differently.
  hSubscription->ePackage = Qor_EventManagerPackageOf(*hSubscription->eventPackage);
  if (hSubscription->ePackage == e_Qor_EventPackage_Refer && !hSubscription->referTo)
    return QOR_EVENT_FAIL(e_Qor_Status_InvalidParameter);
  status = Qor_EventManagerCheckIdentities(hSubscription);
  if (Qor_IsSuccess(status)) status = Qor_EventManagerCopyBody(hSubscription, pBody);
  if (Qor_IsFailure(status)) return status;
  return Qor_EventManagerStartSubscriber(hSubscription, fnResult, fnNotify, pUserData);
}

T_Qor_Status Qor_EventManagerResubscribe(T_Qor_HEventManager hEventManager,
                                         T_Qor_HEventSubscription hSubscription,
                                         const T_Qor_EventRequestBody* pBody,
                                         T_Qor_EventResultFn fnRefreshResult,
                                         T_Qor_EventNotifyFn fnNotify, T_Qor_UserData pUserData) {
  Qor_EventLock lock(hEventManager != nullptr ? hEventManager->hMutex : nullptr);
  T_Qor_Status status = Checked(hEventManager, hSubscription);
  if (Qor_IsFailure(status)) return status;
  // Tested before the state, so a caller whose refresh is still running gets ResubscribeInProgress
  // and not a general state error.
  if (hSubscription->bRefreshPending) return QOR_EVENT_FAIL(e_Qor_Status_ResubscribeInProgress);
  if (hSubscription->eState != e_Qor_EventSubscription_Established)
    return QOR_EVENT_FAIL(e_Qor_Status_IllegalState);
  // uiExpires is read afresh, so a value changed since the first SUBSCRIBE goes out with this
  // refresh, capped in the same way.
  const auto iExpires = static_cast<T_Qor_Int32>(
      hSubscription->uiExpires > 0x7FFFFFFFu ? 0x7FFFFFFFu : hSubscription->uiExpires);
  Qor_SipSubscriptionSetRequestedExpires(hSubscription->hSipSubscription, iExpires);
  // CopyBody leaves an existing body alone when pBody is null, so without this reset the previous
  // request's body would be sent again.
  hSubscription->requestBody.reset();
  status = Qor_EventManagerCopyBody(hSubscription, pBody);
  // A refresh checks the preferred identity again but not the local or Referred-By one, and the
  // reg package is exempt here too.
  if (Qor_IsSuccess(status) && hSubscription->ePackage != e_Qor_EventPackage_Reg) {
    status = CheckIdentity(hEventManager, hSubscription->preferredIdentity);
  }
  if (Qor_IsSuccess(status)) status = Qor_EventManagerPutHeaders(hSubscription, true);
  if (Qor_IsSuccess(status)) status = SetRequestBody(hSubscription);
  if (Qor_IsFailure(status)) return status;
  T_Qor_EventRequestContext context;
  context.pUserData = pUserData;
  // The result goes to fnRefreshResult for this request alone. The callbacks stored by
  // StartSubscriber are not replaced.
  context.fnRefreshResult = fnRefreshResult;
  context.fnNotify = fnNotify;
  T_Qor_HSipSubscription hSip = hSubscription->hSipSubscription;
  status = Qor_EventManagerSendWithContext(hSubscription, context, [hSip](T_Qor_UserData pId) {
    return Qor_SipSubscriptionSendRefresh(hSip, Qor_EventManagerOnRefreshResponse, pId);
  });
  // Set once the refresh has been handed over. While it is set, another Resubscribe is refused and
  // Unsubscribe is put off.
  if (Qor_IsSuccess(status)) hSubscription->bRefreshPending = 1;
  return status;
}

T_Qor_Status Qor_EventManagerGetLastResponse(T_Qor_HEventManager hEventManager,
                                             T_Qor_HEventSubscription hSubscription,
                                             T_Qor_UInt16* pusStatusCode, T_Qor_HString* phReason) {
  if (pusStatusCode == nullptr || phReason == nullptr)
    return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  *phReason = nullptr;
  Qor_EventLock lock(hEventManager != nullptr ? hEventManager->hMutex : nullptr);
  const T_Qor_Status status = Readable(hEventManager, hSubscription);
  if (Qor_IsFailure(status)) return status;
  // A separate flag marks that a response was kept, so usLastStatus needs no special value for
  // "none yet".
  if (!hSubscription->bHasLastResponse) return QOR_EVENT_FAIL(e_Qor_Status_NotFound);
  *pusStatusCode = hSubscription->usLastStatus;
  return Qor_EventManagerNewString(hSubscription->sLastReason, phReason);
}

T_Qor_Status Qor_EventManagerGetHeader(T_Qor_HEventManager hEventManager,
                                       T_Qor_HEventSubscription hSubscription, T_Qor_HString hName,
                                       T_Qor_HString* phValue) {
  if (hName == nullptr || phValue == nullptr) return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  *phValue = nullptr;
  Qor_EventLock lock(hEventManager != nullptr ? hEventManager->hMutex : nullptr);
  const T_Qor_Status status = Readable(hEventManager, hSubscription);
  if (Qor_IsFailure(status)) return status;
  if (hSubscription->hLastMessage == nullptr) return QOR_EVENT_FAIL(e_Qor_Status_NotFound);
  T_Qor_UInt16* pIterator = nullptr;
  const T_Qor_Status found =
      Qor_SipMessageGetHeaderByName(hSubscription->hLastMessage, hName, 0, &pIterator, phValue);
  // Freed before the result is examined, so both returns below release it.
  Qor_SipMessageFreeHeaderIterator(&pIterator);
  // A lookup that succeeds without giving a value is reported as NotFound, so success here means
  // *phValue is set.
  if (Qor_IsSuccess(found) && *phValue == nullptr) return QOR_EVENT_FAIL(e_Qor_Status_NotFound);
  return found;
}

T_Qor_Status Qor_EventManagerDisableAutoRefresh(T_Qor_HEventSubscription hSubscription) {
  // There is no manager argument, so the service-wide mutex is taken and OwnerOf finds the manager
  // that holds the handle. An unknown handle gives NotFound.
  Qor_EventLock lock(Qor_EventManagerServiceMutex());
  if (Qor_EventManagerOwnerOf(hSubscription) == nullptr)
    return QOR_EVENT_FAIL(e_Qor_Status_NotFound);
  hSubscription->bAutoRefresh = 0;
  // The flag is cleared in any state, but a timer is stopped just for an established subscription
  // that has a SIP side.
  if (hSubscription->eState == e_Qor_EventSubscription_Established &&
      hSubscription->hSipSubscription != nullptr)
    return Qor_SipSubscriptionStopRefreshTimer(hSubscription->hSipSubscription);
  return e_Qor_Status_Success;
}

// Takes one of three paths: it puts the request off while a refresh or notify callback is running,
// sends an unsubscribe for an established subscription, or ends the record locally. Success means
// the request was accepted, not that the subscription is over.
T_Qor_Status Qor_EventManagerUnsubscribe(T_Qor_HEventManager hEventManager,
                                         T_Qor_HEventSubscription hSubscription,
                                         T_Qor_EventResultFn fnUnsubscribeResult,
                                         T_Qor_EventNotifyFn fnNotify, T_Qor_UserData pUserData) {
  Qor_EventLock lock(hEventManager != nullptr ? hEventManager->hMutex : nullptr);
  T_Qor_Status status = Checked(hEventManager, hSubscription);
  if (Qor_IsFailure(status)) return status;
  // Copied because the listeners and the callback below may change the record. The later branches
  // go by the state at the time of the call.
  const T_Qor_Int32 eState = hSubscription->eState;
  // A range test that relies on the order of the enum. It refuses a subscription that is still
  // Prepared or Sending as well as one already ending.
  if (eState < e_Qor_EventSubscription_Sent || eState > e_Qor_EventSubscription_Established)
    return QOR_EVENT_FAIL(e_Qor_Status_IllegalState);
  if (hSubscription->pendingUnsubscribe != nullptr)
    return QOR_EVENT_FAIL(e_Qor_Status_UnknownFailure);
  // The callbacks and user data are kept in the record and nothing is sent yet. One request can
  // wait at a time, and a second is refused by the test above.
  if (hSubscription->bRefreshPending || hSubscription->bInNotifyCallback) {
    hSubscription->pendingUnsubscribe.reset(
        new T_Qor_EventPendingUnsubscribe{fnUnsubscribeResult, fnNotify, pUserData});
    return e_Qor_Status_Success;
  }
  hSubscription->eEndCause = 1;
  Qor_EventManagerNotifyListeners(hSubscription, e_Qor_Status_EventPackageTerminated);
  // A listener may have released the subscription, so the record is looked up again before it is
  // touched. If it has gone there is nothing left to do, and the call succeeds.
  if (!Qor_EventManagerIsListed(hEventManager, hSubscription)) return e_Qor_Status_Success;
  T_Qor_EventRequestContext context;
  context.pUserData = pUserData;
  context.fnUnsubscribeResult = fnUnsubscribeResult;
  context.fnNotify = fnNotify;
  context.hEventManager = hEventManager;
  context.ullSerial = hSubscription->ullSerial;
  // Reg subscriptions take the local path below even when established, so no unsubscribe request
  // is sent from here for them.
  if (eState == e_Qor_EventSubscription_Established &&
      hSubscription->ePackage != e_Qor_EventPackage_Reg) {
    // A refusal still completes, from a timer, with 11.
    if (Qor_IsFailure(Qor_EventManagerSendUnsubscribe(hSubscription, context)))
      Qor_EventManagerArmTimer(context, Qor_EventManagerCompleteFailedUnsubscribe, 0);
    return e_Qor_Status_Success;
  }
  // Nothing established to end on the wire: the record goes now and the
  // owner hears the outcome from a timer.
  T_Qor_UserData pSubscribeUser =
      hSubscription->callbacks ? hSubscription->callbacks->pUserData : pUserData;
  if (eState != e_Qor_EventSubscription_Established && fnUnsubscribeResult != nullptr) {
    // pSubscribeUser was copied out beforehand because this reset destroys the structure it came
    // from.
    hSubscription->callbacks.reset();
    fnUnsubscribeResult(hSubscription, pSubscribeUser, e_Qor_Status_UnknownFailure);
    // The callback may have released the subscription too, so the lookup is repeated before the
    // record is changed.
    if (!Qor_EventManagerIsListed(hEventManager, hSubscription)) return e_Qor_Status_Success;
  }
  hSubscription->eState = e_Qor_EventSubscription_Ended;
  // From here Listed refuses the handle. The record is still needed, and the manager's ending list
  // holds it for the timer's completion.
  Qor_EventManagerUnlist(hSubscription);
  if (hSubscription->hSipSubscription != nullptr)
    Qor_SipSubscriptionTerminate(&hSubscription->hSipSubscription);
  hEventManager->ending.push_back(hSubscription);
  return Qor_EventManagerArmTimer(context, Qor_EventManagerCompleteLocalUnsubscribe, 0);
}

T_Qor_Status Qor_EventManagerReleaseSubscription(T_Qor_HEventManager hEventManager,
                                                 T_Qor_HEventSubscription hSubscription) {
  Qor_EventLock lock(hEventManager != nullptr ? hEventManager->hMutex : nullptr);
  const T_Qor_Status status = Listed(hEventManager, hSubscription);
  if (Qor_IsFailure(status)) return status;
  // A subscription still running on the wire is only marked; one that never
  // went out has no SIP side to wait for.
  if (hSubscription->bOutgoing && !ReferSubFalse(hSubscription) &&
      hSubscription->hSipSubscription != nullptr) {
    // The owner's callbacks go at once although the SIP side still runs. The flag leaves the
    // record to be discarded when that is done.
    hSubscription->callbacks.reset();
    hSubscription->bDiscardWhenDone = 1;
    return e_Qor_Status_Success;
  }
  hSubscription->eEndCause = 1;
  Qor_EventManagerNotifyListeners(hSubscription, e_Qor_Status_EventPackageTerminated);
  // Listeners may have removed the record, and reading its state below would then be invalid.
  if (!Qor_EventManagerIsListed(hEventManager, hSubscription)) return e_Qor_Status_Success;
  const bool bEndingIncoming = !hSubscription->bOutgoing &&
                               (hSubscription->eState == e_Qor_EventSubscription_Unsubscribing ||
                                hSubscription->eState == e_Qor_EventSubscription_Ending);
  // The flag may already be set, for instance by a listener that called release itself. Such a
  // record is left marked and not ended a second time.
  if (bEndingIncoming || hSubscription->bDiscardWhenDone) {
    hSubscription->bDiscardWhenDone = 1;
    return e_Qor_Status_Success;
  }
  // Reached by outgoing subscriptions without a SIP side or with Refer-Sub "false", and by
  // incoming ones that are not already ending, unless the record is already marked for discard.
  Qor_EventManagerEnd(hSubscription);
  return e_Qor_Status_Success;
}

// Gives the cause of the end, not the state itself, and answers only from Unsubscribing to Ended
// in enum order. A subscription still running gets IllegalState and *puiEndCause is left
// unwritten.
T_Qor_Status Qor_EventManagerGetSubscriptionState(T_Qor_HEventSubscription hSubscription,
                                                  T_Qor_UInt32* puiEndCause) {
  if (puiEndCause == nullptr) return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  Qor_EventLock lock(Qor_EventManagerServiceMutex());
  if (Qor_EventManagerOwnerOf(hSubscription) == nullptr)
    return QOR_EVENT_FAIL(e_Qor_Status_NotFound);
  if (hSubscription->eState < e_Qor_EventSubscription_Unsubscribing ||
      hSubscription->eState > e_Qor_EventSubscription_Ended)
    return QOR_EVENT_FAIL(e_Qor_Status_IllegalState);
  *puiEndCause = hSubscription->eEndCause;
  return e_Qor_Status_Success;
}
