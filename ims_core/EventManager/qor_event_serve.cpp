// The notifier's side: the record an incoming SUBSCRIBE or REFER makes,
// the handlers asked for its answer, refreshes and unsubscribes from the
// peer, the answers to our NOTIFYs and the end of the SIP side. Nothing is ever
// accepted without a handler: an unserved SUBSCRIBE gets 489 and an
// unserved REFER 403.
#include <algorithm>

#include "qor_event_manager_private.h"
#include "qor_session_manager.h"

namespace {

// The longest expiry granted to a peer's subscription: a watcher that asks
// for more refreshes within the hour or lapses.
constexpr T_Qor_UInt32 kMaxGrantedExpires = 3600;

// Walks the occurrences of the named header until one matches, so a header that appears several
// times needs just one fitting value. If either string cannot be made, the loop is skipped and the
// criterion counts as unmatched.
bool HeaderMatches(T_Qor_HSipMessage hRequest, const T_Qor_EventCriterion& criterion) {
  T_Qor_HString hName = nullptr, hWanted = nullptr, hValue = nullptr;
  T_Qor_UInt16* pIterator = nullptr;
  bool bMatch = false;
  if (Qor_IsSuccess(Qor_EventManagerNewString(*criterion.headerName, &hName)) &&
      Qor_IsSuccess(Qor_EventManagerNewString(*criterion.value, &hWanted))) {
    // The first lookup passes 0 and each later one 1, with pIterator keeping the place between
    // calls. With two such headers of which the second fits, the first pass leaves bMatch false,
    // the second sets it and the loop stops.
    T_Qor_Int32 iMode = 0;
    while (
        !bMatch &&
        Qor_IsSuccess(Qor_SipMessageGetHeaderByName(hRequest, hName, iMode, &pIterator, &hValue)) &&
        hValue != nullptr) {
      T_Qor_Bool bEqual = 0;
      if (criterion.fnCompare != nullptr) {
        bMatch = Qor_IsSuccess(criterion.fnCompare(hName, hWanted, hValue, &bEqual)) && bEqual;
      } else {
        // Starts nonzero so that only a comparison that really reports 0 counts as equal.
        T_Qor_Int8 iResult = 1;
        bMatch = Qor_IsSuccess(Qor_StringCompareNoCase(hWanted, hValue, &iResult)) && iResult == 0;
      }
      // Each value is released before the next lookup stores another in the same handle.
      Qor_StringDestroy(&hValue);
      iMode = 1;
    }
  }
  // This cleanup is reached on every path, including those where a string was never made and its
  // handle is still null.
  Qor_SipMessageFreeHeaderIterator(&pIterator);
  Qor_StringDestroy(&hValue);
  Qor_StringDestroy(&hWanted);
  Qor_StringDestroy(&hName);
  return bMatch;
}

// Every criterion must match; no criteria match every request.
bool Matches(const T_Qor_EventHandler& handler, T_Qor_HEventSubscription hSubscription,
             T_Qor_HSipMessage hRequest) {
  if (handler.criteria == nullptr) return true;
  for (const T_Qor_EventCriterion& criterion : handler.criteria->items) {
    // A criterion that names a session ignores the headers and compares handles. ReadRequest fills
    // hSession only for a REFER and must have run before this test.
    const bool bMatch = criterion.hSession != nullptr
                            ? criterion.hSession == hSubscription->hSession
                            : HeaderMatches(hRequest, criterion);
    if (!bMatch) return false;
  }
  return true;
}

// The request's Expires: 3600 without one, 11 for a negative or unreadable one.
T_Qor_Status ReadExpires(T_Qor_HSipMessage hRequest, T_Qor_UInt32* puiExpires) {
  const OptText expires = Qor_EventManagerMessageHeader(hRequest, "Expires");
  if (!expires.has_value()) {
    *puiExpires = kQorEventDefaultExpires;
    return e_Qor_Status_Success;
  }
  // The digit test runs before std::stoull, which would throw on text without a number. Ten digits
  // are enough for 4294967295 and far too few to overflow 64 bits, so a value such as 4294967296
  // converts and is then turned down by the range check. A sign, a space or a parameter fails the
  // digit test.
  const bool bNumber = !expires->empty() && expires->size() <= 10 &&
                       expires->find_first_not_of("0123456789") == std::string::npos;
  if (!bNumber || std::stoull(*expires) > 0xFFFFFFFFull)
    return QOR_EVENT_FAIL(e_Qor_Status_UnknownFailure);
  *puiExpires = static_cast<T_Qor_UInt32>(std::stoull(*expires));
  return e_Qor_Status_Success;
}

// Keeps a copy of the first body part only. The old copy is dropped before anything is read, so a
// refresh without a body does not leave the previous request's body on the record.
void ReadRequestBody(T_Qor_HEventSubscription hSubscription, T_Qor_HSipMessage hRequest) {
  T_Qor_UInt8 ucCount = 0;
  T_Qor_UInt16 usLength = 0;
  hSubscription->requestBody.reset();
  Qor_SipMessageGetBodyCount(hRequest, &ucCount);
  if (ucCount == 0 || Qor_IsFailure(Qor_SipMessageGetBodyLength(hRequest, 0, &usLength))) return;
  auto body = std::make_unique<T_Qor_EventRequestBodyCopy>();
  body->sBody.resize(usLength);
  // The buffer is sized to the announced length and then cut to what was really copied. As
  // usCopied starts at 0, a copy that reports nothing leaves an empty body instead of a run of
  // zero bytes.
  T_Qor_UInt16 usCopied = 0;
  Qor_SipMessageCopyBodyData(hRequest, 0, usLength, body->sBody.data(), &usCopied);
  body->sBody.resize(usCopied);
  T_Qor_HString hType = nullptr;
  if (Qor_IsSuccess(Qor_SipMessageGetBodyContentType(hRequest, 0, &hType)) && hType != nullptr)
    Qor_EventManagerToText(hType, &body->sContentType);
  Qor_StringDestroy(&hType);
  hSubscription->requestBody = std::move(body);
}

// The session whose call's dialog carried a request; null outside one.
T_Qor_HEventSession SessionOf(T_Qor_HSipSubscription hSip) {
  // Goes from the SIP subscription to its call and from the call to the session. A subscription
  // without a call never reaches the second lookup, so hSession stays null.
  T_Qor_HSipCall hCall = nullptr;
  T_Qor_HSession hSession = nullptr;
  if (Qor_IsSuccess(Qor_SipSubscriptionGetCall(hSip, &hCall)) && hCall != nullptr)
    Qor_SessionManagerFindSessionByCall(hCall, &hSession);
  return hSession;
}

// What an incoming request says; 11 or 29 for one that cannot be served.
T_Qor_Status ReadRequest(T_Qor_HEventSubscription hSubscription, T_Qor_HSipMessage hRequest,
                         bool bRefer) {
  // The expiry is checked first, so a request with a bad one is turned down before any other field
  // is filled. Both failures of this method lead to a 400 in Qor_EventManagerOnIncoming.
  T_Qor_Status status = ReadExpires(hRequest, &hSubscription->uiExpires);
  if (Qor_IsFailure(status)) return status;
  // The peer sent this request, so From is the remote side and becomes the target, while To is our
  // own address.
  hSubscription->targetUri = Qor_EventManagerMessageHeader(hRequest, "From");
  hSubscription->localUri = Qor_EventManagerMessageHeader(hRequest, "To");
  hSubscription->eventPackage = Qor_EventManagerMessageHeader(hRequest, "Event");
  // A SUBSCRIBE must name its event package, whereas a REFER without the header gets "refer".
  // Either way eventPackage holds a value before it is dereferenced for the package lookup.
  if (!hSubscription->eventPackage && !bRefer) return QOR_EVENT_FAIL(e_Qor_Status_InvalidParameter);
  if (!hSubscription->eventPackage) hSubscription->eventPackage = "refer";
  hSubscription->ePackage = Qor_EventManagerPackageOf(*hSubscription->eventPackage);
  const OptText privacy = Qor_EventManagerMessageHeader(hRequest, "Privacy");
  // A request without the header gives 0, as does "none"; another value such as "id" gives 1.
  hSubscription->bPrivacy = privacy.has_value() && *privacy != "none" ? 1 : 0;
  hSubscription->assertedIdentity = Qor_EventManagerMessageHeader(hRequest, "P-Asserted-Identity");
  hSubscription->eMode = bRefer ? e_Qor_EventParam_ModeRefer : e_Qor_EventParam_ModeSubscribe;
  if (const OptText accept = Qor_EventManagerMessageHeader(hRequest, "Accept"))
    hSubscription->acceptList.push_back(*accept);
  if (bRefer) {
    hSubscription->referTo = Qor_EventManagerMessageHeader(hRequest, "Refer-To");
    hSubscription->referredBy = Qor_EventManagerMessageHeader(hRequest, "Referred-By");
    hSubscription->referSub = Qor_EventManagerMessageHeader(hRequest, "Refer-Sub");
    // Relies on hSipSubscription having been set before this method is called; the session
    // criteria in Matches depend on the result.
    hSubscription->hSession = SessionOf(hSubscription->hSipSubscription);
  }
  ReadRequestBody(hSubscription, hRequest);
  return e_Qor_Status_Success;
}

void CaptureHeaders(T_Qor_HEventSubscription hSubscription, const T_Qor_EventHandler& handler,
                    T_Qor_HSipMessage hRequest) {
  // Cleared first so that headers captured for one handler do not reach the next. Names the
  // request lacks are skipped, so the result can be shorter than headerNames and must be searched
  // by name, not by position.
  hSubscription->capturedHeaders.clear();
  for (const std::string& name : handler.headerNames)
    if (const OptText value = Qor_EventManagerMessageHeader(hRequest, name.c_str()))
      hSubscription->capturedHeaders.emplace_back(name, *value);
}

// Tries the handlers, newest with criteria first; the answer of the first
// that gives one, or 0.
T_Qor_UInt16 AskHandlers(T_Qor_HEventSubscription hSubscription, T_Qor_HSipMessage hRequest,
                         bool bRefer) {
  T_Qor_HEventManager hManager = hSubscription->hEventManager;
  const auto& list = bRefer ? hManager->referHandlers : hManager->subscribeHandlers;
  // The ids are copied because a handler may change the list while it is being asked. Each id is
  // looked up again on its turn: one removed meanwhile is skipped, and one added meanwhile is not
  // asked. Ids stored as 1, 2, 3 are tried as 3, 2, 1.
  std::vector<T_Qor_UInt16> ids;
  for (const auto& handler : list) ids.push_back(handler->usId);
  const std::uint64_t ullSerial = hSubscription->ullSerial;
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    const auto found =
        std::find_if(list.begin(), list.end(), [id = *it](const auto& h) { return h->usId == id; });
    if (found == list.end() || !Matches(**found, hSubscription, hRequest)) continue;
    const T_Qor_EventHandler& handler = **found;
    hSubscription->eHandlerKind = handler.eKind;
    // The record takes over the handler's function and user data before the call, because
    // OnRefresh later goes to whatever is stored here. A handler that declines is replaced by the
    // next one that matches.
    auto callbacks = std::make_unique<T_Qor_EventSubscriptionCallbacks>();
    callbacks->fnHandler = handler.fnHandler;
    callbacks->pUserData = handler.pUserData;
    hSubscription->callbacks = std::move(callbacks);
    CaptureHeaders(hSubscription, handler, hRequest);
    T_Qor_UInt16 usCode = 0;
    // The third argument is 1 for a first request, while OnRefresh passes 0. The handler reference
    // points into the list and must not be used after this call, which may have removed the entry.
    handler.fnHandler(hSubscription, handler.eKind, 1, handler.pUserData, &usCode);
    // The handler may have ended the subscription, so the record is checked by its serial before
    // it is touched. The 0 returned here looks like "nobody answered", which is why the caller
    // must repeat the check before refusing.
    if (!Qor_EventManagerIsAlive(hSubscription, ullSerial)) return 0;
    if (usCode != 0) return usCode;
    hSubscription->capturedHeaders.clear();
  }
  return 0;
}

