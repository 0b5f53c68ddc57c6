// What comes back for a subscription a local user opened: the outcome of
// the initial SUBSCRIBE, of refreshes and of the unsubscribe, the state
// changes of the SIP side, and the re-send in a new dialog after 423, a
// short 503 or a lost dialog. Every handler finds its record again by the
// context's serial.
#include <cstdlib>

#include "qor_event_manager_private.h"

namespace {

// The leading decimal number of a header, or -1.
long LeadingNumber(const OptText& text) {
  // The number must start at the first character: a leading blank, a sign or an empty value gives
  // -1, which both retry checks take as no number.
  if (!text.has_value() || text->empty() || (*text)[0] < '0' || (*text)[0] > '9') return -1;
  // Whatever follows the digits is cut off, so "30 (busy)" gives 30 and "120;x" gives 120.
  const std::string digits = text->substr(0, text->find_first_not_of("0123456789"));
  // More than nine digits become 1000000000, which still fits a 32-bit long; the conversion
  // therefore never sees a number it could not hold.
  return digits.size() > 9 ? 1000000000L : std::atol(digits.c_str());
}

// The record points at the message only while a response is being handled; the handlers that call
// this clear the pointer at their end or end the record. A null response resets the pointer but
// leaves the status and reason kept from an earlier answer.
void KeepResponse(T_Qor_HEventSubscription hSubscription, T_Qor_HSipMessage hResponse) {
  hSubscription->hLastMessage = hResponse;
  if (hResponse == nullptr) return;
  T_Qor_UInt16 usCode = 0;
  T_Qor_HString hReason = nullptr;
  Qor_SipMessageGetStatusCode(hResponse, &usCode);
  Qor_SipMessageGetReasonPhrase(hResponse, &hReason);
  Qor_EventManagerKeepStatus(hSubscription, usCode, hReason);
  Qor_StringDestroy(&hReason);
}

// Declared ahead because ArmResend hands it to the timer, while its body needs functions defined
// further down.
void OnResend(T_Qor_UserData pId, T_Qor_Status);

// The re-send of the initial request after ms milliseconds, with the
// callbacks of pContext; until it runs the end of the SIP side does not end
// the record.
void ArmResend(T_Qor_HEventSubscription hSubscription, const T_Qor_EventRequestContext& context,
               T_Qor_UInt32 uiMs) {
  // The copy keeps the callbacks of the request that failed, while manager and serial are taken
  // from the record, so that the timer finds it again or notices that it has gone.
  T_Qor_EventRequestContext resend = context;
  resend.hEventManager = hSubscription->hEventManager;
  resend.ullSerial = hSubscription->ullSerial;
  // The flag is raised only when a timer really runs. Raised without one, it would make
  // OnSipStateChange ignore the end of the SIP side and the record would wait for a re-send that
  // never comes.
  if (Qor_IsSuccess(Qor_EventManagerArmTimer(resend, OnResend, uiMs)))
    hSubscription->bRetryPending = 1;
}

// 423 with Min-Expires: the expiry becomes its number and the request goes
// again at once. False when the response is no such 423.
bool RetryWithMinExpires(T_Qor_HEventSubscription hSubscription, T_Qor_HSipMessage hResponse,
                         T_Qor_UInt16 usCode, const T_Qor_EventRequestContext& context) {
  const long lMin = LeadingNumber(Qor_EventManagerMessageHeader(hResponse, "Min-Expires"));
  if (usCode != 423 || lMin < 0) return false;
  // The expiry must change before the request goes again: a 423 with Min-Expires 3600 puts 3600
  // into the record and then arms a timer of 0 ms. The timer lets the current response handler
  // finish before the new request is sent.
  Qor_EventManagerSetExpiresOf(hSubscription, static_cast<T_Qor_UInt32>(lMin));
  ArmResend(hSubscription, context, 0);
  return true;
}

// 503 with a Retry-After of 1 to 30 s: the request goes again then.
bool RetryAfter(T_Qor_HEventSubscription hSubscription, T_Qor_HSipMessage hResponse,
                T_Qor_UInt16 usCode, const T_Qor_EventRequestContext& context) {
  const long lSeconds = LeadingNumber(Qor_EventManagerMessageHeader(hResponse, "Retry-After"));
  // Both ends count: 30 waits 30000 ms, while 0, 31 or a header without a number leaves the
  // response to be treated as a failure.
  if (usCode != 503 || lSeconds < 1 || lSeconds > 30) return false;
  ArmResend(hSubscription, context, static_cast<T_Qor_UInt32>(lSeconds) * 1000);
  return true;
}

// fnResult once, while the callback record exists.
void ReportResult(T_Qor_HEventSubscription hSubscription, T_Qor_Status status) {
  if (hSubscription->callbacks == nullptr) return;
  // The callbacks are copied and their record dropped before the call, because the callback may
  // free the subscription or lead back here. A later SendNotify makes a new callback record when
  // it finds none.
  const T_Qor_EventSubscriptionCallbacks callbacks = *hSubscription->callbacks;
  hSubscription->callbacks.reset();
  if (callbacks.fnResult != nullptr) callbacks.fnResult(hSubscription, callbacks.pUserData, status);
}

}  // namespace

