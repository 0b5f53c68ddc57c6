// What comes back for a subscription a local user opened: the outcome of
// the initial SUBSCRIBE, of refreshes and of the unsubscribe, each NOTIFY
// with its body and Subscription-State, the state changes of the SIP side,
// and the re-send in a new dialog after 423, a short 503 or a lost dialog.
// Every handler finds its record again by the context's serial.
#include <cstdlib>

#include "qor_event_manager_private.h"

namespace {

constexpr T_Qor_Status kNetworkDeregistered = e_Qor_Status_NetworkDeregistered;
constexpr T_Qor_Status kInitialDeregFailure = e_Qor_Status_InitialPuidDeregFailure;

// The record a context names, with the manager lock held by the caller.
T_Qor_HEventSubscription Find(const T_Qor_EventRequestContext* pContext) {
  return pContext != nullptr ? Qor_EventManagerFindSerial(pContext->hEventManager, pContext->ullSerial)
                             : nullptr;
}

bool Still(T_Qor_HEventSubscription hSubscription, std::uint64_t ullSerial) {
  return Qor_EventManagerFindSerial(hSubscription->hEventManager, ullSerial) == hSubscription;
}

// The leading decimal number of a header, or -1.
long LeadingNumber(const OptText& text) {
  if (!text.has_value() || text->empty() || (*text)[0] < '0' || (*text)[0] > '9') return -1;
  const std::string digits = text->substr(0, text->find_first_not_of("0123456789"));
  return digits.size() > 9 ? 1000000000L : std::atol(digits.c_str());
}

void KeepResponse(T_Qor_HEventSubscription hSubscription, T_Qor_HSipMessage hResponse) {
  hSubscription->hLastMessage = hResponse;
  if (hResponse == nullptr) return;
  T_Qor_UInt16 usCode = 0;
  T_Qor_HString hReason = nullptr;
  Qor_SipMessageGetStatusCode(hResponse, &usCode);
  hSubscription->usLastStatus = usCode;
  hSubscription->sLastReason.clear();
  if (Qor_IsSuccess(Qor_SipMessageGetReasonPhrase(hResponse, &hReason)) && hReason != nullptr)
    Qor_EventManagerToText(hReason, &hSubscription->sLastReason);
  Qor_StringDestroy(&hReason);
  hSubscription->bHasLastResponse = 1;
}

void OnResend(T_Qor_UserData pId, T_Qor_Status);

// The re-send of the initial request after ms milliseconds, with the callbacks of pContext.
void ArmResend(T_Qor_HEventSubscription hSubscription, const T_Qor_EventRequestContext& context,
               T_Qor_UInt32 uiMs) {
  T_Qor_EventRequestContext resend = context;
  resend.hEventManager = hSubscription->hEventManager;
  resend.ullSerial = hSubscription->ullSerial;
  Qor_EventManagerArmTimer(resend, OnResend, uiMs);
}

// 423 with Min-Expires: the expiry becomes its number and the request goes
// again at once. False when the response is no such 423.
bool RetryWithMinExpires(T_Qor_HEventSubscription hSubscription, T_Qor_HSipMessage hResponse,
                         T_Qor_UInt16 usCode, const T_Qor_EventRequestContext& context) {
  const long lMin = LeadingNumber(Qor_EventManagerMessageHeader(hResponse, "Min-Expires"));
  if (usCode != 423 || lMin < 0) return false;
  Qor_EventManagerSetExpiresOf(hSubscription, static_cast<T_Qor_UInt32>(lMin));
  ArmResend(hSubscription, context, 0);
  return true;
}

// 503 with a Retry-After of 1 to 30 s: the request goes again then.
bool RetryAfter(T_Qor_HEventSubscription hSubscription, T_Qor_HSipMessage hResponse,
                T_Qor_UInt16 usCode, const T_Qor_EventRequestContext& context) {
  const long lSeconds = LeadingNumber(Qor_EventManagerMessageHeader(hResponse, "Retry-After"));
  if (usCode != 503 || lSeconds < 1 || lSeconds > 30) return false;
  ArmResend(hSubscription, context, static_cast<T_Qor_UInt32>(lSeconds) * 1000);
  hSubscription->bRetryPending = 1;
  return true;
}

// fnResult once, while the callback record exists.
void ReportResult(T_Qor_HEventSubscription hSubscription, T_Qor_Status status) {
  if (hSubscription->callbacks == nullptr) return;
  const T_Qor_EventSubscriptionCallbacks callbacks = *hSubscription->callbacks;
  hSubscription->callbacks.reset();
  if (callbacks.fnResult != nullptr) callbacks.fnResult(hSubscription, callbacks.pUserData, status);
}

// Listeners hear the code with the end cause written; then the record goes.
void EndWith(T_Qor_HEventSubscription hSubscription, T_Qor_UInt32 uiCause, T_Qor_Status code) {
  const std::uint64_t ullSerial = hSubscription->ullSerial;
  hSubscription->eEndCause = uiCause;
  Qor_EventManagerNotifyListeners(hSubscription, code);
  if (Still(hSubscription, ullSerial)) Qor_EventManagerEnd(hSubscription);
}

// The state and expiry a 2xx to the initial request brings.
void Accept2xx(T_Qor_HEventSubscription hSubscription) {
  if (!hSubscription->bNotifyBeforeResponse) hSubscription->eState = e_Qor_EventSubscription_Accepted;
  hSubscription->requestBody.reset();
  if (hSubscription->uiExpires == 0) return;
  T_Qor_Int32 iGranted = -1;
  Qor_SipSubscriptionGetRequestedExpires(hSubscription->hSipSubscription, &iGranted);
  if (iGranted >= 0 && static_cast<T_Qor_UInt32>(iGranted) < hSubscription->uiExpires)
    hSubscription->uiExpires = static_cast<T_Qor_UInt32>(iGranted);
}

void InitialSuccess(T_Qor_HEventSubscription hSubscription) {
  Accept2xx(hSubscription);
  const bool bReferInSession =
      hSubscription->ePackage == e_Qor_EventPackage_Refer && hSubscription->hSession != nullptr;
  if (!hSubscription->bNotifyBeforeResponse && !bReferInSession) return;
  hSubscription->eState = e_Qor_EventSubscription_Established;
  const std::uint64_t ullSerial = hSubscription->ullSerial;
  ReportResult(hSubscription, e_Qor_Status_Success);
  if (!Still(hSubscription, ullSerial)) return;
  const bool bNoReports = bReferInSession && hSubscription->referSub.has_value() &&
                          Qor_EventManagerEqualNoCase(*hSubscription->referSub, "false");
  if (bNoReports || hSubscription->uiExpires == 0)
    EndWith(hSubscription, 1, e_Qor_Status_EventPackageTerminated);
}

void InitialFailure(T_Qor_HEventSubscription hSubscription, T_Qor_Status status,
                    T_Qor_HSipMessage hResponse, const T_Qor_EventRequestContext& context) {
  T_Qor_UInt16 usCode = 0;
  if (hResponse != nullptr) Qor_SipMessageGetStatusCode(hResponse, &usCode);
  if (hResponse != nullptr && (RetryAfter(hSubscription, hResponse, usCode, context) ||
                               RetryWithMinExpires(hSubscription, hResponse, usCode, context)))
    return;
  const std::uint64_t ullSerial = hSubscription->ullSerial;
  ReportResult(hSubscription, status);
  if (Still(hSubscription, ullSerial)) EndWith(hSubscription, hResponse == nullptr ? 4 : 5, status);
}

void RefreshDone(T_Qor_HEventSubscription hSubscription, const T_Qor_EventRequestContext& context,
                 T_Qor_Status status) {
  const std::uint64_t ullSerial = hSubscription->ullSerial;
  if (context.fnRefreshResult != nullptr)
    context.fnRefreshResult(hSubscription, context.pUserData, status);
  if (!Still(hSubscription, ullSerial)) return;
  hSubscription->bRefreshPending = 0;
  Qor_EventManagerRunPendingUnsubscribe(hSubscription, false, true);
}

// The handlers' common start: the lock, the context and its record.
struct Entry {
  Qor_EventLock lock{Qor_EventManagerServiceMutex()};
  T_Qor_EventRequestContext context;
  T_Qor_HEventSubscription hSubscription = nullptr;
  explicit Entry(T_Qor_UserData pId) {
    const T_Qor_EventRequestContext* pContext = Qor_EventManagerContext(pId);
    if (pContext == nullptr) return;
    context = *pContext;
    hSubscription = Find(pContext);
  }
};

void OnResend(T_Qor_UserData pId, T_Qor_Status) {
  Entry entry(pId);
  Qor_EventManagerDropContext(pId);
  T_Qor_HEventSubscription hSubscription = entry.hSubscription;
  if (hSubscription == nullptr) return;
  if (hSubscription->eState != e_Qor_EventSubscription_Sent &&
      hSubscription->eState != e_Qor_EventSubscription_Established) {
    QOR_EVENT_FAIL(e_Qor_Status_UnknownFailure);
    return;
  }
  hSubscription->bRetryPending = 0;
  hSubscription->bNotifyBeforeResponse = 0;
  entry.context.hTimer = nullptr;
  if (Qor_IsFailure(Qor_EventManagerSendInitial(hSubscription, entry.context))) {
    const std::uint64_t ullSerial = hSubscription->ullSerial;
    ReportResult(hSubscription, e_Qor_Status_UnknownFailure);
    if (Still(hSubscription, ullSerial)) EndWith(hSubscription, 4, e_Qor_Status_UnknownFailure);
  }
}

void OnPendingAfterNotify(T_Qor_UserData pId, T_Qor_Status) {
  Entry entry(pId);
  Qor_EventManagerDropContext(pId);
  if (entry.hSubscription != nullptr)
    Qor_EventManagerRunPendingUnsubscribe(entry.hSubscription, true, false);
}

bool Terminating(const OptText& state) {
  return state.has_value() && state->substr(0, 10) == "terminated";
}

// The Event check: 0 when it passes, else the answer.
T_Qor_UInt16 EventAnswer(T_Qor_HEventSubscription hSubscription, T_Qor_HSipMessage hNotify) {
  const OptText event = Qor_EventManagerMessageHeader(hNotify, "Event");
  if (!event.has_value()) return 400;
  if (hSubscription->ePackage == e_Qor_EventPackage_UaProfile)
    return event->substr(0, 10) == "ua-profile" ? 0 : 489;
  return event->substr(0, event->find(';')) == *hSubscription->eventPackage ? 0 : 489;
}

std::string BodyBytes(T_Qor_HSipMessage hNotify, T_Qor_UInt8 ucIndex, T_Qor_UInt16 usLength) {
  std::string bytes(usLength, '\0');
  T_Qor_UInt16 usCopied = 0;
  Qor_SipMessageCopyBodyData(hNotify, ucIndex, usLength, bytes.data(), &usCopied);
  bytes.resize(usCopied);
  return bytes;
}

std::string ContentTypeAt(T_Qor_HSipMessage hNotify, T_Qor_UInt8 ucIndex) {
  T_Qor_HString hType = nullptr;
  std::string text;
  if (Qor_IsSuccess(Qor_SipMessageGetBodyContentType(hNotify, ucIndex, &hType)) && hType != nullptr)
    Qor_EventManagerToText(hType, &text);
  Qor_StringDestroy(&hType);
  return text;
}

// The NOTIFY's body into the record: 0, or 400 for one that cannot be read.
T_Qor_UInt16 ReadBody(T_Qor_HEventSubscription hSubscription, T_Qor_HSipMessage hNotify) {
  T_Qor_UInt8 ucCount = 0;
  Qor_SipMessageGetBodyCount(hNotify, &ucCount);
  if (ucCount == 0) return 0;
  if (ucCount == 1) {
    T_Qor_UInt16 usLength = 0;
    Qor_SipMessageGetBodyLength(hNotify, 0, &usLength);
    if (usLength == 0) return 400;
    const T_Qor_Status status = Qor_EventManagerReadNotifyBody(
        BodyBytes(hNotify, 0, usLength), ContentTypeAt(hNotify, 0), &hSubscription->eventBody);
    return Qor_IsSuccess(status) ? 0 : 400;
  }
  const OptText type = Qor_EventManagerMessageHeader(hNotify, "Content-Type");
  if (!type || Qor_EventManagerBodyTypeOf(*type) != e_Qor_EventBody_MultipartRelated) return 400;
  auto body = std::make_unique<T_Qor_EventBody>();
  body->eBodyType = e_Qor_EventBody_MultipartRelated;
  body->sContentType = *type;
  for (T_Qor_UInt8 ucIndex = 0; ucIndex < ucCount; ++ucIndex) {
    T_Qor_HSipBody hPart = nullptr;
    const std::string partType = ContentTypeAt(hNotify, ucIndex);
    if (partType.empty() || Qor_IsFailure(Qor_SipMessageGetBodyAt(hNotify, ucIndex, &hPart))) break;
    if (Qor_IsFailure(Qor_EventManagerReadRlmiPart(hPart, partType, ucIndex, &body->parts))) return 400;
  }
  hSubscription->eventBody = std::move(body);
  return 0;
}

T_Qor_Int32 NotifyStateOf(T_Qor_Int32 iSipState) {
  switch (iSipState) {
    case e_Qor_SipSubscriptionState_Active: return 1;
    case e_Qor_SipSubscriptionState_Pending: return 2;
    case e_Qor_SipSubscriptionState_Ended: return 3;
    default: return 0;
  }
}

// Delivers the NOTIFY and answers it; false when it was refused or the
// record went meanwhile (nothing more to do).
bool Deliver(T_Qor_HEventSubscription hSubscription, T_Qor_HSipMessage hNotify, void* pTransaction,
             const T_Qor_EventRequestContext& context, T_Qor_Status* pCode) {
  const std::uint64_t ullSerial = hSubscription->ullSerial;
  T_Qor_HSipSubscription hSip = hSubscription->hSipSubscription;
  T_Qor_UInt16 usAnswer = EventAnswer(hSubscription, hNotify);
  if (usAnswer == 0) usAnswer = ReadBody(hSubscription, hNotify);
  if (usAnswer != 0) {
    Qor_SipSubscriptionRejectNotify(hSip, pTransaction, usAnswer);
    hSubscription->eventBody.reset();
    *pCode = e_Qor_Status_InvalidNotifyBody;
    return false;
  }
  if (hSubscription->eState == e_Qor_EventSubscription_Sent) hSubscription->bNotifyBeforeResponse = 1;
  if (hSubscription->eState == e_Qor_EventSubscription_Accepted)
    hSubscription->eState = e_Qor_EventSubscription_Established;
  hSubscription->hLastMessage = hNotify;
  if (!hSubscription->bDiscardWhenDone && context.fnNotify != nullptr) {
    hSubscription->bInNotifyCallback = 1;
    context.fnNotify(hSubscription, hSubscription->eventBody.get(), context.pUserData, pCode);
  }
  const bool bStill = Still(hSubscription, ullSerial);
  if (bStill) hSubscription->hLastMessage = nullptr;
  const bool bAccept = *pCode == e_Qor_Status_Success || *pCode == kNetworkDeregistered ||
                       *pCode == kInitialDeregFailure;
  // The SIP side may have gone with the record; then the kit answers.
  if (bStill) {
    if (bAccept)
      Qor_SipSubscriptionAcceptNotify(hSip, pTransaction);
    else
      Qor_SipSubscriptionRejectNotify(hSip, pTransaction, 400);
    hSubscription->bInNotifyCallback = 0;
    hSubscription->eventBody.reset();
  }
  return bStill;
}

void AfterNotify(T_Qor_HEventSubscription hSubscription, const OptText& state, T_Qor_Status code) {
  const bool bReg = hSubscription->ePackage == e_Qor_EventPackage_Reg;
  const T_Qor_UInt32 uiPeerCause = hSubscription->bAutoRefresh ? 2 : 3;
  if (Terminating(state) &&
      (hSubscription->eState == e_Qor_EventSubscription_Established || bReg)) {
    hSubscription->eState = e_Qor_EventSubscription_Ended;
    EndWith(hSubscription, uiPeerCause,
            bReg && code == kNetworkDeregistered ? kNetworkDeregistered
                                                 : T_Qor_Status{e_Qor_Status_EventPackageTerminated});
    return;
  }
  if (bReg && (code == kNetworkDeregistered || code == kInitialDeregFailure)) {
    const std::uint64_t ullSerial = hSubscription->ullSerial;
    if (code == kNetworkDeregistered) {
      EndWith(hSubscription, 2, code);
      return;
    }
    hSubscription->eEndCause = 2;
    Qor_EventManagerNotifyListeners(hSubscription, code);
    if (!Still(hSubscription, ullSerial)) return;
  }
  // The adapter takes an unsubscribe once it has finished with the NOTIFY:
  // the waiting one goes from a timer.
  if (hSubscription->pendingUnsubscribe == nullptr) return;
  T_Qor_EventRequestContext context;
  context.hEventManager = hSubscription->hEventManager;
  context.ullSerial = hSubscription->ullSerial;
  Qor_EventManagerArmTimer(context, OnPendingAfterNotify, 0);
}

}  // namespace