// The granted expiry of a 2xx to a SUBSCRIBE, capped.
void Grant(T_Qor_HEventSubscription hSubscription, T_Qor_UInt16 usCode) {
  // Only a subscription of handler kind 1 answered with 200 or 202 is adjusted. A request for 7200
  // seconds is cut to 3600, while 600 or 0 stays as asked. Both callers run this before sending
  // the response, so the SIP side already holds the granted value when the answer goes out.
  if (hSubscription->eHandlerKind != 1 || (usCode != 200 && usCode != 202)) return;
  hSubscription->uiExpires = std::min(hSubscription->uiExpires, kMaxGrantedExpires);
  Qor_SipSubscriptionSetRequestedExpires(hSubscription->hSipSubscription,
                                         static_cast<T_Qor_Int32>(hSubscription->uiExpires));
}

// The response goes first, since it needs the record's SIP subscription. Callers return straight
// afterwards and do not touch the record again.
void Refuse(T_Qor_HEventSubscription hSubscription, T_Qor_UInt16 usCode) {
  Qor_SipSubscriptionSendResponse(hSubscription->hSipSubscription, usCode);
  Qor_EventManagerEnd(hSubscription);
}

// The record of a server-side callback, by the context id it was given.
T_Qor_HEventSubscription Served(T_Qor_UserData pId) {
  // The callbacks carry an id, not a record pointer. The id leads to a context, and its manager
  // and serial lead to the record, so a callback arriving after the record has gone gets null.
  const T_Qor_EventRequestContext* pContext = Qor_EventManagerContext(pId);
  return pContext != nullptr
             ? Qor_EventManagerFindSerial(pContext->hEventManager, pContext->ullSerial)
             : nullptr;
}