// The serial is read first because a listener may destroy the record, and the liveness test must
// then not read from it. The cause is set before the listeners run so that they can see it.
// Callers must not touch the record afterwards without a liveness test of their own.
void Qor_EventManagerEndWith(T_Qor_HEventSubscription hSubscription, T_Qor_UInt32 uiCause,
                             T_Qor_Status code) {
  const std::uint64_t ullSerial = hSubscription->ullSerial;
  hSubscription->eEndCause = uiCause;
  Qor_EventManagerNotifyListeners(hSubscription, code);
  if (Qor_EventManagerIsAlive(hSubscription, ullSerial)) Qor_EventManagerEnd(hSubscription);
}

void Qor_EventManagerKeepStatus(T_Qor_HEventSubscription hSubscription, T_Qor_UInt16 usCode,
                                T_Qor_HString hReason) {
  hSubscription->usLastStatus = usCode;
  // The old phrase goes first, so an answer without a reason does not keep the one from the answer
  // before.
  hSubscription->sLastReason.clear();
  if (hReason != nullptr) Qor_EventManagerToText(hReason, &hSubscription->sLastReason);
  hSubscription->bHasLastResponse = 1;
}

// Shared by the initial request and by refreshes. When a NOTIFY came before the response, the
// state is left alone and the caller sets it; otherwise the record becomes Accepted, which the
// refresh path has to undo.
void Qor_EventManagerAccept2xx(T_Qor_HEventSubscription hSubscription) {
  if (!hSubscription->bNotifyBeforeResponse)
    hSubscription->eState = e_Qor_EventSubscription_Accepted;
  // The request's body is released on acceptance and not earlier, so it is still in the record
  // while a refused initial request waits to go again.
  hSubscription->requestBody.reset();
  if (hSubscription->uiExpires == 0) return;
  T_Qor_Int32 iGranted = -1;
  Qor_SipSubscriptionGetRequestedExpires(hSubscription->hSipSubscription, &iGranted);
  // A grant can shorten the expiry but not lengthen it: 3600 asked and 1800 granted gives 1800,
  // while a grant of 7200 leaves 3600. The -1 set beforehand stands for no grant and changes
  // nothing.
  if (iGranted >= 0 && static_cast<T_Qor_UInt32>(iGranted) < hSubscription->uiExpires)
    hSubscription->uiExpires = static_cast<T_Qor_UInt32>(iGranted);
  Qor_EventManagerKeepRefreshOff(hSubscription);
}

// This is repeated after an accepted response and after a finished refresh, so that a timer
// running in the SIP side does not refresh a subscription for which automatic refresh is off.
void Qor_EventManagerKeepRefreshOff(T_Qor_HEventSubscription hSubscription) {
  if (!hSubscription->bAutoRefresh && hSubscription->hSipSubscription != nullptr)
    Qor_SipSubscriptionStopRefreshTimer(hSubscription->hSipSubscription);
}

// Takes the 2xx to the initial request, either from the response handler or from OnNotify when the
// NOTIFY shows up while the record is still Sent. The record becomes Established here if a NOTIFY
// was already there or if it is a REFER inside a session.
void Qor_EventManagerInitialSuccess(T_Qor_HEventSubscription hSubscription) {
  Qor_EventManagerAccept2xx(hSubscription);
  const bool bReferInSession =
      hSubscription->ePackage == e_Qor_EventPackage_Refer && hSubscription->hSession != nullptr;
  // With the 2xx first, the record stays Accepted and this step ends; Deliver makes it Established
  // when a NOTIFY passes its checks.
  if (!hSubscription->bNotifyBeforeResponse && !bReferInSession) return;
  hSubscription->eState = e_Qor_EventSubscription_Established;
  const std::uint64_t ullSerial = hSubscription->ullSerial;
  ReportResult(hSubscription, e_Qor_Status_Success);
  if (!Qor_EventManagerIsAlive(hSubscription, ullSerial)) return;
  // Two kinds end right after success was reported: a REFER in a session whose peer was told
  // "false" for referSub, in any letter case, and a request with expiry 0. The owner hears of the
  // success before the end.
  const bool bNoReports = bReferInSession && hSubscription->referSub.has_value() &&
                          Qor_EventManagerEqualNoCase(*hSubscription->referSub, "false");
  if (bNoReports || hSubscription->uiExpires == 0)
    Qor_EventManagerEndWith(hSubscription, 1, e_Qor_Status_EventPackageTerminated);
}

