// The primary registration's subscription to its own "reg" event package
// (RFC 3680): made after the first 2xx on an IMS line, it lets the network
// deregister, shorten or reactivate the line's identities. Each NOTIFY is
// read, evaluated and, when it fails, leaves the reginfo state as it was.
// Every callback checks that it still concerns the live primary registration
// and its subscription before touching anything.
#include <string>
#include <vector>

#include "qor_reg_event.h"

namespace {

// Keeps one subscription for the primary registration and turns what arrives on it into changes to
// the registrations. Subscribing creates an operation that serves the callbacks as context, and
// sets bAwaitingRegInfo, which holds register requests back until a document is taken. A NOTIFY
// either says that the subscription is terminated, or has its reginfo text read into pRegEventInfo
// and evaluated against the previous state. The listener acts on the status it is given by ending
// registrations, scheduling a new one or treating the subscription as lost. Loops over
// registrations run on snapshots, because reports and ends can change the provider's list.
constexpr T_Qor_UInt16 kRegFunction = 105;

// The status of the lookup is dropped; a null result is the sign that there is no manager.
T_Qor_HEventManager EventManagerOf(T_Qor_RegProvider hRegProvider) {
  T_Qor_ComponentHandle hEventManager = nullptr;
  Qor_ServiceManagerGetEventManager(hRegProvider->hServiceManager, &hEventManager);
  return static_cast<T_Qor_HEventManager>(hEventManager);
}

// The primary registration a reg-event callback concerns, after the checks
// every such callback makes; null (with the status reported) otherwise.
T_Qor_Registration* CheckedPrimary(T_Qor_RegOperation* pOperation,
                                   T_Qor_HEventSubscription hSubscription) {
  // The order is essential: pOperation may be a context freed long ago, so it is looked up as live
  // before its fields are read, and its registration must be listed before that is read in turn.
  if (!Qor_RegProviderIsLiveOperation(pOperation) ||
      !Qor_RegProviderIsListed(pOperation->hRegProvider, pOperation->pRegistration)) {
    QOR_REG_FAIL(e_Qor_Status_InvalidHandle);
    return nullptr;
  }
  T_Qor_Registration* p = pOperation->pRegistration;
  const T_Qor_RegSettings* pSettings = pOperation->hRegProvider->pSettings;
  T_Qor_Status status = e_Qor_Status_Success;
  // The tests build on each other: pSettings is known to exist before its primary is compared, and
  // pEventState before its subscription. A callback of an earlier subscription fails the last
  // test.
  if (p->bIetf != 0 || pSettings == nullptr || pSettings->bRegEventEnabled == 0)
    status = e_Qor_Status_NotSupported;
  else if (pSettings->pPrimary != p)
    status = e_Qor_Status_UnknownFailure;
  else if (p->pEventState == nullptr || p->pInfo->pIms == nullptr)
    status = e_Qor_Status_InvalidHandle;
  else if (p->pEventState->hRegEventSubscription != hSubscription)
    status = e_Qor_Status_InvalidParameter;
  if (Qor_IsSuccess(status)) return p;
  QOR_REG_FAIL(status);
  return nullptr;
}

// Returns a copy of the list, so that a caller can end registrations while looping without
// shifting the positions it walks over. The pointers are not owned, and one may be stale once a
// registration has been ended.
std::vector<T_Qor_Registration*> Registrations(T_Qor_RegProvider hRegProvider) {
  std::vector<T_Qor_Registration*> list;
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hRegProvider->hRegistrations, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(hRegProvider->hRegistrations, i, &item);
    list.push_back(static_cast<T_Qor_Registration*>(item));
  }
  return list;
}

// The snapshot narrowed to one line. The primary itself is included, so a line with nothing else
// on it gives size 1.
std::vector<T_Qor_Registration*> OnLineOf(T_Qor_RegProvider hRegProvider,
                                          const T_Qor_Registration* pPrimary) {
  std::vector<T_Qor_Registration*> list;
  for (T_Qor_Registration* p : Registrations(hRegProvider))
    if (p->uiLineIndex == pPrimary->uiLineIndex) list.push_back(p);
  return list;
}

