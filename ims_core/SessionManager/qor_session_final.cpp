// Final responses of a session's requests: the 2xx of the initial INVITE,
// redirection, 420, 422, 488, 503 and every other refusal, the answers to
// PRACK and UPDATE during set-up, and the retry timer. What a peer can make
// a session repeat is bounded: three 503 retries, three redirections (never
// to a target tried already), three re-offers after 488, one INVITE without
// preconditions after 420, and a 422 only when it raises the session's
// Min-SE.
#include <algorithm>
#include <string>
#include <vector>

#include "qor_call_info_private.h"
#include "qor_session_private.h"
#include "qor_session_text.h"
#include "qor_trace.h"

namespace {

enum : T_Qor_UInt16 { kFnFinal = 70, kFnRetry = 71 };

// Counters are compared before they are incremented: 0, 1 and 2 pass and 3 is refused, which gives
// three repeats.
constexpr T_Qor_UInt8 kRepeatLimit = 3;
constexpr T_Qor_UInt32 kMaxMinSE = 0xFFFF;  // Session-Expires is a 16-bit value here

T_Qor_Status ParseSdp(T_Qor_HSession h, T_Qor_HSipMessage hMessage) {
  T_Qor_UInt32 eReason = 0;
  return Qor_SessionManagerParseRemoteSdp(hMessage, h->hCallInfo->hSdp, &eReason);
}

// The refused or failed set-up: status kept, Disconnected, slot 13.
void Fail(T_Qor_HSession* ph, T_Qor_HSipMessage hResponse) {
  T_Qor_HSession h = *ph;
  // Must come first, since the choice below reads the usFinalStatus stored here. A 487 ends the
  // session with the reason kept in eEndReason, while a 486, for example, ends it as Remote.
  QorSessionStoreFinal(h, hResponse);
  const T_Qor_Int32 eReason =
      h->hCallInfo->usFinalStatus == 487 ? h->eEndReason : e_Qor_SessionEnd_Remote;
  QorSessionEnd(ph, eReason);
}

// The SIP call goes; a new one carries the next INVITE (a new Call-ID).
void DropCall(T_Qor_HSession h) {
  // The observer is removed while the call handle is still valid. An id of 0 means that none is
  // registered, so a second DropCall does not remove it twice.
  if (h->usObserverId != 0) QorSessionCleanupFailure(Qor_SipCallRemoveObserver(h->hSipCall, h->usObserverId));
  h->usObserverId = 0;
  Qor_SipCallDestroy(&h->hSipCall);
}

// Only the SIP call is replaced. The session with its counters, raised Min-SE, tried targets and
// refused-preconditions flag lives on, and this is what keeps the repeats bounded across INVITEs.
T_Qor_Status Resend(T_Qor_HSession h) {
  DropCall(h);
  QorSessionSetState(h, e_Qor_SessionState_Idle);
  return Qor_SessionManagerSendInitialInvite(h);
}

// Reads a header as an unsigned number, by table row when eHeader is 0 or more, otherwise by
// pName. The result is set to 0 first, so a caller may ignore the status and treat 0 as "absent",
// as OnUnavailable does.
T_Qor_Status ReadNumber(T_Qor_HSipMessage hResponse, T_Qor_Int32 eHeader, const char* pName,
                        T_Qor_UInt32* puiValue) {
  *puiValue = 0;
  T_Qor_HString hValue = nullptr;
  T_Qor_Status status = e_Qor_Status_NotFound;
  if (eHeader >= 0) {
    status = Qor_SipMessageGetHeaderValue(hResponse, 0, eHeader, &hValue);
  } else {
    T_Qor_HString hName = nullptr;
    T_Qor_UInt16* pIterator = nullptr;
    Qor_StringCreateFromAscii(pName, &hName);
    status = Qor_SipMessageGetHeaderByName(hResponse, hName, 0, &pIterator, &hValue);
    Qor_SipMessageFreeHeaderIterator(&pIterator);
    Qor_StringDestroy(&hName);
  }
  if (Qor_IsFailure(status) || hValue == nullptr) return e_Qor_Status_NotFound;
  Qor_StringTrim(hValue);
  status = Qor_StringConvertStringToUnsigned(hValue, puiValue);
  Qor_StringDestroy(&hValue);
  return status;
}

void OnRetryTimer(T_Qor_UserData pSession, T_Qor_Status) {
  auto h = static_cast<T_Qor_HSession>(pSession);
  QorSessionGuard guard(h);
  // The timer may expire after the session has left Retrying, for instance because it was ended
  // meanwhile; then no INVITE may go out.
  if (Qor_IsFailure(guard.Status()) || h->eState != e_Qor_SessionState_Retrying) return;
  QorSessionSetState(h, e_Qor_SessionState_Idle);
  T_Qor_Status status = Qor_SessionManagerSendInitialInvite(h);
  // No caller waits for this result, so a failed INVITE has to end the session here or it would
  // stay Idle with nothing left to drive it.
  if (Qor_IsFailure(status)) {
    QOR_SESSION_FAIL(kFnRetry, status);
    QorSessionEnd(&h, e_Qor_SessionEnd_None);
  }
}

// The old call goes at once, but the next INVITE is sent by OnRetryTimer. Retrying must be set
// before the timer starts, because the callback does nothing in another state.
T_Qor_Status Retry(T_Qor_HSession h, T_Qor_UInt32 uiMs) {
  DropCall(h);
  QorSessionSetState(h, e_Qor_SessionState_Retrying);
  return QorSessionStartTimer(h, OnRetryTimer, uiMs);
}

T_Qor_Status OnUnavailable(T_Qor_HSession* ph, T_Qor_HSipMessage hResponse) {
  T_Qor_HSession h = *ph;
  T_Qor_UInt32 uiSeconds = 0;
  ReadNumber(hResponse, e_Qor_SipHeader_RetryAfter, nullptr, &uiSeconds);
  // A missing Retry-After reads as 0 and ends the set-up. A wait of 3600 seconds is still accepted
  // and 3601 is not, so the product in milliseconds below is at most 3600000 and fits 32 bits.
  if (uiSeconds == 0 || h->ucRetries503 >= kRepeatLimit || uiSeconds > 3600) {
    Fail(ph, hResponse);
    return e_Qor_Status_Success;
  }
  T_Qor_SessionEvent event{};
  event.iSlot = 0;
  event.uiValue = uiSeconds;
  // Preset to 1, so the retry goes ahead unless the listener clears it.
  event.bKeep = 1;
  const T_Qor_Status status = QorSessionNotify(ph, &event);
  if (status == e_Qor_Status_EndedLifetime) return status;
  if (!event.bKeep) {
    Fail(ph, hResponse);
    return e_Qor_Status_Success;
  }
  // Counted only when the retry really happens; a wait the listener declined ends the session
  // instead.
  ++h->ucRetries503;
  return Retry(h, uiSeconds * 1000);
}

T_Qor_Status OnIntervalTooSmall(T_Qor_HSession* ph, T_Qor_HSipMessage hResponse) {
  T_Qor_HSession h = *ph;
  T_Qor_UInt32 uiMinSE = 0;
  const T_Qor_Status status = ReadNumber(hResponse, -1, "Min-SE", &uiMinSE);
  // Only a larger interval is worth another INVITE; the configuration stays.
  if (Qor_IsFailure(status) || uiMinSE == 0 || uiMinSE <= h->uiMinSE || uiMinSE > kMaxMinSE) {
    Fail(ph, hResponse);
    return e_Qor_Status_Success;
  }
  h->uiMinSE = uiMinSE;
  // Even this short wait of 10 ms goes through the timer, so the new INVITE is sent from
  // OnRetryTimer and not from within the handling of the 422.
  return Retry(h, 10);
}

T_Qor_Status OnNotAcceptable(T_Qor_HSession* ph, T_Qor_HSipMessage hResponse) {
  T_Qor_HSession h = *ph;
  // Starts at 0, so a 488 without readable SDP, or one past the limit, ends the set-up without
  // asking the owner. Only OfferMediaChange can set it.
  T_Qor_UInt8 bKeep = 0;
  if (h->ucReoffers488 < kRepeatLimit && Qor_IsSuccess(ParseSdp(h, hResponse))) {
    const T_Qor_Status status = Qor_SessionManagerOfferMediaChange(ph, &bKeep);
    if (status == e_Qor_Status_EndedLifetime) return status;
  }
  if (!bKeep) {
    Fail(ph, hResponse);
    return e_Qor_Status_Success;
  }
  ++h->ucReoffers488;
  // The next INVITE carries a fresh offer of ours, so the SDP context must be back in the offering
  // role after it read the peer's SDP.
  QorSessionCleanupFailure(Qor_SdpProvider_SetAnswerer(h->hCallInfo->hSdp, 0));
  return Resend(h);
}

// The option tags of every Unsupported header (the header table has no row
// for it: read by name).
std::vector<std::string> UnsupportedTags(T_Qor_HSipMessage hResponse) {
  std::vector<std::string> tags;
  T_Qor_HString hName = nullptr, hValue = nullptr;
  T_Qor_UInt16* pIterator = nullptr;
  Qor_StringCreateFromAscii("Unsupported", &hName);
  // Mode 0 finds the first header of that name and mode 1 continues from the iterator. If the name
  // could not be created the loop does not run, and the empty list leads OnBadExtension to end the
  // set-up.
  for (T_Qor_Int32 iMode = 0;
       hName != nullptr &&
       Qor_IsSuccess(Qor_SipMessageGetHeaderByName(hResponse, hName, iMode, &pIterator, &hValue));
       iMode = 1) {
    QorSessionForEachOptionTag(QorSessionText(hValue),
                               [&](std::string_view tag) { tags.emplace_back(tag); });
    Qor_StringDestroy(&hValue);
  }
  Qor_SipMessageFreeHeaderIterator(&pIterator);
  Qor_StringDestroy(&hName);
  return tags;
}

// 420: the peer lacks an extension we required (RFC 3261 8.1.3.5: try
// again without what Unsupported lists). Preconditions are the extension
// an IMS line requires, and a session may go on without them (RFC 3312
// 11, RFC 4032): the INVITE goes once more as on an IETF line, without
// Require, 100rel or precondition lines. A refusal of anything else we
// cannot leave out (sec-agree), or a second 420, ends the set-up.
T_Qor_Status OnBadExtension(T_Qor_HSession* ph, T_Qor_HSipMessage hResponse) {
  T_Qor_HSession h = *ph;
  const std::vector<std::string> tags = UnsupportedTags(hResponse);
  const bool bPrecondition =
      std::any_of(tags.begin(), tags.end(),
                  [](const std::string& tag) { return QorSessionEqualNoCase(tag, "precondition"); });
  // True for an empty list as well, which is why bPrecondition is tested too. "precondition,
  // 100rel" leads to a new INVITE; "precondition, sec-agree" fails this test, and "100rel" alone
  // fails the other one.
  const bool bOnlyPreconditions = std::all_of(tags.begin(), tags.end(), [](const std::string& tag) {
    return QorSessionEqualNoCase(tag, "precondition") || QorSessionEqualNoCase(tag, "100rel");
  });
  if (!bPrecondition || !bOnlyPreconditions || h->eMode == e_Qor_SessionMode_Ietf ||
      h->bPreconditionsRefused) {
    Fail(ph, hResponse);
    return e_Qor_Status_Success;
  }
  // Set before the resend, so a second 420 finds it and ends the set-up.
  h->bPreconditionsRefused = 1;
  Qor_TraceMessageAscii(2, kQorSessionModule, __LINE__, kFnFinal, 20,
                        "420: INVITE again without preconditions");
  QorSessionCleanupFailure(Qor_SdpProvider_SetAnswerer(h->hCallInfo->hSdp, 0));
  return Resend(h);
}

// Remembers a request URI; false when it was tried already.
bool FirstTry(T_Qor_HSession h, T_Qor_HSipUri hTarget) {
  T_Qor_HString hText = nullptr;
  // A target that cannot be written as text counts as tried: it could not be remembered, so it is
  // not followed.
  if (Qor_IsFailure(Qor_SipUriToString(hTarget, &hText, 0))) return false;
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(h->hTriedTargets, &count);
  // The list holds texts, but the comparison is made on parsed URIs, so two spellings of one
  // address can still match. An entry that does not parse leaves bEqual at 0 and is passed over.
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(h->hTriedTargets, i, &item);
    T_Qor_HSipUri hTried = nullptr;
    T_Qor_Bool bEqual = 0;
    if (Qor_IsSuccess(Qor_SipUriParse(&hTried, static_cast<T_Qor_HString>(item))))
      Qor_SipUriCompare(hTried, hTarget, &bEqual);
    Qor_SipUriDestroy(&hTried);
    if (bEqual) {
      Qor_StringDestroy(&hText);
      return false;
    }
  }
  // The vector owns the text once it is added. If adding fails, the text is freed here and the
  // target is still tried; kRepeatLimit bounds the redirections in any case.
  if (Qor_IsFailure(Qor_VectorAddItem(h->hTriedTargets, hText))) Qor_StringDestroy(&hText);
  return true;
}