namespace {

void InitialFailure(T_Qor_HEventSubscription hSubscription, T_Qor_Status status,
                    T_Qor_HSipMessage hResponse, const T_Qor_EventRequestContext& context) {
  T_Qor_UInt16 usCode = 0;
  if (hResponse != nullptr) Qor_SipMessageGetStatusCode(hResponse, &usCode);
  // A re-send keeps the failure from the owner: the result callback stays in place and reports the
  // outcome of the later attempt.
  if (hResponse != nullptr && (RetryAfter(hSubscription, hResponse, usCode, context) ||
                               RetryWithMinExpires(hSubscription, hResponse, usCode, context)))
    return;
  const std::uint64_t ullSerial = hSubscription->ullSerial;
  ReportResult(hSubscription, status);
  // The cause tells the two failures apart: 4 when no response came at all, 5 when the peer
  // answered with a refusal.
  if (Qor_EventManagerIsAlive(hSubscription, ullSerial))
    Qor_EventManagerEndWith(hSubscription, hResponse == nullptr ? 4 : 5, status);
}

// The pending mark stays up while the owner's callback runs and is taken down only if the record
// outlives it. An unsubscribe that waited for the refresh goes last, since it may end the record.
void RefreshDone(T_Qor_HEventSubscription hSubscription, const T_Qor_EventRequestContext& context,
                 T_Qor_Status status) {
  const std::uint64_t ullSerial = hSubscription->ullSerial;
  if (context.fnRefreshResult != nullptr)
    context.fnRefreshResult(hSubscription, context.pUserData, status);
  if (!Qor_EventManagerIsAlive(hSubscription, ullSerial)) return;
  hSubscription->bRefreshPending = 0;
  Qor_EventManagerKeepRefreshOff(hSubscription);
  Qor_EventManagerRunPendingUnsubscribe(hSubscription, false, true);
}

void OnResend(T_Qor_UserData pId, T_Qor_Status) {
  Qor_EventEntry entry(pId);
  // The context can be dropped at once because the entry has its own copy, which is used for the
  // new request below.
  Qor_EventManagerDropContext(pId);
  T_Qor_HEventSubscription hSubscription = entry.hSubscription;
  if (hSubscription == nullptr) return;
  // Only a record waiting for its first answer or one already running is sent again. If it moved
  // on while the timer ran, for example into an unsubscribe, the re-send is given up.
  if (hSubscription->eState != e_Qor_EventSubscription_Sent &&
      hSubscription->eState != e_Qor_EventSubscription_Established) {
    QOR_EVENT_FAIL(e_Qor_Status_UnknownFailure);
    return;
  }
  hSubscription->bRetryPending = 0;
  // The new request starts its own order of NOTIFY and 2xx. A mark left from the old dialog would
  // make the next 2xx count as Established before a NOTIFY arrived.
  hSubscription->bNotifyBeforeResponse = 0;
  // The copied context still names the timer that has just fired, and the new request must not
  // carry it along.
  entry.context.hTimer = nullptr;
  if (Qor_IsFailure(Qor_EventManagerSendInitial(hSubscription, entry.context))) {
    const std::uint64_t ullSerial = hSubscription->ullSerial;
    ReportResult(hSubscription, e_Qor_Status_UnknownFailure);
    if (Qor_EventManagerIsAlive(hSubscription, ullSerial))
      Qor_EventManagerEndWith(hSubscription, 4, e_Qor_Status_UnknownFailure);
  }
}

}  // namespace

