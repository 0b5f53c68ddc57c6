// The notifier side: a SUBSCRIBE or REFER from the network fills a
// subscription that a component takes, answers and feeds with NOTIFYs; its
// refreshes and un-SUBSCRIBE reach that component, and the subscription
// expires unless refreshed. The kit writes Subscription-State and Event.
#include <algorithm>
#include <cstdlib>
#include <strings.h>

#include "qor_sip_subscription_private.h"
#include "qor_string.h"

namespace {

// The first instance of a header's whole value, or "" without one.
std::string HeaderText(const x_IFX_SIP_Message* pMsg, const char* pcName) {
  // A header that is absent and one whose value cannot be read both give "", so callers cannot
  // tell them apart.
  x_IFX_SIP_Header header{};
  char acBuf[512] = {0};
  if (IFX_SIP_GetHeaderByName(pMsg, pcName, 1, &header) != 0 ||
      IFX_SIP_HdrGetValue(&header, acBuf, sizeof acBuf) != 0)
    return std::string();
  return acBuf;
}

// Expires of a request; -1 without one (the kit refused any other that is not a number).
T_Qor_Int32 ExpiresOf(const x_IFX_SIP_Message* pMsg) {
  const std::string sExpires = HeaderText(pMsg, "Expires");
  // Nine digits at most keeps the number within 32 bits: 999999999 fits, whereas ten digits could
  // exceed 2147483647. The digit test also turns "-5" or "60;x" into -1.
  if (sExpires.empty() || sExpires.size() > 9 ||
      sExpires.find_first_not_of("0123456789") != std::string::npos)
    return -1;
  return static_cast<T_Qor_Int32>(std::atol(sExpires.c_str()));
}

// Stopping first makes this a restart, so a refresh replaces the running expiry. An expiry of 0 or
// less leaves the timer stopped; 3600 seconds becomes 3600000 milliseconds.
void StartExpiry(T_Qor_HSipSubscription hSub) {
  const auto& kit = Qor_SipSubscriptionKit();
  kit.pfnTimerStop(hSub->hRefreshTimer);
  if (hSub->iRequestedExpires > 0)
    kit.pfnTimerStart(hSub->hRefreshTimer, Qor_SipSubscriptionOnRefreshTimer, hSub,
                      static_cast<T_Qor_UInt32>(hSub->iRequestedExpires) * 1000);
}

// A callback that the owner left null is skipped, so no message wrapper is built for it. iBusy is
// raised around the call because the owner may release the subscription from inside its callback;
// while the count is above zero the record must stay, as it is still used afterwards.
void Report(T_Qor_HSipSubscription hSub,
            void (*fn)(T_Qor_UserData, T_Qor_HSipSubscription, T_Qor_HSipMessage),
            x_IFX_SIP_Message* pMsg) {
  if (fn == nullptr) return;
  T_Qor_HSipMessage hMessage = nullptr;
  Qor_SipMessageCreateFromStack(hSub->hAdapter, pMsg, &hMessage);
  ++hSub->iBusy;
  fn(hSub->pUserData, hSub, hMessage);
  --hSub->iBusy;
  Qor_SipMessageDestroy(&hMessage);
}

// A refresh or un-SUBSCRIBE in the subscription's dialog; the owner answers
// inside its callback, or the routing has the kit answer 500.
T_Qor_Status OnIncomingRefresh(T_Qor_HSipSubscription hSub, x_IFX_SIP_Message* pRequest) {
  // Only an Active subscription can be refreshed or ended by its subscriber; in any other state
  // the owner is not told.
  if (hSub->iState != e_Qor_SipSubscriptionState_Active)
    return QOR_SIPSUB_FAIL(e_Qor_Status_UnknownFailure);
  // Cleared before the callback, so that afterwards the flag shows whether the owner sent a
  // response to this very request.
  hSub->bAnswered = 0;
  // Only an explicit Expires of 0 ends the subscription. A request without the header gives -1 and
  // is therefore treated as a refresh.
  if (ExpiresOf(pRequest) != 0) {
    // Marking it as a refresh also protects the subscription: a refusal by the owner ends it only
    // when the transaction is Initial.
    hSub->iTransaction = e_Qor_SipSubTransaction_Refresh;
    Report(hSub, hSub->listener.m_fpRefreshReceived, pRequest);
    return e_Qor_Status_Success;
  }
  hSub->iEndReason = kQorSipSubEndExpired;
  hSub->iTransaction = e_Qor_SipSubTransaction_Unsubscribe;
  Qor_SipSubscriptionKit().pfnTimerStop(hSub->hRefreshTimer);
  Report(hSub, hSub->listener.m_fpUnsubscribeReceived, pRequest);
  // Comes after the callback, so the owner can still answer the request on a live subscription
  // before it is ended here.
  Qor_SipSubscriptionEndLocally(hSub);
  return e_Qor_Status_Success;
}

// The line a request came in on: the one its interface and sender name, or
// for a REFER without a usable Via the line of the call it arrived in.
T_Qor_Status FindLine(T_Qor_HSipSubscription hSub, x_IFX_SIP_SubscId uiKitSub,
                      const x_IFX_SIP_Message* pRequest, bool bRefer) {
  // The interface is needed first, and failing to get it is final even for a REFER; the fallback
  // through the call covers only a failed Via or line lookup.
  uint8_t ucInterface = 0;
  if (Qor_SipSubscriptionKit().pfnGetInterface(uiKitSub, &ucInterface) != 0)
    return QOR_SIPSUB_FAIL(e_Qor_Status_UnknownFailure);
  T_Qor_HString hHost = nullptr;
  T_Qor_UInt16 usPort = 0;
  T_Qor_Status status = Qor_SipMessageGetViaSentBy(hSub->hAdapter, pRequest, &hHost, &usPort);
  if (Qor_IsSuccess(status))
    status = Qor_SipAdapterFindLineByInterface(hSub->hAdapter, ucInterface, usPort, hHost,
                                               &hSub->ucLine);
  Qor_StringDestroy(&hHost);
  if (Qor_IsSuccess(status)) return status;
  x_IFX_SIP_DialogId uiDialog = 0;
  T_Qor_HSipCall hCall = nullptr;
  // The chain runs from subscription to dialog to call to line, each step using the output of the
  // one before, and stops at the first failure. A SUBSCRIBE has no call to fall back on and ends
  // in NotFound at once.
  if (!bRefer || IFX_SIP_SubscGetDialog(uiKitSub, &uiDialog) != 0 ||
      Qor_IsFailure(Qor_SipCallFindByDialog(uiDialog, &hCall)) ||
      Qor_IsFailure(Qor_SipCallGetLineId(hCall, &hSub->ucLine)))
    return QOR_SIPSUB_FAIL(e_Qor_Status_NotFound);
  return e_Qor_Status_Success;
}

}  // namespace