T_Qor_Status Qor_EventManagerSendUnsubscribe(T_Qor_HEventSubscription hSubscription,
                                             const T_Qor_EventRequestContext& context) {
  hSubscription->uiExpires = 0;
  Qor_SipSubscriptionSetRequestedExpires(hSubscription->hSipSubscription, 0);
  T_Qor_EventRequestContext own = context;
  own.hTimer = nullptr;
  own.hEventManager = hSubscription->hEventManager;
  own.ullSerial = hSubscription->ullSerial;
  auto pId = reinterpret_cast<T_Qor_UserData>(Qor_EventManagerAddContext(own));
  const T_Qor_Status status = Qor_SipSubscriptionSendUnsubscribe(
      hSubscription->hSipSubscription, Qor_EventManagerOnUnsubscribeResponse, pId);
  if (Qor_IsFailure(status)) {
    Qor_EventManagerDropContext(pId);
    return QOR_EVENT_FAIL(status);
  }
  hSubscription->eState = e_Qor_EventSubscription_Unsubscribing;
  return e_Qor_Status_Success;
}

void Qor_EventManagerRunPendingUnsubscribe(T_Qor_HEventSubscription hSubscription, bool bAfterNotify,
                                           bool bAfterRefresh) {
  if (hSubscription->pendingUnsubscribe == nullptr) return;
  const T_Qor_EventPendingUnsubscribe pending = *hSubscription->pendingUnsubscribe;
  hSubscription->pendingUnsubscribe.reset();
  const std::uint64_t ullSerial = hSubscription->ullSerial;
  if (hSubscription->ePackage == e_Qor_EventPackage_Reg && !bAfterNotify) {
    if (pending.fnUnsubscribeResult != nullptr)
      pending.fnUnsubscribeResult(hSubscription, pending.pUserData, e_Qor_Status_Success);
    if (Still(hSubscription, ullSerial)) EndWith(hSubscription, 1, e_Qor_Status_Success);
    return;
  }
  T_Qor_EventRequestContext context;
  context.pUserData = pending.pUserData;
  context.fnUnsubscribeResult = pending.fnUnsubscribeResult;
  context.fnNotify = pending.fnNotify;
  if (Qor_IsSuccess(Qor_EventManagerSendUnsubscribe(hSubscription, context))) return;
  if (pending.fnUnsubscribeResult != nullptr)
    pending.fnUnsubscribeResult(hSubscription, pending.pUserData, e_Qor_Status_UnknownFailure);
  if (Still(hSubscription, ullSerial))
    EndWith(hSubscription, 1,
            bAfterRefresh ? e_Qor_Status_EventPackageTerminated : e_Qor_Status_Success);
}