// The expiry is set to 0 in the record and in the SIP side before sending. The state moves to
// Unsubscribing only when the request went out, and OnUnsubscribeResponse accepts an answer in
// that state alone. On failure the state stays as it was and the caller decides how the record
// ends.
T_Qor_Status Qor_EventManagerSendUnsubscribe(T_Qor_HEventSubscription hSubscription,
                                             const T_Qor_EventRequestContext& context) {
  hSubscription->uiExpires = 0;
  Qor_SipSubscriptionSetRequestedExpires(hSubscription->hSipSubscription, 0);
  T_Qor_HSipSubscription hSip = hSubscription->hSipSubscription;
  const T_Qor_Status status =
      Qor_EventManagerSendWithContext(hSubscription, context, [hSip](T_Qor_UserData pId) {
        return Qor_SipSubscriptionSendUnsubscribe(hSip, Qor_EventManagerOnUnsubscribeResponse, pId);
      });
  if (Qor_IsSuccess(status)) hSubscription->eState = e_Qor_EventSubscription_Unsubscribing;
  return status;
}

void Qor_EventManagerRunPendingUnsubscribe(T_Qor_HEventSubscription hSubscription,
                                           bool bAfterNotify, bool bAfterRefresh) {
  if (hSubscription->pendingUnsubscribe == nullptr) return;
  // The waiting request is taken out of the record before anything is called, so a callback that
  // leads back here finds nothing to run twice.
  const T_Qor_EventPendingUnsubscribe pending = *hSubscription->pendingUnsubscribe;
  hSubscription->pendingUnsubscribe.reset();
  const std::uint64_t ullSerial = hSubscription->ullSerial;
  // A Reg subscription sends no request here unless a NOTIFY has just been handled: the owner is
  // told success and the record ends with cause 1.
  if (hSubscription->ePackage == e_Qor_EventPackage_Reg && !bAfterNotify) {
    if (pending.fnUnsubscribeResult != nullptr)
      pending.fnUnsubscribeResult(hSubscription, pending.pUserData, e_Qor_Status_Success);
    if (Qor_EventManagerIsAlive(hSubscription, ullSerial))
      Qor_EventManagerEndWith(hSubscription, 1, e_Qor_Status_Success);
    return;
  }
  T_Qor_EventRequestContext context;
  context.pUserData = pending.pUserData;
  context.fnUnsubscribeResult = pending.fnUnsubscribeResult;
  // The notify callback goes along because Deliver takes it from the context; without it, a NOTIFY
  // that follows the unsubscribe would not reach the subscriber.
  context.fnNotify = pending.fnNotify;
  if (Qor_IsSuccess(Qor_EventManagerSendUnsubscribe(hSubscription, context))) return;
  // When the request cannot be sent, the owner hears of the failure and the record ends all the
  // same. The flag only picks the code the listeners get.
  if (pending.fnUnsubscribeResult != nullptr)
    pending.fnUnsubscribeResult(hSubscription, pending.pUserData, e_Qor_Status_UnknownFailure);
  if (Qor_EventManagerIsAlive(hSubscription, ullSerial))
    Qor_EventManagerEndWith(
        hSubscription, 1,
        bAfterRefresh ? e_Qor_Status_EventPackageTerminated : e_Qor_Status_Success);
}

void Qor_EventManagerOnSubscribeResponse(T_Qor_UserData pId, T_Qor_Status status,
                                         T_Qor_HSipMessage hResponse) {
  Qor_EventEntry entry(pId);
  T_Qor_HEventSubscription hSubscription = entry.hSubscription;
  if (hSubscription == nullptr) return;
  const std::uint64_t ullSerial = hSubscription->ullSerial;
  switch (hSubscription->eState) {
    case e_Qor_EventSubscription_Sent:
      KeepResponse(hSubscription, hResponse);
      // Cleared before the outcome is handled, because InitialFailure may arm another re-send and
      // raise the flag again; clearing it afterwards would wipe that out.
      hSubscription->bRetryPending = 0;
      if (Qor_IsSuccess(status))
        Qor_EventManagerInitialSuccess(hSubscription);
      else
        InitialFailure(hSubscription, status, hResponse, entry.context);
      break;
    case e_Qor_EventSubscription_Established: {
      KeepResponse(hSubscription, hResponse);
      T_Qor_UInt16 usCode = 0;
      if (hResponse != nullptr) Qor_SipMessageGetStatusCode(hResponse, &usCode);
      // The return value is not needed: a pending refresh is reported with its status whether or
      // not a re-send was armed.
      RetryWithMinExpires(hSubscription, hResponse, usCode, entry.context);
      if (hSubscription->bRefreshPending) RefreshDone(hSubscription, entry.context, status);
      break;
    }
    // Accepted means that a 2xx was already taken, so a further response does not change the
    // state.
    case e_Qor_EventSubscription_Accepted: QOR_EVENT_FAIL(e_Qor_Status_AlreadySet); break;
    case e_Qor_EventSubscription_Prepared: break;
    default: QOR_EVENT_FAIL(e_Qor_Status_IllegalState); break;
  }
  // The message is lent for the length of this handler, and the record may have gone in one of the
  // callbacks, hence the test before the pointer is cleared.
  if (Qor_EventManagerIsAlive(hSubscription, ullSerial)) hSubscription->hLastMessage = nullptr;
}