// Runs under the guard and moves the record to Pending as a notifier; no response is sent here.
// Finding the line comes last, so a failure there is returned with the other fields already filled
// in.
T_Qor_Status Qor_SipSubscriptionAcceptIncoming(T_Qor_HSipSubscription hSub,
                                               x_IFX_SIP_SubscId uiKitSub,
                                               const x_IFX_SIP_Message* pRequest) {
  Qor_SipSubscriptionGuard guard(hSub);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  if (pRequest == nullptr) return QOR_SIPSUB_FAIL(e_Qor_Status_InvalidHandle);
  hSub->uiKitSub = uiKitSub;
  hSub->iTransaction = e_Qor_SipSubTransaction_Initial;
  hSub->iState = e_Qor_SipSubscriptionState_Pending;
  hSub->iRole = 1;
  const bool bRefer = IFX_SIP_MsgGetMethodNumber(pRequest) == IFX_SIP_REFER;
  // A REFER brings no Event header of its own to rely on; its implicit subscription uses the
  // package "refer".
  hSub->sEvent = bRefer ? "refer" : HeaderText(pRequest, "Event");
  // Parameters are cut off: "presence;id=7" gives "presence". Without a ';' find returns npos and
  // the whole text is kept.
  hSub->sEventPackage = hSub->sEvent.substr(0, hSub->sEvent.find(';'));
  hSub->iKind = bRefer ? 1 : Qor_SipSubscriptionKindOf(hSub->sEvent);
  // The request was sent by the other side, so its From is the remote identity and its To the
  // local one.
  hSub->sRemoteIdentity = HeaderText(pRequest, "From");
  hSub->sLocalIdentity = HeaderText(pRequest, "To");
  if (!bRefer) {
    const T_Qor_Int32 iExpires = ExpiresOf(pRequest);
    // Without a usable Expires the value already in the record stays as the default.
    if (iExpires >= 0) hSub->iRequestedExpires = iExpires;
    // An initial SUBSCRIBE with expiry 0 asks only for the current state, not for a lasting
    // subscription.
    hSub->bFetch = hSub->iRequestedExpires == 0 ? 1 : 0;
    hSub->iCurrentExpires = hSub->iRequestedExpires;
  }
  // SendNotify refuses with IllegalState until this is set.
  hSub->bPrepared = 1;
  return FindLine(hSub, uiKitSub, pRequest, bRefer);
}