// The registration's loss on the network's word; it ends (the primary only
// loses its register client).
void EndOnNetworkWord(T_Qor_RegProvider hRegProvider, T_Qor_Registration* p, T_Qor_Status reason) {
  // The report comes first, while the registration still exists to be described. p is this
  // method's own copy, so the caller's pointer is not cleared and must not be relied on
  // afterwards.
  Qor_RegProviderReportDeregistration(hRegProvider, p, reason);
  Qor_RegProviderEndRegistration(hRegProvider, &p);
}

// Removes the listener only; the subscription handle stays with the caller. An id of 0 means no
// listener, so a second call does nothing.
void ForgetSubscription(T_Qor_RegProvider hRegProvider, T_Qor_RegEventState* pState) {
  T_Qor_HEventManager hEventManager = EventManagerOf(hRegProvider);
  if (pState->usRegEventListenerId != 0 && hEventManager != nullptr)
    Qor_EventManagerRemoveListener(hEventManager, pState->usRegEventListenerId);
  pState->usRegEventListenerId = 0;
}

// The identities registered with the primary one, as it holds them now.
void ImplicitOf(T_Qor_RegProvider hRegProvider, T_Qor_Registration* p, T_Qor_HString** pphList,
                T_Qor_UInt32* puiCount) {
  // A failure counts as an empty list, which lets the caller go on and free the array in the usual
  // way.
  if (Qor_IsFailure(Qor_RegProviderGetAssociatedPUIDs(hRegProvider, p->hPuid, pphList, puiCount)))
    *puiCount = 0;
}

// New implicitly registered identities are recorded, announced and used
// by the register client.
void TakeImplicit(T_Qor_RegProvider hRegProvider, T_Qor_Registration* p) {
  // Works with two lists: the identities found now are handed over to be recorded, then the whole
  // recorded list is copied for the client. The client therefore gets all of them, not just the
  // new ones.
  T_Qor_HString* phFound = nullptr;
  T_Qor_UInt32 found = 0;
  if (Qor_IsFailure(Qor_RegProviderGetImplicitPUIDs(hRegProvider, p->hPuid, &phFound, &found)))
    return;
  Qor_RegProviderAddImplicitPUIDs(hRegProvider, p, phFound, found);
  QorRegFreeTextArray(&phFound, found);
  T_Qor_HString* phAll = nullptr;
  T_Qor_UInt32 count = 0;
  if (p->hRegClient != nullptr &&
      Qor_IsSuccess(QorRegCopyTextList(p->pInfo->pIms->hImplicitPuids, &phAll, &count))) {
    Qor_SipRegClientSetAssociatedUris(p->hRegClient, phAll, count);
    QorRegFreeTextArray(&phAll, count);
  }
}

// The network ended the subscription: every other registration of the
// primary's line goes; the primary stays for the listener to handle.
T_Qor_Int32 OnTerminated(T_Qor_RegProvider hRegProvider, T_Qor_Registration* pPrimary) {
  // Requests to register wait again from here, as the state known from the old subscription no
  // longer holds. The returned code becomes the NOTIFY's result.
  hRegProvider->pSettings->bAwaitingRegInfo = 1;
  for (T_Qor_Registration* p : OnLineOf(hRegProvider, pPrimary))
    if (p != pPrimary && p->eState != e_Qor_RegState_Deregistering &&
        Qor_RegProviderIsListed(hRegProvider, p))
      EndOnNetworkWord(hRegProvider, p, e_Qor_Status_NetworkDeregistered);
  return e_Qor_Status_NetworkDeregistered;
}