// Puts a refresh to the handler that AskHandlers left on the record, without trying the others
// again. The request is reachable through hLastMessage only while it is being handled.
void OnRefresh(T_Qor_UserData pId, T_Qor_HSipSubscription, T_Qor_HSipMessage hRequest) {
  Qor_EventLock lock(Qor_EventManagerServiceMutex());
  T_Qor_HEventSubscription hSubscription = Served(pId);
  if (hSubscription == nullptr || hSubscription->callbacks == nullptr) return;
  const std::uint64_t ullSerial = hSubscription->ullSerial;
  hSubscription->hLastMessage = hRequest;
  // ReadExpires writes its result only on success, so a refresh refused with 400 leaves the
  // earlier expiry in force.
  if (Qor_IsFailure(ReadExpires(hRequest, &hSubscription->uiExpires))) {
    Qor_SipSubscriptionSendResponse(hSubscription->hSipSubscription, 400);
    hSubscription->hLastMessage = nullptr;
    return;
  }
  ReadRequestBody(hSubscription, hRequest);
  hSubscription->bRefreshPending = 1;
  // A copy, because the handler may end the subscription and take the stored callbacks with it
  // during the call.
  const T_Qor_EventSubscriptionCallbacks callbacks = *hSubscription->callbacks;
  T_Qor_UInt16 usCode = 0;
  if (callbacks.fnHandler != nullptr)
    callbacks.fnHandler(hSubscription, hSubscription->eHandlerKind, 0, callbacks.pUserData,
                        &usCode);
  if (!Qor_EventManagerIsAlive(hSubscription, ullSerial)) return;
  hSubscription->bRefreshPending = 0;
  hSubscription->hLastMessage = nullptr;
  if (usCode < 100 || usCode > 699) {
    QOR_EVENT_FAIL(e_Qor_Status_IllegalArgument);
    return;
  }
  Grant(hSubscription, usCode);
  Qor_SipSubscriptionSendResponse(hSubscription->hSipSubscription, usCode);
  // The expiry counts from the latest accepted refresh, so the start time moves forward here.
  if (usCode == 200 && hSubscription->uiExpires != 0)
    hSubscription->uiStartTime = Qor_EventManagerNowSeconds();
}

