// The subscriber's events: responses to SUBSCRIBE and its refreshes, NOTIFYs
// before and after the 2xx, the refresh before expiry, the guard time in
// which a NOTIFY must come, the end of a subscription and the reports to the
// owner. The kit's routing and the timers call in on their threads.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "qor_sip_subscription_private.h"

namespace {

// One header of a kit message: its main part and, when asked, one parameter.
bool ReadHeader(const x_IFX_SIP_Message* pMsg, const char* pcName, std::string* psMain,
                const char* pcParam = nullptr, std::string* psParam = nullptr) {
  // Only the first header of that name is read. A null message, a missing header or a main part
  // that cannot be read gives false and leaves both strings alone. A missing parameter still gives
  // true with psParam untouched, so callers pass in an empty string and test it afterwards.
  x_IFX_SIP_Header header{};
  char acBuf[256] = {0};
  if (pMsg == nullptr || IFX_SIP_GetHeaderByName(pMsg, pcName, 1, &header) != 0 ||
      IFX_SIP_HdrGetMain(&header, acBuf, sizeof acBuf) != 0)
    return false;
  psMain->assign(acBuf);
  if (pcParam != nullptr) {
    acBuf[0] = '\0';
    if (IFX_SIP_HdrFindParam(&header, pcParam, acBuf, sizeof acBuf) == 0) psParam->assign(acBuf);
  }
  return true;
}

// A whole decimal number of seconds, or -1.
T_Qor_Int32 Seconds(const std::string& sText) {
  // At most nine digits are taken, so the value always fits 32 bits. "3600" gives 3600, while "",
  // "-5", "60s" and "1234567890" all give -1.
  if (sText.empty() || sText.size() > 9 || sText.find_first_not_of("0123456789") != sText.npos)
    return -1;
  return static_cast<T_Qor_Int32>(std::atol(sText.c_str()));
}

// The comparison is exact and case-sensitive. 0 means an unknown text, which ReadSubscriptionState
// uses to keep the previous code.
T_Qor_Int32 StateCode(const std::string& sText) {
  if (sText == "active") return IFX_SIP_SUBSC_ACTIVE;
  if (sText == "pending") return IFX_SIP_SUBSC_PENDING;
  if (sText == "terminated") return IFX_SIP_SUBSC_TERMINATED;
  return 0;
}

bool Is2xx(T_Qor_UInt16 usCode) { return usCode >= 200 && usCode <= 299; }

// A subscription that holds no expiry (the implicit one of a REFER, which
// asks for none and is granted none) has nothing to refresh: it lasts until
// the notifier ends it.
void StartRefreshTimer(T_Qor_HSipSubscription hSub) {
  if (hSub->bNoRefreshTimer || hSub->iRequestedExpires < 0) return;
  // The delay is worked out in seconds and started in milliseconds: an expiry of 3600 gives 3000
  // s, so 3000000 is passed.
  Qor_SipSubscriptionKit().pfnTimerStart(hSub->hRefreshTimer, Qor_SipSubscriptionOnRefreshTimer,
                                         hSub,
                                         Qor_SipSubscriptionRefreshDelay(hSub->iRequestedExpires) *
                                             1000);
}

void StartGuardTimer(T_Qor_HSipSubscription hSub) {
  Qor_SipSubscriptionKit().pfnTimerStart(hSub->hGuardTimer, Qor_SipSubscriptionOnGuardTimer, hSub,
                                         Qor_SipSubscriptionGuardMs(hSub));
}

// The Subscription-State of a NOTIFY: its code kept (an unknown text leaves
// it), the expires parameter given back (-1 without); false without the header.
bool ReadSubscriptionState(T_Qor_HSipSubscription hSub, const x_IFX_SIP_Message* pNotify,
                           T_Qor_Int32* piExpires) {
  std::string sState, sExpires;
  if (!ReadHeader(pNotify, "Subscription-State", &sState, "expires", &sExpires) || sState.empty())
    return false;
  const T_Qor_Int32 iCode = StateCode(sState);
  // An unknown state text still counts as a header found, so callers go on with the code of an
  // earlier NOTIFY.
  if (iCode != 0) hSub->iSubscriptionState = iCode;
  *piExpires = Seconds(sExpires);
  return true;
}

// The owner answers while the slot runs, and the callers read usNotifyAnswer right after this
// returns. With no slot set nothing answers here, so the answer stays at the 0 the callers stored
// and the NOTIFY does not count as accepted.
void ReportNotify(T_Qor_HSipSubscription hSub, x_IFX_SIP_Message* pNotify, void* pRequestRef) {
  if (hSub->listener.m_fpNotifyReceived == nullptr) return;
  T_Qor_HSipMessage hMessage = nullptr;
  Qor_SipMessageCreateFromStack(hSub->hAdapter, pNotify, &hMessage);
  hSub->listener.m_fpNotifyReceived(hSub->pUserData, pRequestRef, hMessage);
  Qor_SipMessageDestroy(&hMessage);
}

// Pending counts as active here: the peer holds the subscription, so it needs refreshing just the
// same.
bool Active(T_Qor_Int32 iSubscriptionState) {
  return iSubscriptionState == IFX_SIP_SUBSC_ACTIVE ||
         iSubscriptionState == IFX_SIP_SUBSC_PENDING;
}

// The first NOTIFY that makes the subscription active, wherever it came in
// relation to the 2xx: a smaller expires of it lowers the requested expiry,
// the refresh timer runs, and the owner hears of success.
void BecomeActive(T_Qor_HSipSubscription hSub) {
  // The test above 0 leaves out a NOTIFY without expires (-1). With 3600 requested and
  // expires=1800 in the NOTIFY, 1800 is kept and the refresh falls due after 1200 s. A negative
  // requested expiry is never replaced, so StartRefreshTimer still starts nothing for it.
  if (hSub->iNotifyExpires > 0 && hSub->iNotifyExpires < hSub->iRequestedExpires)
    hSub->iRequestedExpires = hSub->iNotifyExpires;
  StartRefreshTimer(hSub);
  // The state changes before the completion, so the owner's done callback already finds the
  // subscription active.
  Qor_SipSubscriptionSetState(hSub, e_Qor_SipSubscriptionState_Active);
  Qor_SipSubscriptionComplete(hSub, e_Qor_Status_Success);
}

// Keeps the 2xx, takes over the granted expiry and checks that the response suits the state. It
// then either finishes the request at once or leaves it open until OnNotify sees the NOTIFY that
// decides it. If OnNotifyFirst already recorded that NOTIFY, the request is finished here.
T_Qor_Status OnSuccess(T_Qor_HSipSubscription hSub, x_IFX_SIP_Message* pResponse) {
  Qor_SipMessageDestroy(&hSub->hKept);
  // A copy is kept because the owner may get it only in a later event, when the NOTIFY arrives and
  // Complete hands it over.
  Qor_SipMessageCreateFromStackCopy(hSub->hAdapter, pResponse, 1, &hSub->hKept);
  const bool bRefer = hSub->iKind == 1;
  std::string sExpires;
  // Without Expires the peer granted what was asked: the requested expiry stays.
  if (!bRefer && ReadHeader(pResponse, "Expires", &sExpires)) {
    const T_Qor_Int32 iGranted = Seconds(sExpires);
    // A grant can only shorten the expiry. With 3600 in iCurrentExpires, "Expires: 1800" is taken,
    // while 7200 or an unreadable value (-1) changes nothing.
    if (iGranted >= 0 && iGranted <= hSub->iCurrentExpires) hSub->iRequestedExpires = iGranted;
  }
  const bool bInitial = hSub->iTransaction == e_Qor_SipSubTransaction_Initial;
  // The first request is answered while the subscription is Pending, a refresh or un-SUBSCRIBE
  // while it is Active. Any other pairing fails here, before a timer or the transaction is
  // touched.
  const bool bFits =
      bInitial ? hSub->iState == e_Qor_SipSubscriptionState_Pending
               : (hSub->iTransaction == e_Qor_SipSubTransaction_Refresh ||
                  hSub->iTransaction == e_Qor_SipSubTransaction_Unsubscribe) &&
                     hSub->iState == e_Qor_SipSubscriptionState_Active;
  if (!bFits) return QOR_SIPSUB_FAIL(e_Qor_Status_UnknownFailure);
  std::string sReferSub;
  if (bRefer && ReadHeader(pResponse, "Refer-Sub", &sReferSub) &&
      strcasecmp(sReferSub.c_str(), "false") == 0)
    hSub->bImplicit = 0;
  // With "Refer-Sub: false" no NOTIFY will follow, so the 2xx itself makes the REFER active and
  // completes it. Neither the guard timer nor the refresh timer is started.
  if (bRefer && !hSub->bImplicit && bInitial) {
    Qor_SipSubscriptionSetState(hSub, e_Qor_SipSubscriptionState_Active);
    Qor_SipSubscriptionComplete(hSub, e_Qor_Status_Success);
    return e_Qor_Status_Success;
  }
  // Read now because Complete resets iLastEvent to None.
  const bool bNotifyFirst = hSub->iLastEvent == e_Qor_SipSubStep_NotifyFirst;
  // Completing ends the transaction: whether this was the refresh is read before.
  const bool bRefresh = hSub->iTransaction == e_Qor_SipSubTransaction_Refresh;
  // No NOTIFY has come yet. A refresh the owner asked for completes now. In any other active case
  // the kept response is dropped, so an un-SUBSCRIBE later completes with a null message. A first
  // request is still Pending here and keeps its response for the NOTIFY.
  if (!bNotifyFirst) {
    // The completion stored during a refresh is the un-SUBSCRIBE's own.
    if (hSub->iState == e_Qor_SipSubscriptionState_Active && hSub->bRefreshByRequest &&
        !hSub->bUnsubscribePending)
      Qor_SipSubscriptionComplete(hSub, e_Qor_Status_Success);
    else if (hSub->iState == e_Qor_SipSubscriptionState_Active)
      Qor_SipMessageDestroy(&hSub->hKept);
    // Only these two requests depend on a NOTIFY. A refresh is settled by its 2xx and gets no
    // guard time.
    if (bInitial || hSub->iTransaction == e_Qor_SipSubTransaction_Unsubscribe)
      StartGuardTimer(hSub);
  }
  if (bRefresh) {
    // A refresh on request comes before the timer has run out, so the old schedule is stopped
    // before a new one starts from this 2xx.
    if (hSub->bRefreshByRequest) Qor_SipSubscriptionKit().pfnTimerStop(hSub->hRefreshTimer);
    hSub->bRefreshByRequest = 0;
    if (!hSub->bUnsubscribePending) {
      StartRefreshTimer(hSub);
      hSub->iTransaction = e_Qor_SipSubTransaction_None;
    } else {
      // An un-SUBSCRIBE asked for during the refresh was held back and goes out now, as a refresh
      // with expiry 0. The early return keeps the step at RequestSent, since this new request has
      // no 2xx yet.
      hSub->bUnsubscribePending = 0;
      hSub->iTransaction = e_Qor_SipSubTransaction_Unsubscribe;
      if (Qor_SipSubscriptionKit().pfnRefresh(hSub->uiKitSub, nullptr, 0) != 0)
        return QOR_SIPSUB_FAIL(e_Qor_Status_UnknownFailure);
      hSub->iLastEvent = e_Qor_SipSubStep_RequestSent;
      return e_Qor_Status_Success;
    }
  }
  // The NOTIFY overtook this 2xx, so both halves are now there and the request finishes without a
  // guard timer. Example: an accepted NOTIFY with expires=600, then a 200 with "Expires: 3600",
  // gives an expiry of 600 and a refresh after 300 s.
  if (bNotifyFirst && bInitial && Active(hSub->iSubscriptionState)) {
    BecomeActive(hSub);
  } else if (bNotifyFirst && hSub->iTransaction == e_Qor_SipSubTransaction_Unsubscribe &&
             hSub->iSubscriptionState == IFX_SIP_SUBSC_TERMINATED) {
    Qor_SipSubscriptionComplete(hSub, e_Qor_Status_Success);
  }
  hSub->iLastEvent = e_Qor_SipSubStep_Got2xx;
  return e_Qor_Status_Success;
}

// The request in flight fails with its response kept for the owner, also
// when a NOTIFY came before it: the owner then reads the refusal (its
// status, Retry-After, Min-Expires) rather than a failure without one.
T_Qor_Status OnFailure(T_Qor_HSipSubscription hSub, x_IFX_SIP_Message* pResponse) {
  const T_Qor_Int32 iStep = hSub->iLastEvent;
  if (iStep == e_Qor_SipSubStep_RequestSent || iStep == 1 ||
      iStep == e_Qor_SipSubStep_NotifyFirst) {
    Qor_SipMessageDestroy(&hSub->hKept);
    // Without a response, as when none came, the owner gets a null message with the failure.
    if (pResponse != nullptr)
      Qor_SipMessageCreateFromStackCopy(hSub->hAdapter, pResponse, 1, &hSub->hKept);
    Qor_SipSubscriptionComplete(hSub, e_Qor_Status_UnknownFailure);
  }
  // When a done callback is set, the Complete above has reset iLastEvent to None, so ending the
  // subscription does not report the failure a second time.
  Qor_SipSubscriptionEndLocally(hSub);
  return e_Qor_Status_Success;
}

// A NOTIFY after the 2xx.
T_Qor_Status OnNotify(T_Qor_HSipSubscription hSub, x_IFX_SIP_Message* pNotify, void* pRequestRef) {
  // The state is read before the owner is told, so a NOTIFY without Subscription-State fails here
  // and never reaches the owner.
  if (!ReadSubscriptionState(hSub, pNotify, &hSub->iNotifyExpires))
    return QOR_SIPSUB_FAIL(e_Qor_Status_NotFound);
  hSub->usNotifyAnswer = 0;
  ReportNotify(hSub, pNotify, pRequestRef);
  // Read after the slot has run, so a request the owner started or ended inside it is taken into
  // account.
  const T_Qor_Int32 iTransaction = hSub->iTransaction;
  const bool bTerminated = hSub->iSubscriptionState == IFX_SIP_SUBSC_TERMINATED;
  // During a refresh the NOTIFY is only passed on; the response to the refresh decides what
  // happens next.
  if (iTransaction == e_Qor_SipSubTransaction_Refresh) return e_Qor_Status_Success;
  // A NOTIFY refused or left unanswered decides nothing. A running guard timer goes on and ends
  // the subscription unless an accepted one follows.
  if (!Is2xx(hSub->usNotifyAnswer)) return e_Qor_Status_Success;
  const auto& kit = Qor_SipSubscriptionKit();
  // The timer stops only for the NOTIFY it waits for: the first one after a SUBSCRIBE, or the
  // terminated one after an un-SUBSCRIBE. An active NOTIFY during an un-SUBSCRIBE leaves it
  // running.
  if (iTransaction == e_Qor_SipSubTransaction_Initial ||
      (iTransaction == e_Qor_SipSubTransaction_Unsubscribe && bTerminated))
    kit.pfnTimerStop(hSub->hGuardTimer);
  if (iTransaction == e_Qor_SipSubTransaction_Initial && Active(hSub->iSubscriptionState)) {
    BecomeActive(hSub);
  } else if (iTransaction == e_Qor_SipSubTransaction_Initial && bTerminated) {
    // For a fetch, a terminated first NOTIFY is the expected result and counts as success. For any
    // other subscription it means the peer ended it at once, and EndLocally reports the failure.
    if (hSub->bFetch)
      Qor_SipSubscriptionComplete(hSub, e_Qor_Status_Success);
    else
      Qor_SipSubscriptionEndLocally(hSub);
  } else if (iTransaction == e_Qor_SipSubTransaction_Unsubscribe && bTerminated) {
    kit.pfnTimerStop(hSub->hRefreshTimer);
    Qor_SipSubscriptionComplete(hSub, e_Qor_Status_Success);
  }
  return e_Qor_Status_Success;
}

// A NOTIFY before the 2xx (or outside any request).
T_Qor_Status OnNotifyFirst(T_Qor_HSipSubscription hSub, x_IFX_SIP_Message* pNotify,
                           void* pRequestRef) {
  hSub->usNotifyAnswer = 0;
  // Unlike in OnNotify, the owner is told before the header is checked, so it also sees a NOTIFY
  // that then fails for lack of Subscription-State.
  ReportNotify(hSub, pNotify, pRequestRef);
  if (!ReadSubscriptionState(hSub, pNotify, &hSub->iNotifyExpires))
    return QOR_SIPSUB_FAIL(e_Qor_Status_NotFound);
  // Only 200 and 202 count here, whereas OnNotify takes any 2xx.
  const bool bAccepted = hSub->usNotifyAnswer == 200 || hSub->usNotifyAnswer == 202;
  const bool bTerminated = hSub->iSubscriptionState == IFX_SIP_SUBSC_TERMINATED;
  // An accepted NOTIFY is only recorded as the step; OnSuccess completes the request when the 2xx
  // arrives. A terminated one ends a first request at once, whatever the owner answered.
  if (hSub->iTransaction == e_Qor_SipSubTransaction_Initial) {
    if (Active(hSub->iSubscriptionState) && bAccepted)
      hSub->iLastEvent = e_Qor_SipSubStep_NotifyFirst;
    else if (bTerminated)
      Qor_SipSubscriptionEndLocally(hSub);
  } else if (hSub->iTransaction == e_Qor_SipSubTransaction_Unsubscribe && bTerminated &&
             bAccepted) {
    hSub->iLastEvent = e_Qor_SipSubStep_NotifyFirst;
  }
  return e_Qor_Status_Success;
}

T_Qor_Status OnChallenge(T_Qor_HSipSubscription hSub, x_IFX_SIP_Message* pResponse) {
  const int iCode = IFX_SIP_MsgGetStatusCode(pResponse);
  T_Qor_Status status = e_Qor_Status_Success;
  // Only 401 and 407 send the request again. A failure to send is returned to the caller, and the
  // challenge is kept either way until a later response replaces it.
  if (iCode == 401 || iCode == 407) status = Qor_SipSubscriptionSendInitial(hSub);
  Qor_SipMessageDestroy(&hSub->hKept);
  Qor_SipMessageCreateFromStackCopy(hSub->hAdapter, pResponse, 1, &hSub->hKept);
  return status;
}

// Declared ahead because the calls form a circle: WaitForLink registers it, it calls OnRefreshDue,
// and that may call WaitForLink.
void OnLinkWait(T_Qor_UserData pUser, T_Qor_Status status, T_Qor_Bool bLinkDown);

// While the link is down the refresh waits for it on the adapter's list, at
// most until the subscription would expire.
T_Qor_Status WaitForLink(T_Qor_HSipSubscription hSub) {
  // With an expiry of 3600 and a guard time of 32000 ms this gives 3600000 and 3568000 ms. An
  // expiry of 20 s is shorter than the guard time, so the first value becomes 0.
  const T_Qor_Int32 iExpiresMs = std::max(hSub->iRequestedExpires, 0) * 1000;
  const T_Qor_Int32 iGuardMs = static_cast<T_Qor_Int32>(Qor_SipSubscriptionGuardMs(hSub));
  const T_Qor_Int32 iFirstMs = iExpiresMs > iGuardMs ? iExpiresMs - iGuardMs : 0;
  const T_Qor_Status status = Qor_SipTimerListAdd(hSub->hAdapter, OnLinkWait, hSub, iFirstMs,
                                                  iExpiresMs, &hSub->usLinkWaitId);
  if (Qor_IsFailure(status)) return QOR_SIPSUB_FAIL(status);
  // Set only once the entry is on the list, so EndLocally removes it by usLinkWaitId only when
  // there is one.
  hSub->bLinkWaitArmed = 1;
  return e_Qor_Status_Success;
}

// The due refresh: sent now, postponed until the link returns, or the
// subscription ends when it cannot be (the link stayed down until its expiry).
T_Qor_Status OnRefreshDue(T_Qor_HSipSubscription hSub, bool bFromLinkWait) {
  if (hSub->iState != e_Qor_SipSubscriptionState_Active) return QOR_SIPSUB_FAIL(e_Qor_Status_IllegalState);
  // An un-SUBSCRIBE is already ending the subscription, so the due refresh is dropped without an
  // error.
  if (hSub->iTransaction == e_Qor_SipSubTransaction_Unsubscribe) return e_Qor_Status_Success;
  T_Qor_Bool bDown = 0;
  Qor_SipAdapterIsLinkDown(hSub->hAdapter, &bDown);
  T_Qor_Status status = e_Qor_Status_Success;
  if (hSub->iTransaction != e_Qor_SipSubTransaction_None &&
      hSub->iTransaction != e_Qor_SipSubTransaction_Refresh)
    status = QOR_SIPSUB_FAIL(e_Qor_Status_IllegalState);
  else if (bDown && bFromLinkWait)
    status = QOR_SIPSUB_FAIL(e_Qor_Status_NetworkError);
  else if (bDown)
    status = WaitForLink(hSub);
  // A wait successfully armed also leaves status at success, so bDown must be tested as well or
  // the refresh would go out over the dead link.
  if (Qor_IsSuccess(status) && !bDown) {
    hSub->iTransaction = e_Qor_SipSubTransaction_Refresh;
    if (Qor_SipSubscriptionKit().pfnRefresh(hSub->uiKitSub, nullptr,
                                            static_cast<uint32_t>(hSub->iRequestedExpires)) != 0)
      status = QOR_SIPSUB_FAIL(e_Qor_Status_UnknownFailure);
    else
      hSub->iLastEvent = e_Qor_SipSubStep_RequestSent;
  }
  // Covers every failure above: a wrong transaction, a link still down after the wait, a wait that
  // could not be armed and a send the kit refused.
  if (Qor_IsFailure(status)) Qor_SipSubscriptionEndLocally(hSub);
  return status;
}

// Both the status and the link flag are ignored, because OnRefreshDue asks the adapter for the
// link state itself.
void OnLinkWait(T_Qor_UserData pUser, T_Qor_Status, T_Qor_Bool) {
  auto hSub = static_cast<T_Qor_HSipSubscription>(pUser);
  Qor_SipSubscriptionGuard guard(hSub);
  if (Qor_IsFailure(guard.Status())) return;
  // Cleared first, since this entry has fired: if OnRefreshDue ends the subscription, EndLocally
  // must not remove it again.
  hSub->bLinkWaitArmed = 0;
  ++hSub->iBusy;
  OnRefreshDue(hSub, true);
  --hSub->iBusy;
  // Comes after iBusy is lowered and must be the last use of hSub, which may be released here if
  // it was terminated during a callback.
  Qor_SipSubscriptionReleaseIfTerminated(hSub);
}

}  // namespace