// Gives the code that answers the NOTIFY. The Subscription-State header is read first, because a
// terminated subscription is handled without looking at the body.
T_Qor_Int32 OnNotify(T_Qor_RegProvider hRegProvider, T_Qor_Registration* p,
                     T_Qor_HEventSubscription hSubscription, const T_Qor_EventBody* pBody) {
  T_Qor_HEventManager hEventManager = EventManagerOf(hRegProvider);
  T_Qor_HString hName = nullptr, hState = nullptr;
  QorRegMakeText("Subscription-State", &hName);
  const T_Qor_Status found =
      Qor_EventManagerGetHeader(hEventManager, hSubscription, hName, &hState);
  Qor_StringDestroy(&hName);
  if (Qor_IsFailure(found)) return e_Qor_Status_UnknownFailure;
  // A search within the text, since the header may carry parameters: "terminated;reason=rejected"
  // counts as well.
  const bool terminated = QorRegText(hState).find("terminated") != std::string::npos;
  Qor_StringDestroy(&hState);
  if (terminated) return OnTerminated(hRegProvider, p);
  // Starting from None means that a body whose type cannot be determined is refused like one of
  // the wrong type.
  T_Qor_Int32 eType = e_Qor_EventBody_None;
  T_Qor_EventText* pText = nullptr;
  Qor_EventManagerGetBodyType(hEventManager, pBody, &eType);
  if (eType != e_Qor_EventBody_RegInfo ||
      Qor_IsFailure(Qor_EventManagerGetEventBody(hEventManager, pBody, &pText))) {
    QOR_REG_FAIL(e_Qor_Status_InvalidParameter);
    return e_Qor_Status_UnknownFailure;
  }
  // The text is copied out before its holder is freed, as the document is read only afterwards.
  const std::string text = QorRegText(pText->hText);
  Qor_EventManagerFreeEventText(&pText);
  // The outcome comes back through iResult, not through the returned status, which is why it is
  // preset to success.
  T_Qor_Int32 iResult = e_Qor_Status_Success;
  Qor_RegProviderTakeRegInfo(hRegProvider, p, text.data(), static_cast<T_Qor_UInt32>(text.size()),
                             &iResult);
  return iResult;
}

// Counts the registrations on the primary's line and decides what the
// network's deregistration of the line means for each.
void OnNetworkDeregistration(T_Qor_RegProvider hRegProvider, T_Qor_Registration* pPrimary) {
  // Closes the gate for new requests before any report goes out, since a listener may react by
  // asking for a registration.
  hRegProvider->pSettings->bAwaitingRegInfo = 1;
  // Cleared without a removal, so later clean-up finds no listener to remove and OnRegEventLost
  // skips that step.
  pPrimary->pEventState->usRegEventListenerId = 0;
  const std::vector<T_Qor_Registration*> line = OnLineOf(hRegProvider, pPrimary);
  // Noted once, so the choice below rests on the primary's state before any report or end changed
  // it.
  const T_Qor_Int32 primary = pPrimary->eState;
  // Stays true when the primary is alone, but that case is taken by size before the flag is used.
  bool othersDeregistering = true;
  for (T_Qor_Registration* p : line)
    if (p != pPrimary && p->eState != e_Qor_RegState_Deregistering) othersDeregistering = false;
  if (line.size() == 1) {
    Qor_RegProviderReportDeregistration(hRegProvider, pPrimary, e_Qor_Status_NetworkDeregistered);
    // Whoever was told may have deregistered it meanwhile; that runs its course.
    if (!Qor_RegProviderIsListed(hRegProvider, pPrimary) ||
        pPrimary->eState != e_Qor_RegState_Registered)
      return;
    Qor_RegProviderEndRegistration(hRegProvider, &pPrimary);
    Qor_RegProviderEndPrimary(hRegProvider);
  } else if (line.size() == 2 && primary == e_Qor_RegState_Terminated) {
    // The primary has terminated already, so only the other registration is left to deal with. If
    // it is not Registered, it is left to its own course.
    T_Qor_Registration* pOther = line[0] == pPrimary ? line[1] : line[0];
    if (pOther->eState == e_Qor_RegState_Registered)
      EndOnNetworkWord(hRegProvider, pOther, e_Qor_Status_NetworkDeregistered);
    Qor_RegProviderEndPrimary(hRegProvider);
  } else if (othersDeregistering && primary == e_Qor_RegState_Registered) {
    // The others are already on their way out, so only the primary is ended. With three
    // registrations, two of them Deregistering and the primary Registered, this is the branch
    // taken.
    EndOnNetworkWord(hRegProvider, pPrimary, e_Qor_Status_NetworkDeregistered);
  } else if (line.size() == 2 ||
             (!othersDeregistering && primary >= e_Qor_RegState_Registered &&
              primary <= e_Qor_RegState_Terminated)) {
    // Reached for the other pairs, and for larger lines where some other registration is still in
    // use. The range test relies on the order of the state values. If three are on the line and
    // all are Deregistering, no branch applies and each runs its course.
    Qor_RegProviderOnRegEventLost(hRegProvider);
  }
}