void Qor_EventManagerOnSubscribeResponse(T_Qor_UserData pId, T_Qor_Status status,
                                         T_Qor_HSipMessage hResponse) {
  Entry entry(pId);
  T_Qor_HEventSubscription hSubscription = entry.hSubscription;
  if (hSubscription == nullptr) return;
  const std::uint64_t ullSerial = hSubscription->ullSerial;
  switch (hSubscription->eState) {
    case e_Qor_EventSubscription_Sent:
      KeepResponse(hSubscription, hResponse);
      hSubscription->bRetryPending = 0;
      if (Qor_IsSuccess(status))
        InitialSuccess(hSubscription);
      else
        InitialFailure(hSubscription, status, hResponse, entry.context);
      break;
    case e_Qor_EventSubscription_Established: {
      KeepResponse(hSubscription, hResponse);
      T_Qor_UInt16 usCode = 0;
      if (hResponse != nullptr) Qor_SipMessageGetStatusCode(hResponse, &usCode);
      RetryWithMinExpires(hSubscription, hResponse, usCode, entry.context);
      if (hSubscription->bRefreshPending) RefreshDone(hSubscription, entry.context, status);
      break;
    }
    case e_Qor_EventSubscription_Accepted:
      QOR_EVENT_FAIL(e_Qor_Status_AlreadySet);
      break;
    case e_Qor_EventSubscription_Prepared:
      break;
    default:
      QOR_EVENT_FAIL(e_Qor_Status_IllegalState);
      break;
  }
  if (Qor_EventManagerFindSerial(entry.context.hEventManager, ullSerial) == hSubscription)
    hSubscription->hLastMessage = nullptr;
}