T_Qor_Status OnRedirect(T_Qor_HSession* ph, T_Qor_HSipMessage hResponse) {
  T_Qor_HSession h = *ph;
  T_Qor_HCallInfo hInfo = h->hCallInfo;
  T_Qor_HSipUri hContact = nullptr;
  // Records where the first INVITE went. Without this, A redirecting to B and B back to A would
  // reach A a second time; with it, the second redirection ends the set-up.
  if (h->ucRedirections == 0)
    FirstTry(h, hInfo->hRemoteTarget != nullptr ? hInfo->hRemoteTarget : hInfo->hRemoteUri);
  // The order matters: FirstTry also records the target, so it runs only when the limit allows
  // another try and the response has a contact.
  if (h->ucRedirections >= kRepeatLimit ||
      Qor_IsFailure(Qor_SipMessageGetContactUri(hResponse, &hContact)) || !FirstTry(h, hContact)) {
    Qor_SipUriDestroy(&hContact);
    Fail(ph, hResponse);
    return e_Qor_Status_Success;
  }
  ++h->ucRedirections;
  QorSessionStoreFinal(h, hResponse);
  Qor_SipUriDestroy(&hInfo->hRemoteTarget);
  // Ownership of the contact passes to the call information, so it is not destroyed here as on the
  // refusal path.
  hInfo->hRemoteTarget = hContact;
  T_Qor_HString hHistory = nullptr, hName = nullptr;
  T_Qor_UInt16* pIterator = nullptr;
  Qor_StringCreateFromAscii("P-Forward-History", &hName);
  if (Qor_IsSuccess(Qor_SipMessageGetHeaderByName(hResponse, hName, 0, &pIterator, &hHistory))) {
    // The stored history is replaced only when the response brings one; otherwise the earlier text
    // stays for the next INVITE.
    Qor_StringDestroy(&h->hForwardHistory);
    h->hForwardHistory = hHistory;
  }
  Qor_SipMessageFreeHeaderIterator(&pIterator);
  Qor_StringDestroy(&hName);
  QorSessionCleanupFailure(Qor_SdpProvider_SetAnswerer(hInfo->hSdp, 0));
  T_Qor_Status status = Resend(h);
  if (Qor_IsFailure(status)) {
    QorSessionEnd(ph, e_Qor_SessionEnd_None);
    return status;
  }
  // The owner hears of the redirection only after the new INVITE was sent; a failed one is
  // reported as the end of the session instead.
  return QorSessionNotifySlot(ph, 14);
}