// Answers 200 without asking the handler. The state stops at Ending; OnNotifyAnswer moves it to
// Ended once the closing NOTIFY has been answered.
void OnUnsubscribe(T_Qor_UserData pId, T_Qor_HSipSubscription, T_Qor_HSipMessage) {
  Qor_EventLock lock(Qor_EventManagerServiceMutex());
  T_Qor_HEventSubscription hSubscription = Served(pId);
  if (hSubscription == nullptr) return;
  hSubscription->uiExpires = 0;
  Qor_SipSubscriptionSetRequestedExpires(hSubscription->hSipSubscription, 0);
  Qor_SipSubscriptionSendResponse(hSubscription->hSipSubscription, 200);
  hSubscription->uiStartTime = 0;
  hSubscription->eEndCause = 2;
  hSubscription->eState = e_Qor_EventSubscription_Ending;
  Qor_EventManagerNotifyListenersLater(hSubscription, e_Qor_Status_UnknownFailure);
}

void OnNotifyAnswer(T_Qor_UserData pId, T_Qor_HSipSubscription, T_Qor_HSipMessage hResponse) {
  Qor_EventLock lock(Qor_EventManagerServiceMutex());
  T_Qor_HEventSubscription hSubscription = Served(pId);
  if (hSubscription == nullptr) return;
  const std::uint64_t ullSerial = hSubscription->ullSerial;
  // Stays 0 when no response came, and the result callback is then given that 0.
  T_Qor_UInt16 usCode = 0;
  if (hResponse != nullptr) Qor_SipMessageGetStatusCode(hResponse, &usCode);
  // Advanced before the result callback so that the callback already sees the final state.
  if (hSubscription->eState == e_Qor_EventSubscription_Ending && hSubscription->eNotifyState == 3)
    hSubscription->eState = e_Qor_EventSubscription_Ended;
  if (hSubscription->callbacks != nullptr && hSubscription->callbacks->fnNotifyResult != nullptr)
    hSubscription->callbacks->fnNotifyResult(hSubscription, usCode,
                                             hSubscription->callbacks->pNotifyUserData);
  if (!Qor_EventManagerIsAlive(hSubscription, ullSerial)) return;
  // Only end cause 1 is reported here. For a peer's unsubscribe, cause 2, OnUnsubscribe has
  // already arranged the listeners' notice, and OnServedState tells them about the causes it sets.
  if (hSubscription->eEndCause == 1 && hSubscription->eState == e_Qor_EventSubscription_Ended)
    Qor_EventManagerNotifyListeners(hSubscription, e_Qor_Status_UnknownFailure);
  // Checked again because the listeners just called may have ended the subscription themselves.
  if (Qor_EventManagerIsAlive(hSubscription, ullSerial) && hSubscription->bDiscardWhenDone &&
      hSubscription->eState == e_Qor_EventSubscription_Ended)
    Qor_EventManagerEnd(hSubscription);
}