void Qor_EventManagerOnRefreshResponse(T_Qor_UserData pId, T_Qor_Status status,
                                       T_Qor_HSipMessage hResponse) {
  Qor_EventEntry entry(pId);
  T_Qor_HEventSubscription hSubscription = entry.hSubscription;
  if (hSubscription == nullptr || hResponse == nullptr) return;
  if (hSubscription->eState != e_Qor_EventSubscription_Established) return;
  const std::uint64_t ullSerial = hSubscription->ullSerial;
  KeepResponse(hSubscription, hResponse);
  if (Qor_IsSuccess(status)) {
    // A refresh that nobody waits for needs nothing beyond the kept response; expiry and state
    // stay as they are.
    if (hSubscription->bRefreshPending) {
      Qor_EventManagerAccept2xx(hSubscription);
      // Accept2xx may just have set Accepted, as it does for a first answer. A refreshed
      // subscription is already running, so its state is put back before the owner's callback can
      // look at it.
      hSubscription->eState = e_Qor_EventSubscription_Established;
      RefreshDone(hSubscription, entry.context, status);
    }
  } else {
    hSubscription->bRetryPending = 0;
    T_Qor_UInt16 usCode = 0;
    Qor_SipMessageGetStatusCode(hResponse, &usCode);
    // A 503 with a usable Retry-After keeps the record and leaves the refresh pending, without a
    // word to the owner. Any other failure is reported and then ends the record with cause 5.
    if (!RetryAfter(hSubscription, hResponse, usCode, entry.context)) {
      if (entry.context.fnRefreshResult != nullptr)
        entry.context.fnRefreshResult(hSubscription, entry.context.pUserData, status);
      if (Qor_EventManagerIsAlive(hSubscription, ullSerial))
        Qor_EventManagerEndWith(hSubscription, 5, status);
    }
  }
  if (Qor_EventManagerIsAlive(hSubscription, ullSerial)) hSubscription->hLastMessage = nullptr;
}

void Qor_EventManagerOnUnsubscribeResponse(T_Qor_UserData pId, T_Qor_Status status,
                                           T_Qor_HSipMessage hResponse) {
  Qor_EventEntry entry(pId);
  T_Qor_HEventSubscription hSubscription = entry.hSubscription;
  if (hSubscription == nullptr) return;
  if (hSubscription->eState != e_Qor_EventSubscription_Unsubscribing) {
    QOR_EVENT_FAIL(e_Qor_Status_IllegalState);
    return;
  }
  // The state changes before the callback, so code called from there sees a record that is ending.
  // The status is passed on but does not decide anything: a refused unsubscribe ends the record
  // just as an accepted one does.
  hSubscription->eState = e_Qor_EventSubscription_Ending;
  KeepResponse(hSubscription, hResponse);
  const std::uint64_t ullSerial = hSubscription->ullSerial;
  if (entry.context.fnUnsubscribeResult != nullptr)
    entry.context.fnUnsubscribeResult(hSubscription, entry.context.pUserData, status);
  if (Qor_EventManagerIsAlive(hSubscription, ullSerial)) Qor_EventManagerEnd(hSubscription);
}