// Up to 1200 s the refresh falls due at half the expiry, above that 600 s before the end; the two
// rules meet at 600. So 90 gives 45, 1200 gives 600, 1201 gives 601 and 3600 gives 3000.
T_Qor_UInt32 Qor_SipSubscriptionRefreshDelay(T_Qor_Int32 iExpires) {
  if (iExpires <= 0) return 0;
  const T_Qor_UInt32 uiExpires = static_cast<T_Qor_UInt32>(iExpires);
  return uiExpires < 1201 ? uiExpires / 2 : uiExpires - 600;
}

// 64 times SIP's T1 of 500 ms, scaled in percent: 100 gives 32000 ms, 150 gives 48000. A scale of
// zero or less counts as 100. Multiplying before dividing keeps scales below 100 from becoming 0.
T_Qor_UInt32 Qor_SipSubscriptionGuardMs(T_Qor_HSipSubscription hSub) {
  T_Qor_Int32 iScale = 100;
  Qor_SipAdapterGetTimeoutScale(hSub->hAdapter, &iScale);
  if (iScale <= 0) iScale = 100;
  return 64 * (500 * static_cast<T_Qor_UInt32>(iScale) / 100);
}

T_Qor_Status Qor_SipSubscriptionProcessEvent(T_Qor_HSipSubscription hSub, T_Qor_Int32 iEvent,
                                             x_IFX_SIP_Message* pStackMessage, void* pRequestRef) {
  Qor_SipSubscriptionGuard guard(hSub);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  const int iCode = pStackMessage != nullptr ? IFX_SIP_MsgGetStatusCode(pStackMessage) : 0;
  // 65535 marks an event that came without a message.
  hSub->usLastStatus = pStackMessage != nullptr ? static_cast<T_Qor_UInt16>(iCode) : 65535;
  ++hSub->iBusy;
  T_Qor_Status status = e_Qor_Status_Success;
  switch (iEvent) {
    case e_Qor_SipSubEvent_Challenge:
      status = OnChallenge(hSub, pStackMessage);
      break;
    case e_Qor_SipSubEvent_Success:
      status = OnSuccess(hSub, pStackMessage);
      break;
    case e_Qor_SipSubEvent_Failure:
      status = OnFailure(hSub, pStackMessage);
      break;
    case e_Qor_SipSubEvent_Notify:
      status = OnNotify(hSub, pStackMessage, pRequestRef);
      break;
    case e_Qor_SipSubEvent_NotifyFirst:
      status = OnNotifyFirst(hSub, pStackMessage, pRequestRef);
      break;
    default:
      // Every event not handled above belongs to the notifier's side.
      status = Qor_SipSubscriptionNotifierEvent(hSub, iEvent, pStackMessage);
      break;
  }
  --hSub->iBusy;
  Qor_SipSubscriptionReleaseIfTerminated(hSub);
  return status;
}