void OnServedState(T_Qor_UserData pId, T_Qor_HSipSubscription, T_Qor_Int32 iReason,
                   T_Qor_Int32 iState) {
  if (iState != e_Qor_SipSubscriptionState_Ended) return;
  Qor_EventLock lock(Qor_EventManagerServiceMutex());
  T_Qor_HEventSubscription hSubscription = Served(pId);
  // After the answer to a terminating NOTIFY the subscription has ended already.
  if (hSubscription == nullptr || hSubscription->eState == e_Qor_EventSubscription_Ended) return;
  const std::uint64_t ullSerial = hSubscription->ullSerial;
  // Reasons 1 and 2 both become cause 4, reason 3 becomes cause 3 and the rest become 0. It is
  // stored before the listeners run so that they can read it.
  hSubscription->eEndCause = iReason == 1 || iReason == 2 ? 4 : iReason == 3 ? 3 : 0;
  hSubscription->eState = e_Qor_EventSubscription_Ending;
  Qor_EventManagerNotifyListeners(hSubscription, e_Qor_Status_UnknownFailure);
  if (Qor_EventManagerIsAlive(hSubscription, ullSerial) && hSubscription->bDiscardWhenDone)
    Qor_EventManagerEnd(hSubscription);
}

const T_Qor_SipSubscriptionListener& ServerCallbacks() {
  // Built once on first use and kept for the life of the program, so the address handed to the SIP
  // layer stays valid. The braces leave callbacks that are not assigned below empty.
  static const T_Qor_SipSubscriptionListener kCallbacks = [] {
    T_Qor_SipSubscriptionListener callbacks{};
    callbacks.m_fpRefreshReceived = OnRefresh;
    callbacks.m_fpNotifyResponseReceived = OnNotifyAnswer;
    callbacks.m_fpStateChangedWithReason = OnServedState;
    callbacks.m_fpUnsubscribeReceived = OnUnsubscribe;
    return callbacks;
  }();
  return kCallbacks;
}

}  // namespace