void Qor_EventManagerOnRefreshResponse(T_Qor_UserData pId, T_Qor_Status status,
                                       T_Qor_HSipMessage hResponse) {
  Entry entry(pId);
  T_Qor_HEventSubscription hSubscription = entry.hSubscription;
  if (hSubscription == nullptr || hResponse == nullptr) return;
  if (hSubscription->eState != e_Qor_EventSubscription_Established) return;
  const std::uint64_t ullSerial = hSubscription->ullSerial;
  KeepResponse(hSubscription, hResponse);
  if (Qor_IsSuccess(status)) {
    if (hSubscription->bRefreshPending) {
      Accept2xx(hSubscription);
      hSubscription->eState = e_Qor_EventSubscription_Established;
      RefreshDone(hSubscription, entry.context, status);
    }
  } else {
    hSubscription->bRetryPending = 0;
    T_Qor_UInt16 usCode = 0;
    Qor_SipMessageGetStatusCode(hResponse, &usCode);
    if (!RetryAfter(hSubscription, hResponse, usCode, entry.context)) {
      if (entry.context.fnRefreshResult != nullptr)
        entry.context.fnRefreshResult(hSubscription, entry.context.pUserData, status);
      if (Still(hSubscription, ullSerial)) EndWith(hSubscription, 5, status);
    }
  }
  if (Still(hSubscription, ullSerial)) hSubscription->hLastMessage = nullptr;
}