// The only registration must be made again: after the network's retry-after.
void OnRegisterAgain(T_Qor_RegProvider hRegProvider, T_Qor_Registration* p) {
  // Counts every registration of the provider, not just those on this line. With more than one, a
  // restart of the primary alone will not do, and all IMS registrations are taken down.
  if (Registrations(hRegProvider).size() > 1) {
    Qor_RegProviderOnRegEventLost(hRegProvider);
    return;
  }
  Qor_RegProviderReportDeregistration(hRegProvider, p, e_Qor_Status_InitialPuidDeregFailure);
  Qor_RegProviderEndRegEvent(hRegProvider, p);
  // The identities came with the old registration; the new one has to supply its own.
  QorRegClearTextList(p->pInfo->pIms->hImplicitPuids);
  // The retry-after is multiplied by 1000 for the timer: a value of 30 gives 30000. If the restart
  // cannot be scheduled, the registration is failed at once, so that it does not wait for a timer
  // that never fires.
  if (Qor_IsFailure(Qor_RegProviderScheduleRestart(hRegProvider, p,
                                                   p->pEventState->uiNetworkRetryAfter * 1000)))
    Qor_RegProviderFailRegistration(p->pClientOperation, e_Qor_Status_UnknownFailure);
}

// On success it notes the identity subscribed for. A failure means the line can no longer be
// watched, and is treated as the loss of the subscription.
void Qor_RegProviderOnRegEventSubscribeResult(T_Qor_HEventSubscription hSubscription,
                                              T_Qor_UserData pUserData, T_Qor_Status status) {
  QorRegCallbackLock locked;
  auto* pOperation = static_cast<T_Qor_RegOperation*>(pUserData);
  T_Qor_Registration* p = CheckedPrimary(pOperation, hSubscription);
  if (p == nullptr) return;
  if (Qor_StatusCode(status) == e_Qor_Status_Success) {
    // Destroyed before the copy, which would otherwise overwrite a handle still owned.
    Qor_StringDestroy(&p->pEventState->hRegEventPuid);
    Qor_StringCreateCopy(p->hPuid, &p->pEventState->hRegEventPuid);
    return;
  }
  // Saved first, because the operation freed two steps below is pOperation itself: it was the
  // context given to the subscribe call.
  T_Qor_RegProvider hRegProvider = pOperation->hRegProvider;
  // With the handle cleared, a later Qor_RegProviderEndRegEvent returns at once and does not
  // unsubscribe a second time.
  p->pEventState->hRegEventSubscription = nullptr;  // the manager ends it
  Qor_RegProviderFreeOperation(&p->pEventState->pSubscribeOperation);
  Qor_RegProviderOnRegEventLost(hRegProvider);
}

void Qor_RegProviderOnRegEventResubscribeResult(T_Qor_HEventSubscription hSubscription,
                                                T_Qor_UserData pUserData, T_Qor_Status /*status*/) {
  QorRegCallbackLock locked;
  // The outcome changes nothing; the checks run only so that a callback out of place is reported.
  CheckedPrimary(static_cast<T_Qor_RegOperation*>(pUserData), hSubscription);
}

// The un-SUBSCRIBE's outcome: only its own context goes. The registration
// it was made for is gone by then (or made afresh), so nothing else is
// looked at.
void Qor_RegProviderOnRegEventUnsubscribeResult(T_Qor_HEventSubscription /*hSubscription*/,
                                                T_Qor_UserData pUserData, T_Qor_Status /*status*/) {
  QorRegCallbackLock locked;
  auto* pOperation = static_cast<T_Qor_RegOperation*>(pUserData);
  // The pointer is compared with the live operations before use, as it may have been freed when
  // unsubscribing failed.
  if (!Qor_RegProviderIsLiveOperation(pOperation)) {
    QOR_REG_FAIL(e_Qor_Status_InvalidHandle);
    return;
  }
  Qor_RegProviderFreeOperation(&pOperation);
}