namespace {
// The reason the state-with-reason slot gives for an end reason.
T_Qor_Int32 ReasonOf(T_Qor_Int32 iEndReason) {
  switch (iEndReason) {
    case 0: case 1: case 2: case 4: return 0;
    case 3: case 10: return 1;
    case 8: return 2;
    case 9: return 3;
    default: return 4;
  }
}
}  // namespace

void Qor_SipSubscriptionSetState(T_Qor_HSipSubscription hSub, T_Qor_Int32 iState) {
  // Setting the same state again is silent, so the owner hears each change once. The new state is
  // stored before the slots run, so an owner that asks for it from inside them gets the new one.
  if (hSub->iState == iState) return;
  hSub->iState = iState;
  ++hSub->iBusy;
  if (hSub->listener.m_fpStateChanged) hSub->listener.m_fpStateChanged(hSub->pUserData, iState);
  if (hSub->listener.m_fpStateChangedWithReason)
    hSub->listener.m_fpStateChangedWithReason(hSub->pUserData, hSub, ReasonOf(hSub->iEndReason),
                                              iState);
  --hSub->iBusy;
}

void Qor_SipSubscriptionComplete(T_Qor_HSipSubscription hSub, T_Qor_Status status) {
  // The transaction ends even when nobody is listening. In that case the step and the kept
  // response stay as they were.
  hSub->iTransaction = e_Qor_SipSubTransaction_None;
  if (hSub->fnDone == nullptr) return;
  hSub->iLastEvent = e_Qor_SipSubStep_None;
  // The response is detached before the callback, so a new request started inside it can keep its
  // own response without this one being handed over twice or the new one destroyed.
  T_Qor_HSipMessage hKept = hSub->hKept;
  hSub->hKept = nullptr;
  ++hSub->iBusy;
  hSub->fnDone(hSub->pDoneContext, status, hKept);
  --hSub->iBusy;
  Qor_SipMessageDestroy(&hKept);
}