void Qor_EventManagerOnIncoming(T_Qor_UserData pManager, void* hSipSubscription,
                                T_Qor_HSipMessage hRequest) {
  auto hManager = static_cast<T_Qor_HEventManager>(pManager);
  Qor_EventLock lock(hManager->hMutex);
  // The value -1 is neither of the two accepted methods, so a null request falls into the 400
  // branch.
  T_Qor_Int32 iMethod = -1;
  if (hRequest != nullptr) Qor_SipMessageGetMethod(hRequest, &iMethod);
  auto hSip = static_cast<T_Qor_HSipSubscription>(hSipSubscription);
  const bool bRefer = iMethod == 4;
  if (!bRefer && iMethod != 7) {
    Qor_SipSubscriptionSendResponse(hSip, 400);
    return;
  }
  T_Qor_HEventSubscription hSubscription = Qor_EventManagerNewSubscription(hManager);
  hSubscription->bOutgoing = 0;
  hSubscription->eState = e_Qor_EventSubscription_Sent;
  hSubscription->hLastMessage = hRequest;
  // Must be set before ReadRequest, which looks up the session through it, and before Refuse,
  // which answers through it.
  hSubscription->hSipSubscription = hSip;
  if (Qor_IsFailure(ReadRequest(hSubscription, hRequest, bRefer))) {
    Refuse(hSubscription, 400);
    return;
  }
  T_Qor_EventRequestContext context;
  context.hEventManager = hManager;
  context.ullSerial = hSubscription->ullSerial;
  // The user data is an id cast to the callback type, to be resolved through Served and never
  // dereferenced. It is registered before the handlers are asked, so the callbacks are in place by
  // the time an answer goes out.
  auto pId = reinterpret_cast<T_Qor_UserData>(Qor_EventManagerAddContext(context));
  if (Qor_IsFailure(Qor_SipSubscriptionSetNotifierCallbacks(hSip, pId, &ServerCallbacks())))
    hSubscription->eEndCause = 0;
  const std::uint64_t ullSerial = hSubscription->ullSerial;
  const T_Qor_UInt16 usCode = AskHandlers(hSubscription, hRequest, bRefer);
  // Tells the two meanings of 0 apart: a record that has gone needs no refusal, while a live one
  // without an answer is refused below.
  if (!Qor_EventManagerIsAlive(hSubscription, ullSerial)) return;
  hSubscription->hLastMessage = nullptr;
  // Never accepted by default: RFC 6665 489 for an unserved package; a
  // transfer nobody agreed to is forbidden.
  if (usCode == 0) {
    Refuse(hSubscription, bRefer ? 403 : 489);
    return;
  }
  Qor_EventManagerRespond(hSubscription, usCode);
  // A refusal such as 486 ends the record, while a 1xx or 2xx keeps it. The liveness check is
  // needed because Qor_EventManagerRespond may have called listeners that ended it already.
  if (usCode >= 300 && Qor_EventManagerIsAlive(hSubscription, ullSerial))
    Qor_EventManagerEnd(hSubscription);
}

// Sends an answer in a fixed order: range check, grant, state, headers, response. A code such as
// 99 or 700 is reported to the listeners and nothing is sent. On failure the listeners have run,
// so a caller must check that the record is alive before using it again.
T_Qor_Status Qor_EventManagerRespond(T_Qor_HEventSubscription hSubscription, T_Qor_UInt16 usCode) {
  if (usCode < 100 || usCode > 699) {
    Qor_EventManagerNotifyListeners(hSubscription, e_Qor_Status_IllegalArgument);
    return QOR_EVENT_FAIL(e_Qor_Status_IllegalArgument);
  }
  Grant(hSubscription, usCode);
  if (usCode == 200 || usCode == 202) hSubscription->eState = e_Qor_EventSubscription_Established;
  // The headers have to be in place before the response is sent, and if that fails no response is
  // attempted.
  T_Qor_Status status = Qor_EventManagerPutHeaders(hSubscription, false);
  if (Qor_IsSuccess(status))
    status = Qor_SipSubscriptionSendResponse(hSubscription->hSipSubscription, usCode);
  if (Qor_IsFailure(status)) {
    hSubscription->eEndCause = 0;
    Qor_EventManagerNotifyListeners(hSubscription, status);
    return status;
  }
  // An expiry of 0 leaves nothing to count down, so no start time is recorded for it.
  if (usCode == 200 && hSubscription->uiExpires != 0)
    hSubscription->uiStartTime = Qor_EventManagerNowSeconds();
  return e_Qor_Status_Success;
}