// Ends a set-up that a 2xx cannot complete: ACK, then BYE.
T_Qor_Status EndAfter2xx(T_Qor_HSession* ph, T_Qor_Int32 eReason = e_Qor_SessionEnd_None) {
  T_Qor_HSession h = *ph;
  // SIP wants a 2xx acknowledged even when the call is not kept, so the ACK goes before the BYE.
  // Failed sends do not stop the session from ending locally.
  QorSessionCleanupFailure(Qor_SessionManagerSendAck(h));
  QorSessionCleanupFailure(Qor_SessionManagerSendBye(h));
  QorSessionEnd(ph, eReason);
  return e_Qor_Status_Success;
}

// Takes the answer, asks the owner about the media, and then either acknowledges at once or holds
// the ACK back until the reservation is done. Each notification may destroy the session, so
// EndedLifetime is checked before the session is used again.
T_Qor_Status On2xx(T_Qor_HSession* ph, T_Qor_HSipMessage hResponse) {
  T_Qor_HSession h = *ph;
  T_Qor_Status status = Qor_SessionManagerReportRemoteParty(ph, hResponse);
  if (status == e_Qor_Status_EndedLifetime) return status;
  T_Qor_HSipUri hContact = nullptr;
  if (Qor_IsSuccess(Qor_SipMessageGetContactUri(hResponse, &hContact))) {
    // Later requests of the dialog go to the Contact of the 2xx, so it replaces the earlier
    // target; without a Contact the old one stays.
    Qor_SipUriDestroy(&h->hCallInfo->hRemoteTarget);
    h->hCallInfo->hRemoteTarget = hContact;
  }
  QorSessionStoreFinal(h, hResponse);
  const T_Qor_Status sdp = ParseSdp(h, hResponse);
  if (Qor_IsSuccess(sdp)) {
    h->bOfferPending = 0;
    // An answer that refused every line (only codecs we do not run) leaves
    // a call without a voice: ended here, not connected.
    if (QorSessionAnswerUnusable(h)) return EndAfter2xx(ph, e_Qor_SessionEnd_Local);
    // Starts at 1, unlike after a 488: an accepted call goes on unless the owner objects.
    T_Qor_UInt8 bKeep = 1;
    status = Qor_SessionManagerOfferMediaChange(ph, &bKeep);
    if (status == e_Qor_Status_EndedLifetime) return status;
    if (!bKeep) return EndAfter2xx(ph);
    Qor_SessionManagerArePreconditionsMet(h->hCallInfo->hSdp, 0, &h->bRemoteQosMet);
  } else if (Qor_StatusCode(sdp) != e_Qor_Status_NotFound ||
             (h->bOfferPending && !h->bSetupUpdatePending)) {
    // A 2xx without a body leaves the INVITE's own offer unanswered; an
    // offer of our set-up UPDATE is answered by the UPDATE's 2xx, which may
    // come later over another path.
    return EndAfter2xx(ph);
  }
  // With preconditions in use, or local resources met, the state becomes RemoteAccepted and the
  // ACK is left to the code below. Otherwise the ACK goes first and the session waits in
  // Reserving.
  if (h->bPreconditions || h->bLocalQosMet) {
    QorSessionSetState(h, e_Qor_SessionState_RemoteAccepted);
    status = Qor_SessionManagerDeliverCaptured(ph, hResponse, -1);
  } else {
    status = Qor_SessionManagerDeliverCaptured(ph, hResponse, 2);
    if (status == e_Qor_Status_EndedLifetime) return status;
    status = Qor_SessionManagerSendAck(h);
    QorSessionSetState(h, e_Qor_SessionState_Reserving);
  }
  if (status == e_Qor_Status_EndedLifetime) return status;
  if (h->eQosState == e_Qor_SessionQos_Reserved) {
    if (h->bResourcesNotify) {
      h->bResourcesNotify = 0;
      if (QorSessionNotifySlot(ph, 4) == e_Qor_Status_EndedLifetime) return e_Qor_Status_EndedLifetime;
    }
    // The other branch has sent its ACK already and left the state at Reserving, so this test
    // prevents a second one.
    if (h->eState == e_Qor_SessionState_RemoteAccepted) status = Qor_SessionManagerSendAck(h);
    return status;
  }
  // A reservation that is already running is not started again. For a session in RemoteAccepted no
  // ACK has been sent when this returns.
  if (h->eQosState == e_Qor_SessionQos_None)
    status = QorSessionReserve(h, Qor_SessionManagerOnEarlyReservation, 0);
  return status;
}