void Qor_SipSubscriptionEndLocally(T_Qor_HSipSubscription hSub) {
  // Makes a second call harmless, including one made from the callbacks below.
  if (hSub->iState == e_Qor_SipSubscriptionState_Ending ||
      hSub->iState == e_Qor_SipSubscriptionState_Ended)
    return;
  const auto& kit = Qor_SipSubscriptionKit();
  // The link wait and both timers are stopped before the owner is told, so none of them is left
  // armed when its callbacks run.
  if (hSub->bLinkWaitArmed) Qor_SipTimerListRemove(hSub->hAdapter, hSub->usLinkWaitId);
  hSub->bLinkWaitArmed = 0;
  kit.pfnTimerStop(hSub->hRefreshTimer);
  kit.pfnTimerStop(hSub->hGuardTimer);
  Qor_SipSubscriptionSetState(hSub, e_Qor_SipSubscriptionState_Ending);
  // Failure is reported only to a subscriber (role 0) with a step still open; Complete sets the
  // step back to None once it has reported.
  if (hSub->iLastEvent != e_Qor_SipSubStep_None && hSub->iRole == 0)
    Qor_SipSubscriptionComplete(hSub, e_Qor_Status_UnknownFailure);
}

void Qor_SipSubscriptionOnRefreshTimer(T_Qor_UserData pUser, T_Qor_Status status) {
  if (status != e_Qor_Status_Success) return;
  auto hSub = static_cast<T_Qor_HSipSubscription>(pUser);
  Qor_SipSubscriptionGuard guard(hSub);
  if (Qor_IsFailure(guard.Status())) return;
  ++hSub->iBusy;
  // For a notifier the same timer marks the end of the granted time, so the subscription expires
  // instead of being refreshed.
  if (hSub->iRole == 1)
    Qor_SipSubscriptionExpire(hSub);
  else
    OnRefreshDue(hSub, false);
  --hSub->iBusy;
  Qor_SipSubscriptionReleaseIfTerminated(hSub);
}

// No NOTIFY came in time: the subscription ends and the owner hears it end.
void Qor_SipSubscriptionOnGuardTimer(T_Qor_UserData pUser, T_Qor_Status status) {
  if (status != e_Qor_Status_Success) return;
  auto hSub = static_cast<T_Qor_HSipSubscription>(pUser);
  Qor_SipSubscriptionGuard guard(hSub);
  if (Qor_IsFailure(guard.Status())) return;
  // Any step other than None makes EndLocally report failure to a subscriber. The owner then hears
  // Ending, the failed completion and Ended, in that order.
  hSub->iLastEvent = e_Qor_SipSubStep_GuardTimeout;
  if (hSub->iTransaction == e_Qor_SipSubTransaction_Refresh) return;
  ++hSub->iBusy;
  Qor_SipSubscriptionEndLocally(hSub);
  // Checked again because the callbacks run by EndLocally may already have moved the state on.
  if (hSub->iState == e_Qor_SipSubscriptionState_Ending)
    Qor_SipSubscriptionSetState(hSub, e_Qor_SipSubscriptionState_Ended);
  --hSub->iBusy;
  Qor_SipSubscriptionReleaseIfTerminated(hSub);
}
