// Each NOTIFY of a subscription a local user opened: the Event check, its
// body read by type (or part by part for multipart/related), the
// subscriber's callback and its answer, then the Subscription-State.
#include "qor_event_manager_private.h"

namespace {

constexpr T_Qor_Status kNetworkDeregistered = e_Qor_Status_NetworkDeregistered;
constexpr T_Qor_Status kInitialDeregFailure = e_Qor_Status_InitialPuidDeregFailure;

void OnPendingAfterNotify(T_Qor_UserData pId, T_Qor_Status) {
  Qor_EventEntry entry(pId);
  Qor_EventManagerDropContext(pId);
  if (entry.hSubscription != nullptr)
    Qor_EventManagerRunPendingUnsubscribe(entry.hSubscription, true, false);
}

// The state is a token, so "TERMINATED" ends the subscription as well.
bool Terminating(const OptText& state) {
  return state.has_value() && Qor_EventManagerEqualNoCase(state->substr(0, 10), "terminated");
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
    if (Qor_IsFailure(Qor_EventManagerReadRlmiPart(hPart, partType, ucIndex, &body->parts)))
      return 400;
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
  if (hSubscription->eState == e_Qor_EventSubscription_Sent)
    hSubscription->bNotifyBeforeResponse = 1;
  if (hSubscription->eState == e_Qor_EventSubscription_Accepted)
    hSubscription->eState = e_Qor_EventSubscription_Established;
  hSubscription->hLastMessage = hNotify;
  if (!hSubscription->bDiscardWhenDone && context.fnNotify != nullptr) {
    hSubscription->bInNotifyCallback = 1;
    context.fnNotify(hSubscription, hSubscription->eventBody.get(), context.pUserData, pCode);
  }
  const bool bStill = Qor_EventManagerIsAlive(hSubscription, ullSerial);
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
    Qor_EventManagerEndWith(hSubscription, uiPeerCause,
                            bReg && code == kNetworkDeregistered
                                ? kNetworkDeregistered
                                : T_Qor_Status{e_Qor_Status_EventPackageTerminated});
    return;
  }
  if (bReg && (code == kNetworkDeregistered || code == kInitialDeregFailure)) {
    const std::uint64_t ullSerial = hSubscription->ullSerial;
    if (code == kNetworkDeregistered) {
      Qor_EventManagerEndWith(hSubscription, 2, code);
      return;
    }
    hSubscription->eEndCause = 2;
    Qor_EventManagerNotifyListeners(hSubscription, code);
    if (!Qor_EventManagerIsAlive(hSubscription, ullSerial)) return;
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

void Qor_EventManagerOnNotify(T_Qor_UserData pId, void* pTransaction, T_Qor_HSipMessage hNotify) {
  Qor_EventEntry entry(pId);
  T_Qor_HEventSubscription hSubscription = entry.hSubscription;
  // A record that went took its SIP side with it; a NOTIFY for it reaches
  // the kit, which answers 481.
  if (hSubscription == nullptr) return;
  if (hNotify == nullptr || hSubscription->eState == e_Qor_EventSubscription_Sending ||
      hSubscription->eState == e_Qor_EventSubscription_Ended) {
    Qor_SipSubscriptionRejectNotify(hSubscription->hSipSubscription, pTransaction, 400);
    return;
  }
  // The adapter reports its 2xx only once a NOTIFY followed; a 2xx it already
  // kept means the NOTIFY came second. The 2xx is kept here, before the
  // owner hears of success, so that it reads the answer it got.
  T_Qor_UInt16 usKept = 0;
  Qor_SipSubscriptionGetLastStatus(hSubscription->hSipSubscription, &usKept);
  if (hSubscription->eState == e_Qor_EventSubscription_Sent && usKept >= 200 && usKept < 300) {
    const std::uint64_t ullSerial = hSubscription->ullSerial;
    T_Qor_HString hReason = nullptr;
    Qor_SipSubscriptionGetKeptReason(hSubscription->hSipSubscription, &hReason);
    Qor_EventManagerKeepStatus(hSubscription, usKept, hReason);
    Qor_StringDestroy(&hReason);
    Qor_EventManagerInitialSuccess(hSubscription);
    if (!Qor_EventManagerIsAlive(hSubscription, ullSerial)) return;
  }
  T_Qor_Int32 iSipState = 0;
  Qor_SipSubscriptionGetState(hSubscription->hSipSubscription, &iSipState);
  hSubscription->eNotifyState = NotifyStateOf(iSipState);
  T_Qor_Status code = e_Qor_Status_Success;
  if (iSipState == e_Qor_SipSubscriptionState_Active ||
      iSipState == e_Qor_SipSubscriptionState_Pending) {
    if (!Deliver(hSubscription, hNotify, pTransaction, entry.context, &code)) return;
  } else {
    // The dialog it came in is over on our side (ended, or left for a new
    // one after a refused refresh): the subscription it names does not
    // exist (RFC 6665 4.1.3). 481 makes the notifier drop it; the 500 the
    // kit gives an unanswered request would have it try again.
    Qor_SipSubscriptionRejectNotify(hSubscription->hSipSubscription, pTransaction, 481);
  }
  AfterNotify(hSubscription, Qor_EventManagerMessageHeader(hNotify, "Subscription-State"), code);
}