// Serves the subscribe, resubscribe and unsubscribe calls alike. A null body is answered with
// success and otherwise ignored.
void Qor_RegProviderOnRegEventNotify(T_Qor_HEventSubscription hSubscription,
                                     const T_Qor_EventBody* pBody, T_Qor_UserData pUserData,
                                     T_Qor_Status* pCode) {
  QorRegCallbackLock locked;
  auto* pOperation = static_cast<T_Qor_RegOperation*>(pUserData);
  *pCode = e_Qor_Status_Success;
  // A NOTIFY under the un-SUBSCRIBE's context is refused here, because the registration's
  // subscription handle has been cleared by then.
  T_Qor_Registration* p = CheckedPrimary(pOperation, hSubscription);
  if (p == nullptr)
    *pCode = e_Qor_Status_UnknownFailure;
  else if (pBody != nullptr)
    *pCode = static_cast<T_Qor_Status>(OnNotify(pOperation->hRegProvider, p, hSubscription, pBody));
}

// Acts on the code alone: two codes have a handling of their own, and any other counts as the loss
// of the subscription.
void Qor_RegProviderOnRegEventListener(T_Qor_HEventSubscription hSubscription,
                                       T_Qor_UserData pUserData, T_Qor_Status code) {
  QorRegCallbackLock locked;
  auto* pOperation = static_cast<T_Qor_RegOperation*>(pUserData);
  T_Qor_Registration* p = CheckedPrimary(pOperation, hSubscription);
  if (p == nullptr) return;
  T_Qor_RegProvider hRegProvider = pOperation->hRegProvider;
  switch (Qor_StatusCode(code)) {
    case e_Qor_Status_NetworkDeregistered: OnNetworkDeregistration(hRegProvider, p); break;
    case e_Qor_Status_InitialPuidDeregFailure: OnRegisterAgain(hRegProvider, p); break;
    default: Qor_RegProviderOnRegEventLost(hRegProvider); break;
  }
}

}  // namespace