// Both handles must be non-null. Calling it marks the incoming request as taken by a component.
T_Qor_Status Qor_SipSubscriptionSetNotifierCallbacks(
    T_Qor_HSipSubscription hSub, T_Qor_UserData pUserData,
    const T_Qor_SipSubscriptionListener* pListener) {
  if (hSub == nullptr || pListener == nullptr) return QOR_SIPSUB_FAIL(e_Qor_Status_InvalidHandle);
  hSub->pUserData = pUserData;
  // The listener is emptied first, so only the four callbacks that a notifier uses can be set;
  // whatever else the caller filled in is dropped.
  hSub->listener = T_Qor_SipSubscriptionListener{};
  hSub->listener.m_fpRefreshReceived = pListener->m_fpRefreshReceived;
  hSub->listener.m_fpNotifyResponseReceived = pListener->m_fpNotifyResponseReceived;
  hSub->listener.m_fpStateChangedWithReason = pListener->m_fpStateChangedWithReason;
  hSub->listener.m_fpUnsubscribeReceived = pListener->m_fpUnsubscribeReceived;
  hSub->bTaken = 1;
  return e_Qor_Status_Success;
}

// The code is checked before the mutex is taken. A final answer also drives the state machine: 200
// becomes Accepted, which activates a SUBSCRIBE and starts its expiry, while 489 becomes Refused,
// which ends the subscription if this was its initial request.
T_Qor_Status Qor_SipSubscriptionSendResponse(T_Qor_HSipSubscription hSub, T_Qor_UInt16 usCode) {
  if (usCode < 100 || usCode > 699) return QOR_SIPSUB_FAIL(e_Qor_Status_IllegalArgument);
  Qor_SipSubscriptionGuard guard(hSub);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  // A 2xx to SUBSCRIBE tells the subscriber the expiry granted; the owner's
  // headers (a 423's Min-Expires) go with any answer.
  const bool bGranted = hSub->iKind != 1 && usCode >= 200 && usCode < 300;
  // Stays null when there is nothing to add, and the kit is then given no header message.
  x_IFX_SIP_Message* pHeaders = nullptr;
  if ((bGranted || !hSub->extraHeaders.empty()) && IFX_SIP_MsgAlloc(&pHeaders) != 0)
    return QOR_SIPSUB_FAIL(e_Qor_Status_UnknownFailure);
  if (bGranted)
    IFX_SIP_AddHeaderByName(pHeaders, "Expires",
                            std::to_string(std::max(hSub->iRequestedExpires, 0)).c_str(), nullptr);
  for (const auto& header : hSub->extraHeaders)
    IFX_SIP_AddHeaderByName(pHeaders, header.first.c_str(), header.second.c_str(), nullptr);
  const int iResult = Qor_SipSubscriptionKit().pfnRespond(hSub->uiKitSub, usCode, nullptr, pHeaders);
  // Released before the result is examined, so a failed send does not leak it.
  IFX_SIP_MsgRelease(&pHeaders);
  if (iResult != 0) return QOR_SIPSUB_FAIL(e_Qor_Status_UnknownFailure);
  hSub->bAnswered = 1;
  hSub->bTaken = 1;
  // A provisional answer counts as answered but changes no state; the final one is still to come.
  if (usCode < 200) return e_Qor_Status_Success;
  return Qor_SipSubscriptionNotifierEvent(
      hSub, usCode < 300 ? e_Qor_SipSubEvent_Accepted : e_Qor_SipSubEvent_Refused, nullptr);
}