// PRACK or UPDATE answered during set-up.
T_Qor_Status OnSetupAnswer(T_Qor_HSession* ph, T_Qor_Int32 iKind, T_Qor_HSipMessage hResponse) {
  T_Qor_HSession h = *ph;
  T_Qor_UInt16 usCode = 0;
  Qor_SipMessageGetStatusCode(hResponse, &usCode);
  // Cleared for a refusal too: On2xx uses the flag to excuse a missing answer, and no answer can
  // come from this UPDATE any more.
  if (iKind == e_Qor_SipCallRequest_Update) h->bSetupUpdatePending = 0;
  // A refused PRACK or UPDATE leaves the set-up unable to complete, so the whole INVITE is
  // cancelled, not just this request.
  if (usCode > 200) {
    QorSessionCancelSetup(h);
    return e_Qor_Status_Success;
  }
  if (Qor_IsSuccess(ParseSdp(h, hResponse))) {
    h->bOfferPending = 0;
    T_Qor_UInt8 bKeep = 1;
    const T_Qor_Status status = Qor_SessionManagerOfferMediaChange(ph, &bKeep);
    if (status == e_Qor_Status_EndedLifetime) return status;
    if (!bKeep) {
      QorSessionCancelSetup(h);
      return e_Qor_Status_Success;
    }
    Qor_SessionManagerArePreconditionsMet(h->hCallInfo->hSdp, 0, &h->bRemoteQosMet);
  }
  T_Qor_Status status = Qor_SessionManagerDeliverCaptured(ph, hResponse, 2);
  if (status == e_Qor_Status_EndedLifetime) return status;
  if (iKind == e_Qor_SipCallRequest_Update) {
    if (h->bResourcesNotify) {
      h->bResourcesNotify = 0;
      return QorSessionNotifySlot(ph, 4);
    }
    return status;
  }
  // After a PRACK there are three cases: no UPDATE is needed any more, the resources are ready and
  // an UPDATE that was owed goes now, or the reservation is unfinished and the flag notes that one
  // is owed.
  if (h->eState == e_Qor_SessionState_Ringing || h->eState == e_Qor_SessionState_Connected ||
      !h->bPreconditions) {
    h->bUpdateAfterPrack = 0;
  } else if (h->bLocalQosMet && h->eQosState == e_Qor_SessionQos_Reserved) {
    if (h->bUpdateAfterPrack) status = Qor_SessionManagerSendUpdate(h);
    h->bUpdateAfterPrack = 0;
  } else {
    h->bUpdateAfterPrack = 1;
  }
  return status;
}