// Builds a subscription, sets its parameters, then subscribes and adds the listener. Each step
// runs only if those before it succeeded. p must have its event state and IMS data; the handle is
// stored in them only at the end.
T_Qor_Status Qor_RegProviderSubscribeRegEvent(T_Qor_RegProvider hRegProvider,
                                              T_Qor_Registration* p) {
  T_Qor_HEventManager hEventManager = EventManagerOf(hRegProvider);
  if (hEventManager == nullptr) return QOR_REG_FAIL(e_Qor_Status_InvalidHandle);
  T_Qor_RegEventState* pState = p->pEventState;
  T_Qor_HEventSubscription hSubscription = nullptr;
  T_Qor_Status status = Qor_EventManagerCreateSubscription(hEventManager, &hSubscription);
  const struct {
    T_Qor_Int32 eParam;
    const char* pText;  // null: the identity
  } kParams[] = {{e_Qor_EventParam_TargetUri, nullptr},
                 {e_Qor_EventParam_LocalUri, nullptr},
                 {e_Qor_EventParam_Event, "reg"},
                 {e_Qor_EventParam_Expires, "600000"},
                 {e_Qor_EventParam_Privacy, "none"},
                 {e_Qor_EventParam_PreferredIdentity, nullptr},
                 {e_Qor_EventParam_Accept, "application/reginfo+xml"}};
  // Stops at the first parameter that is refused. Entries without a text take the identity
  // directly, so hValue stays null for them and p->hPuid is never destroyed here.
  for (const auto& param : kParams) {
    if (Qor_IsFailure(status)) break;
    T_Qor_HString hValue = nullptr;
    if (param.pText != nullptr) QorRegMakeText(param.pText, &hValue);
    status = Qor_EventManagerSetSubscriptionParam(hEventManager, hSubscription, param.eParam,
                                                  nullptr, param.pText != nullptr ? hValue : p->hPuid);
    Qor_StringDestroy(&hValue);
  }
  // A notifier counts versions per subscription (RFC 3680): a new one
  // starts from no document.
  T_Qor_RegImsInfo* pIms = p->pInfo->pIms;
  Qor_RegProviderFreeRegInfo(&pIms->pRegEventInfo);
  if (Qor_IsSuccess(status)) status = Qor_RegProviderCreateRegInfo(&pIms->pRegEventInfo);
  // An operation left from an earlier subscription goes first, so callbacks that still carry it
  // fail the live check.
  Qor_RegProviderFreeOperation(&pState->pSubscribeOperation);
  if (Qor_IsSuccess(status))
    status = Qor_RegProviderCreateOperation(e_Qor_RegOperation_Plain, nullptr, nullptr, nullptr,
                                            hRegProvider, p, &pState->pSubscribeOperation);
  // Until the handle is stored at the end, CheckedPrimary refuses whatever is reported for this
  // subscription, as the handles do not match.
  if (Qor_IsSuccess(status))
    status = Qor_EventManagerSubscribe(hEventManager, hSubscription, nullptr,
                                       Qor_RegProviderOnRegEventSubscribeResult,
                                       Qor_RegProviderOnRegEventNotify, pState->pSubscribeOperation);
  if (Qor_IsSuccess(status))
    status = Qor_EventManagerAddSubscriptionListener(hEventManager, hSubscription,
                                                     Qor_RegProviderOnRegEventListener,
                                                     pState->pSubscribeOperation,
                                                     &pState->usRegEventListenerId);
  // Undoes all of it: the subscription is released before its context is freed, and the id is
  // cleared because adding the listener may be what failed.
  if (Qor_IsFailure(status)) {
    Qor_EventManagerReleaseSubscription(hEventManager, hSubscription);
    Qor_RegProviderFreeOperation(&pState->pSubscribeOperation);
    pState->usRegEventListenerId = 0;
    return QOR_REG_FAIL(status);
  }
  pState->hRegEventSubscription = hSubscription;
  // From now on MustWait makes requests on IMS lines wait, until Qor_RegProviderTakeRegInfo has
  // taken a document.
  hRegProvider->pSettings->bAwaitingRegInfo = 1;
  return e_Qor_Status_Success;
}

// Ends the subscription without waiting for the outcome. Without a subscription it returns at
// once, so it can be called again without effect.
void Qor_RegProviderEndRegEvent(T_Qor_RegProvider hRegProvider, T_Qor_Registration* p) {
  T_Qor_RegEventState* pState = p->pEventState;
  if (pState == nullptr || pState->hRegEventSubscription == nullptr) return;
  ForgetSubscription(hRegProvider, pState);
  // Forgotten first: what the manager reports while it ends the subscription
  // (to a listener whose removal waits for the report in progress) no
  // longer concerns this registration.
  T_Qor_HEventSubscription hSubscription = pState->hRegEventSubscription;
  pState->hRegEventSubscription = nullptr;
  // The un-SUBSCRIBE has a context of its own, freed by its outcome; the
  // subscription's contexts go now, so that an outcome the manager still
  // reports under them finds them ended.
  T_Qor_RegOperation* pUnsubscribe = nullptr;
  T_Qor_Status status = Qor_RegProviderCreateOperation(e_Qor_RegOperation_Plain, nullptr, nullptr,
                                                       nullptr, hRegProvider, p, &pUnsubscribe);
  Qor_RegProviderFreeOperation(&pState->pSubscribeOperation);
  Qor_RegProviderFreeOperation(&pState->pResubscribeOperation);
  T_Qor_HEventManager hEventManager = EventManagerOf(hRegProvider);
  // Without a manager no outcome will ever be reported, so the new context has to be freed here.
  if (hEventManager == nullptr) {
    Qor_RegProviderFreeOperation(&pUnsubscribe);
    return;
  }
  // A reg subscription ends without a request (the network ends it with the
  // registration) and its record goes by itself; one that cannot end so is
  // released.
  if (Qor_IsSuccess(status))
    status = Qor_EventManagerUnsubscribe(hEventManager, hSubscription,
                                         Qor_RegProviderOnRegEventUnsubscribeResult,
                                         Qor_RegProviderOnRegEventNotify, pUnsubscribe);
  // Also reached when the context could not be created and no unsubscribe was tried; the
  // subscription is then released directly.
  if (Qor_IsFailure(status)) {
    // An outcome reported before the failure has freed the context already.
    if (Qor_RegProviderIsLiveOperation(pUnsubscribe)) Qor_RegProviderFreeOperation(&pUnsubscribe);
    Qor_EventManagerReleaseSubscription(hEventManager, hSubscription);
  }
}