// iStateType is 1 for active, 2 for pending and 3 for terminated; iReason runs from 1 to 6 and
// counts only for 3. Checks come before any change to the record, so a call refused by them leaves
// it as it was.
T_Qor_Status Qor_SipSubscriptionSendNotify(T_Qor_HSipSubscription hSub, T_Qor_Int32 iStateType,
                                           T_Qor_Int32 iReason, T_Qor_Int32 iExpires) {
  Qor_SipSubscriptionGuard guard(hSub);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  T_Qor_Bool bDown = 0;
  Qor_SipAdapterIsLinkDown(hSub->hAdapter, &bDown);
  if (bDown) return QOR_SIPSUB_FAIL(e_Qor_Status_NetworkError);
  if (hSub->iState == e_Qor_SipSubscriptionState_Idle || !hSub->bPrepared)
    return QOR_SIPSUB_FAIL(e_Qor_Status_IllegalState);
  if (iStateType < 1 || iStateType > 3 || (iStateType == 3 && (iReason < 1 || iReason > 6)))
    return QOR_SIPSUB_FAIL(e_Qor_Status_NotSupported);
  static const uint8_t kStates[] = {IFX_SIP_SUBSC_ACTIVE, IFX_SIP_SUBSC_PENDING,
                                    IFX_SIP_SUBSC_TERMINATED};
  hSub->iTransaction = e_Qor_SipSubTransaction_None;
  // The arguments count from 1 and the table from 0, so type 3 picks kStates[2], terminated. The
  // reason shifts likewise: 4 is passed to the kit as 3.
  hSub->iSubscriptionState = kStates[iStateType - 1];
  hSub->iNotifyReason = iStateType == 3 ? iReason - 1 : 0;
  // Stored before the kit is called, because Qor_SipSubscriptionSetNotifyExpires reads it when it
  // rewrites the outgoing NOTIFY. A negative value is kept here, though the kit is given 0, and
  // tells that function to change nothing.
  hSub->iNotifyExpires = iExpires;
  // A REFER states no expiry for its subscription, so the owner's NOTIFY supplies the one that
  // StartExpiry uses below.
  if (hSub->iKind == 1) hSub->iRequestedExpires = iExpires;
  if (iStateType == 3) {
    hSub->iTransaction = e_Qor_SipSubTransaction_Unsubscribe;
    Qor_SipSubscriptionKit().pfnTimerStop(hSub->hRefreshTimer);
    // Ending is entered before sending, since the answer to this NOTIFY completes the subscription
    // only from that state.
    Qor_SipSubscriptionSetState(hSub, e_Qor_SipSubscriptionState_Ending);
  }
  hSub->iLastEvent = 11;
  if (Qor_SipSubscriptionKit().pfnNotify(
          hSub->uiKitSub, nullptr, static_cast<uint8_t>(hSub->iSubscriptionState),
          static_cast<uint8_t>(hSub->iNotifyReason),
          static_cast<uint32_t>(iExpires < 0 ? 0 : iExpires)) != 0) {
    // A failed send is recorded, but the state is not rolled back: a terminating NOTIFY leaves the
    // subscription in Ending.
    hSub->iLastEvent = e_Qor_SipSubStep_SendFailed;
    hSub->iEndReason = kQorSipSubEndNotifyFailed;
    return QOR_SIPSUB_FAIL(e_Qor_Status_UnknownFailure);
  }
  // For a REFER it is a NOTIFY that activates the subscription and starts its expiry, or renews
  // it; a SUBSCRIBE does this when accepted. The state test keeps one that is already ending from
  // being revived.
  if (hSub->iKind == 1 && hSub->iState <= e_Qor_SipSubscriptionState_Active) {
    hSub->iState = e_Qor_SipSubscriptionState_Active;
    StartExpiry(hSub);
  }
  return e_Qor_Status_Success;
}

// The message may be null for Accepted and Refused, which do not use it; the other events pass it
// on to the owner. Unknown events are ignored with success.
T_Qor_Status Qor_SipSubscriptionNotifierEvent(T_Qor_HSipSubscription hSub, T_Qor_Int32 iEvent,
                                              x_IFX_SIP_Message* pStackMessage) {
  switch (iEvent) {
    case e_Qor_SipSubEvent_IncomingRefresh:
      return OnIncomingRefresh(hSub, pStackMessage);
    case e_Qor_SipSubEvent_Accepted:
      // Accepting a request on a subscription that is already ending must not make it Active
      // again, so only its timer is stopped.
      if (hSub->iState >= e_Qor_SipSubscriptionState_Ending) {
        Qor_SipSubscriptionKit().pfnTimerStop(hSub->hRefreshTimer);
      } else if (hSub->iKind != 1) {
        hSub->iState = e_Qor_SipSubscriptionState_Active;
        StartExpiry(hSub);
      }
      hSub->iLastEvent = 10;
      return e_Qor_Status_Success;
    case e_Qor_SipSubEvent_Refused:
      // Refusing a refresh leaves the existing subscription and its running expiry alone.
      if (hSub->iTransaction == e_Qor_SipSubTransaction_Initial)
        Qor_SipSubscriptionEndLocally(hSub);
      return e_Qor_Status_Success;
    case e_Qor_SipSubEvent_NotifyAnswered:
    case e_Qor_SipSubEvent_NotifyRefused:
      // Both outcomes reach the owner through the same callback, before the fields below are
      // reset.
      Report(hSub, hSub->listener.m_fpNotifyResponseReceived, pStackMessage);
      hSub->iLastEvent = e_Qor_SipSubStep_None;
      // Ended is reached only when a terminating NOTIFY was accepted; a refused one leaves the
      // state at Ending.
      if (iEvent == e_Qor_SipSubEvent_NotifyAnswered &&
          hSub->iState == e_Qor_SipSubscriptionState_Ending &&
          hSub->iSubscriptionState == IFX_SIP_SUBSC_TERMINATED)
        Qor_SipSubscriptionSetState(hSub, e_Qor_SipSubscriptionState_Ended);
      hSub->iTransaction = e_Qor_SipSubTransaction_None;
      return e_Qor_Status_Success;
    default:
      return e_Qor_Status_Success;
  }
}

void Qor_SipSubscriptionExpire(T_Qor_HSipSubscription hSub) {
  // The reason is set first so that it is already in place when the state changes.
  hSub->iEndReason = kQorSipSubEndExpired;
  Qor_SipSubscriptionSetState(hSub, e_Qor_SipSubscriptionState_Ended);
}