void Qor_EventManagerOnUnsubscribeResponse(T_Qor_UserData pId, T_Qor_Status status,
                                           T_Qor_HSipMessage hResponse) {
  Entry entry(pId);
  T_Qor_HEventSubscription hSubscription = entry.hSubscription;
  if (hSubscription == nullptr) return;
  if (hSubscription->eState != e_Qor_EventSubscription_Unsubscribing) {
    QOR_EVENT_FAIL(e_Qor_Status_IllegalState);
    return;
  }
  hSubscription->eState = e_Qor_EventSubscription_Ending;
  KeepResponse(hSubscription, hResponse);
  const std::uint64_t ullSerial = hSubscription->ullSerial;
  if (entry.context.fnUnsubscribeResult != nullptr)
    entry.context.fnUnsubscribeResult(hSubscription, entry.context.pUserData, status);
  if (Still(hSubscription, ullSerial)) Qor_EventManagerEnd(hSubscription);
}

void Qor_EventManagerOnNotify(T_Qor_UserData pId, void* pTransaction, T_Qor_HSipMessage hNotify) {
  Entry entry(pId);
  T_Qor_HEventSubscription hSubscription = entry.hSubscription;
  if (hSubscription == nullptr) {
    // The record is gone: RFC 6665 asks 481 for a NOTIFY that fits no subscription.
    if (entry.context.hSipSubscription != nullptr)
      Qor_SipSubscriptionRejectNotify(entry.context.hSipSubscription, pTransaction, 481);
    return;
  }
  if (hNotify == nullptr || hSubscription->eState == e_Qor_EventSubscription_Sending ||
      hSubscription->eState == e_Qor_EventSubscription_Ended) {
    Qor_SipSubscriptionRejectNotify(hSubscription->hSipSubscription, pTransaction, 400);
    return;
  }
  // The adapter reports its 2xx only once a NOTIFY followed; a 2xx it already
  // kept means the NOTIFY came second.
  T_Qor_UInt16 usKept = 0;
  Qor_SipSubscriptionGetLastStatus(hSubscription->hSipSubscription, &usKept);
  if (hSubscription->eState == e_Qor_EventSubscription_Sent && usKept >= 200 && usKept < 300)
    Accept2xx(hSubscription);
  T_Qor_Int32 iSipState = 0;
  Qor_SipSubscriptionGetState(hSubscription->hSipSubscription, &iSipState);
  hSubscription->eNotifyState = NotifyStateOf(iSipState);
  T_Qor_Status code = e_Qor_Status_Success;
  if (iSipState == e_Qor_SipSubscriptionState_Active || iSipState == e_Qor_SipSubscriptionState_Pending) {
    if (!Deliver(hSubscription, hNotify, pTransaction, entry.context, &code)) return;
  }
  AfterNotify(hSubscription, Qor_EventManagerMessageHeader(hNotify, "Subscription-State"), code);
}