T_Qor_Status OnInitialInviteFinal(T_Qor_HSession* ph, T_Qor_HSipMessage hResponse) {
  T_Qor_UInt16 usCode = 0;
  Qor_SipMessageGetStatusCode(hResponse, &usCode);
  // Only 301, 302, 305, 420, 422, 488 and 503 can lead to another INVITE; other codes outside the
  // 2xx range end the session through Fail.
  if (usCode >= 200 && usCode < 300) return On2xx(ph, hResponse);
  switch (usCode) {
    case 301:
    case 302:
    case 305:
      return OnRedirect(ph, hResponse);
    case 420:
      return OnBadExtension(ph, hResponse);
    case 422:
      return OnIntervalTooSmall(ph, hResponse);
    case 488:
      return OnNotAcceptable(ph, hResponse);
    case 503:
      return OnUnavailable(ph, hResponse);
    default:
      Fail(ph, hResponse);
      return e_Qor_Status_Success;
  }
}

}  // namespace

T_Qor_Status QorSessionStoreFinal(T_Qor_HSession h, T_Qor_HSipMessage hResponse) {
  T_Qor_HCallInfo hInfo = h->hCallInfo;
  Qor_SipMessageGetStatusCode(hResponse, &hInfo->usFinalStatus);
  // The old phrase is released first, because a session that was redirected stores a final
  // response more than once.
  Qor_StringDestroy(&hInfo->hFinalReason);
  Qor_SipMessageGetReasonPhrase(hResponse, &hInfo->hFinalReason);
  return e_Qor_Status_Success;
}