// Refreshes the existing subscription under the same context, so that its callbacks pass the same
// checks as before.
void Qor_RegProviderResubscribeRegEvent(T_Qor_RegProvider hRegProvider, T_Qor_Registration* p) {
  T_Qor_RegEventState* pState = p->pEventState;
  T_Qor_HEventManager hEventManager = EventManagerOf(hRegProvider);
  if (pState == nullptr || pState->hRegEventSubscription == nullptr || hEventManager == nullptr)
    return;
  // A failure is only reported; the subscription and its state are kept as they are.
  const T_Qor_Status status = Qor_EventManagerResubscribe(
      hEventManager, pState->hRegEventSubscription, nullptr,
      Qor_RegProviderOnRegEventResubscribeResult, Qor_RegProviderOnRegEventNotify,
      pState->pSubscribeOperation);
  if (Qor_IsFailure(status)) QOR_REG_FAIL(status);
}

// Reads one document into the registration's reginfo, has it evaluated and then lets waiting
// requests go. *piResult must be set by the caller beforehand, as it is read here even when
// evaluation never ran.
T_Qor_Status Qor_RegProviderTakeRegInfo(T_Qor_RegProvider hRegProvider, T_Qor_Registration* p,
                                        const void* pBytes, T_Qor_UInt32 uiLength,
                                        T_Qor_Int32* piResult) {
  T_Qor_RegImsInfo* pIms = p->pInfo->pIms;
  T_Qor_RegContact* pOwn = nullptr;
  T_Qor_HString* phImplicit = nullptr;
  T_Qor_UInt32 implicitCount = 0;
  T_Qor_RegEventInfo* pPrevious = nullptr;
  T_Qor_Status status = Qor_RegProviderGetFirstContact(p, &pOwn);
  // Taken before the document is read, so that the evaluation can tell which identities were there
  // beforehand.
  ImplicitOf(hRegProvider, p, &phImplicit, &implicitCount);
  // The copy has two uses: its version shows whether a document was missed, and it is put back if
  // reading or evaluating fails. Reading works directly on the live state, so the copy must come
  // first.
  if (Qor_IsSuccess(status)) status = Qor_RegProviderCopyRegInfo(pIms->pRegEventInfo, &pPrevious);
  T_Qor_RegInfoRead read{pIms->pRegEventInfo, pOwn == nullptr ? nullptr : pOwn->hContactUri, 0};
  if (Qor_IsSuccess(status)) status = Qor_RegProviderReadRegInfo(&read, pBytes, uiLength);
  p->pEventState->bRegInfoAccepted = Qor_IsSuccess(status) ? read.bAccepted : 0;
  T_Qor_UInt8 bHandled = 0;
  if (Qor_IsSuccess(status)) {
    const T_Qor_RegEventInfo* pNow = pIms->pRegEventInfo;
    // A partial document builds on the one just before it. After version 4, a partial 5 fits and a
    // partial 7 is a gap. A full document is never a gap, nor is the first one, which has no
    // version before it.
    const bool gap = pNow->bFull == 0 && pPrevious->uiVersion != kQorRegInfoAbsent &&
                     pNow->uiVersion != pPrevious->uiVersion + 1;
    // pPrevious goes in by address, so the evaluation can take it over; that is why the failure
    // path tests it again before putting it back.
    status = Qor_RegProviderEvaluateRegInfo(hRegProvider, p, &pPrevious, gap ? 1 : 0, piResult,
                                            phImplicit, implicitCount, &bHandled);
  }
  QorRegFreeTextArray(&phImplicit, implicitCount);
  if (Qor_IsFailure(status)) {
    // Nothing of a NOTIFY that could not be read stays.
    if (pPrevious != nullptr) {
      // The changed state is freed before the copy takes its place, and the copy then belongs to
      // pIms.
      Qor_RegProviderFreeRegInfo(&pIms->pRegEventInfo);
      pIms->pRegEventInfo = pPrevious;
    }
    // The two deregistration codes survive a failure, because the listener treats them differently
    // from all others. Anything else, success included, becomes UnknownFailure.
    if (*piResult != e_Qor_Status_NetworkDeregistered &&
        *piResult != e_Qor_Status_InitialPuidDeregFailure)
      *piResult = e_Qor_Status_UnknownFailure;
    return QOR_REG_FAIL(status);
  }
  // A document not taken changes nothing: the requests go on waiting.
  if (*piResult == e_Qor_Status_InvalidNotifyBody) return e_Qor_Status_Success;
  // The evaluation may have ended the registration, so p is looked up in the list again before it
  // is used.
  if (*piResult == e_Qor_Status_Success && Qor_RegProviderIsListed(hRegProvider, p))
    TakeImplicit(hRegProvider, p);
  if (hRegProvider->pSettings == nullptr) return e_Qor_Status_Success;
  // Cleared before the waiting requests run, since MustWait would send a request back to the queue
  // while the flag is set. The registration's own requests go before the provider's queue.
  hRegProvider->pSettings->bAwaitingRegInfo = 0;
  if (Qor_RegProviderIsListed(hRegProvider, p)) Qor_RegProviderRunWaitingRequests(hRegProvider, p);
  Qor_RegProviderRunQueue(hRegProvider);
  Qor_RegProviderEndPrimary(hRegProvider);
  return e_Qor_Status_Success;
}