void Qor_EventManagerOnSipStateChange(T_Qor_UserData pId, T_Qor_Int32 eSipState) {
  Entry entry(pId);
  T_Qor_HEventSubscription hSubscription = entry.hSubscription;
  if (hSubscription == nullptr) return;
  if (eSipState == e_Qor_SipSubscriptionState_Ended && !hSubscription->bRetryPending) {
    const std::uint64_t ullSerial = hSubscription->ullSerial;
    if (hSubscription->pendingUnsubscribe != nullptr) {
      const T_Qor_EventPendingUnsubscribe pending = *hSubscription->pendingUnsubscribe;
      hSubscription->pendingUnsubscribe.reset();
      if (pending.fnUnsubscribeResult != nullptr)
        pending.fnUnsubscribeResult(hSubscription, pending.pUserData, e_Qor_Status_UnknownFailure);
      if (!Still(hSubscription, ullSerial)) return;
    }
    hSubscription->eState = e_Qor_EventSubscription_Ended;
    EndWith(hSubscription, hSubscription->bAutoRefresh ? 2 : 3, e_Qor_Status_EventPackageTerminated);
    return;
  }
  if (eSipState == e_Qor_SipSubscriptionState_Ending) {
    T_Qor_UInt16 usCode = 0;
    Qor_SipSubscriptionGetLastStatus(hSubscription->hSipSubscription, &usCode);
    // The notifier lost the dialog: a new SUBSCRIBE in a new dialog.
    if (usCode == 481 && hSubscription->eState == e_Qor_EventSubscription_Established)
      ArmResend(hSubscription, entry.context, 0);
  }
}