T_Qor_Status QorSessionStartTimer(T_Qor_HSession h, T_Qor_TimerCallback fn, T_Qor_UInt32 ms) {
  // The session has one timer for all its waits, so starting a wait replaces the one before it.
  Qor_TimerStop(h->hTimer);
  return Qor_TimerStart(h->hTimer, fn, h, ms);
}

// Sorts by request and then by phase: during the first INVITE the set-up code above takes the
// response, afterwards QorSessionOnModifyResponse does.
T_Qor_Status QorSessionOnFinalResponse(T_Qor_HSession* ph, T_Qor_Int32 iKind,
                                       T_Qor_HSipMessage hResponse) {
  T_Qor_HSession h = *ph;
  switch (iKind) {
    case e_Qor_SipCallRequest_Invite:
      return h->bInitialTransaction ? OnInitialInviteFinal(ph, hResponse)
                                    : QorSessionOnModifyResponse(ph, iKind, hResponse);
    case e_Qor_SipCallRequest_Prack:
      return h->bInitialTransaction ? OnSetupAnswer(ph, iKind, hResponse)
                                    : QorSessionOnModifyResponse(ph, iKind, hResponse);
    case e_Qor_SipCallRequest_Update:
      if (!h->bInitialTransaction) return QorSessionOnModifyResponse(ph, iKind, hResponse);
      // Only the calling side drives its set-up from UPDATE answers; the answering side has
      // nothing to do here.
      return h->hCallInfo->bOriginating ? OnSetupAnswer(ph, iKind, hResponse) : kQorSessionOk;
    case e_Qor_SipCallRequest_Options: {
      T_Qor_SessionEvent event{};
      event.iSlot = 12;
      event.hMessage = hResponse;
      return QorSessionNotify(ph, &event);
    }
    case e_Qor_SipCallRequest_Cancel:
      // Cancelling a re-INVITE ends only the change, so the call is Connected again. For the first
      // INVITE the state is left for that INVITE's own final response.
      if (!h->bInitialTransaction) QorSessionSetState(h, e_Qor_SessionState_Connected);
      return e_Qor_Status_Success;
    case e_Qor_SipCallRequest_Bye:
      // A session that is already Disconnected is not ended again by the answer to its BYE.
      if (h->eState != e_Qor_SessionState_Disconnected) QorSessionEnd(ph, e_Qor_SessionEnd_Local);
      return e_Qor_Status_Success;
    default:
      return e_Qor_Status_Success;
  }
}