void Qor_EventManagerOnSipStateChange(T_Qor_UserData pId, T_Qor_Int32 eSipState) {
  Qor_EventEntry entry(pId);
  T_Qor_HEventSubscription hSubscription = entry.hSubscription;
  if (hSubscription == nullptr) return;
  const T_Qor_Int32 eState = hSubscription->eState;
  const bool bRunning =
      eState == e_Qor_EventSubscription_Accepted || eState == e_Qor_EventSubscription_Established;
  T_Qor_UInt16 usCode = 0;
  if (eSipState == e_Qor_SipSubscriptionState_Ending)
    Qor_SipSubscriptionGetLastStatus(hSubscription->hSipSubscription, &usCode);
  // The notifier lost the dialog: a new SUBSCRIBE in a new dialog.
  if (usCode == 481 && eState == e_Qor_EventSubscription_Established) {
    // Arming the re-send raises bRetryPending, and the test below then ignores the end of the old
    // SIP side that may still be reported. Without it the record would be gone before the new
    // request went out.
    ArmResend(hSubscription, entry.context, 0);
    return;
  }
  // The adapter ends a running subscription whose refresh failed without
  // going further: its SIP side is gone, so the record ends as well rather
  // than wait for NOTIFYs that cannot come.
  const bool bEnded = eSipState == e_Qor_SipSubscriptionState_Ended ||
                      (eSipState == e_Qor_SipSubscriptionState_Ending && bRunning);
  if (!bEnded || hSubscription->bRetryPending) return;
  const std::uint64_t ullSerial = hSubscription->ullSerial;
  // A waiting unsubscribe can no longer be sent, so its owner is told of the failure before the
  // listeners hear that the subscription ended.
  if (hSubscription->pendingUnsubscribe != nullptr) {
    const T_Qor_EventPendingUnsubscribe pending = *hSubscription->pendingUnsubscribe;
    hSubscription->pendingUnsubscribe.reset();
    if (pending.fnUnsubscribeResult != nullptr)
      pending.fnUnsubscribeResult(hSubscription, pending.pUserData, e_Qor_Status_UnknownFailure);
    if (!Qor_EventManagerIsAlive(hSubscription, ullSerial)) return;
  }
  // In this state OnNotify answers a late NOTIFY with 400 instead of delivering it.
  hSubscription->eState = e_Qor_EventSubscription_Ended;
  Qor_EventManagerEndWith(hSubscription, hSubscription->bAutoRefresh ? 2 : 3,
                          e_Qor_Status_EventPackageTerminated);
}

// Finishes an unsubscribe for a record already moved to the manager's ending list, which is why it
// searches there by serial. If the serial is not in the list, no callback runs.
void Qor_EventManagerCompleteLocalUnsubscribe(T_Qor_UserData pId, T_Qor_Status) {
  Qor_EventLock lock(Qor_EventManagerServiceMutex());
  const T_Qor_EventRequestContext* pContext = Qor_EventManagerContext(pId);
  if (pContext == nullptr) return;
  // The context is copied before it is dropped, because the pointer is of no use after that and
  // the callback is still needed.
  const T_Qor_EventRequestContext context = *pContext;
  Qor_EventManagerDropContext(pId);
  auto& ending = context.hEventManager->ending;
  for (auto it = ending.begin(); it != ending.end(); ++it) {
    if ((*it)->ullSerial != context.ullSerial) continue;
    T_Qor_HEventSubscription hSubscription = *it;
    // The entry leaves the list before the callback runs, so the callback may change the list
    // without upsetting this loop. The record itself is freed afterwards, since the callback is
    // still given its handle.
    ending.erase(it);
    if (context.fnUnsubscribeResult != nullptr)
      context.fnUnsubscribeResult(hSubscription, context.pUserData, e_Qor_Status_Success);
    Qor_EventManagerFreeSubscription(&hSubscription);
    return;
  }
}

// Timer counterpart for an unsubscribe that failed: the owner gets the failure first, and then the
// record ends if the callback left it alive.
void Qor_EventManagerCompleteFailedUnsubscribe(T_Qor_UserData pId, T_Qor_Status) {
  Qor_EventEntry entry(pId);
  Qor_EventManagerDropContext(pId);
  T_Qor_HEventSubscription hSubscription = entry.hSubscription;
  if (hSubscription == nullptr) return;
  const std::uint64_t ullSerial = hSubscription->ullSerial;
  if (entry.context.fnUnsubscribeResult != nullptr)
    entry.context.fnUnsubscribeResult(hSubscription, entry.context.pUserData,
                                      e_Qor_Status_UnknownFailure);
  if (Qor_EventManagerIsAlive(hSubscription, ullSerial)) Qor_EventManagerEnd(hSubscription);
}

// The table is built once, on the first call, and lives as long as the program, so the SIP side
// may keep the reference. Handlers not set here are zero from the empty initializer.
const T_Qor_SipSubscriptionListener& Qor_EventManagerSipHandlers() {
  static const T_Qor_SipSubscriptionListener kHandlers = [] {
    T_Qor_SipSubscriptionListener handlers{};
    handlers.m_fpStateChanged = Qor_EventManagerOnSipStateChange;
    handlers.m_fpNotifyReceived = Qor_EventManagerOnNotify;
    return handlers;
  }();
  return kHandlers;
}