// Takes down all IMS registrations when they can no longer be watched; plain SIP ones are left
// alone. All losses are reported first, then the queue is failed, and only then are the
// registrations ended.
T_Qor_Status Qor_RegProviderOnRegEventLost(T_Qor_RegProvider hRegProvider) {
  T_Qor_RegSettings* pSettings = hRegProvider->pSettings;
  if (pSettings == nullptr || pSettings->pPrimary == nullptr)
    return QOR_REG_FAIL(e_Qor_Status_InvalidHandle);
  T_Qor_RegEventState* pState = pSettings->pPrimary->pEventState;
  // An id of 0 means the listener is gone already, as after a network deregistration, where the
  // flag was set at that point.
  if (pState != nullptr && pState->usRegEventListenerId != 0) {
    pSettings->bAwaitingRegInfo = 1;
    ForgetSubscription(hRegProvider, pState);
  }
  std::vector<T_Qor_Registration*> ims;
  for (T_Qor_Registration* p : Registrations(hRegProvider))
    if (p->bIetf == 0) ims.push_back(p);
  for (T_Qor_Registration* p : ims)
    if (p->eState != e_Qor_RegState_Terminated)
      Qor_RegProviderReportDeregistration(hRegProvider, p, e_Qor_Status_NetworkDeregistered);
  // Queued requests depended on the primary registration, so they get their result now instead of
  // waiting for an outcome that will not come.
  Qor_RegProviderFailQueue(hRegProvider, e_Qor_Status_NetworkDeregistered);
  for (T_Qor_Registration* p : ims) {
    // A report or an earlier turn of this loop may have removed the registration, so the
    // snapshot's pointer is checked before it is read.
    if (!Qor_RegProviderIsListed(hRegProvider, p)) continue;
    // A registration the network may still hold is deregistered with a request; in any other state
    // it is simply ended here.
    if (p->eState == e_Qor_RegState_Registered)
      Qor_RegProviderSendDeregister(hRegProvider, p);
    else
      Qor_RegProviderEndRegistration(hRegProvider, &p);
  }
  return Qor_RegProviderEndPrimary(hRegProvider);
}