void Qor_EventManagerCompleteLocalUnsubscribe(T_Qor_UserData pId, T_Qor_Status) {
  Qor_EventLock lock(Qor_EventManagerServiceMutex());
  const T_Qor_EventRequestContext* pContext = Qor_EventManagerContext(pId);
  if (pContext == nullptr) return;
  const T_Qor_EventRequestContext context = *pContext;
  Qor_EventManagerDropContext(pId);
  auto& ending = context.hEventManager->ending;
  for (auto it = ending.begin(); it != ending.end(); ++it) {
    if ((*it)->ullSerial != context.ullSerial) continue;
    T_Qor_HEventSubscription hSubscription = *it;
    ending.erase(it);
    if (context.fnUnsubscribeResult != nullptr)
      context.fnUnsubscribeResult(hSubscription, context.pUserData, e_Qor_Status_Success);
    Qor_EventManagerFreeSubscription(&hSubscription);
    return;
  }
}

void Qor_EventManagerCompleteFailedUnsubscribe(T_Qor_UserData pId, T_Qor_Status) {
  Entry entry(pId);
  Qor_EventManagerDropContext(pId);
  T_Qor_HEventSubscription hSubscription = entry.hSubscription;
  if (hSubscription == nullptr) return;
  const std::uint64_t ullSerial = hSubscription->ullSerial;
  if (entry.context.fnUnsubscribeResult != nullptr)
    entry.context.fnUnsubscribeResult(hSubscription, entry.context.pUserData,
                                      e_Qor_Status_UnknownFailure);
  if (Still(hSubscription, ullSerial)) Qor_EventManagerEnd(hSubscription);
}

const T_Qor_SipSubscriptionListener& Qor_EventManagerSipHandlers() {
  static const T_Qor_SipSubscriptionListener kHandlers = [] {
    T_Qor_SipSubscriptionListener handlers{};
    handlers.m_fpStateChanged = Qor_EventManagerOnSipStateChange;
    handlers.m_fpNotifyReceived = Qor_EventManagerOnNotify;
    return handlers;
  }();
  return kHandlers;
}
